// new ARCHIVE [--entries N] [--sector-shift S] [--offset K]: an empty archive in a new file.
#include <cstdint>
#include <string>

#include "archive/format/archive_format.h"
#include "archive/format/table_codec.h"
#include "archive/rewrite/new_file.h"
#include "archive/format/text_format.h"
#include "companion/commands.h"
#include "companion/options.h"

namespace quentar::companion {
namespace {

// Builds an empty archive in memory and writes it out as a new file. runNew checks each option
// first, then newArchiveBytes makes the complete content and writeNewFile stores it, so a bad
// option ends the command before any file is touched. The offset limit is 2147483648, which still
// fits the 32-bit value it is later cast to.
constexpr std::uint64_t MAX_OFFSET = std::uint64_t{1} << 31;

}  // namespace

int runNew(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments, {{"--entries", true}, {"--sector-shift", true}, {"--offset", true}},
                    words, problem)) {
        return usageProblem(problem);
    }
    if (words.positional.size() != 1) return usageProblem("new takes one archive path");
    std::uint64_t entries = 0;
    std::uint64_t shift = 0;
    std::uint64_t offset = 0;
    // Without options the table gets 1024 entries and the sector shift is 3.
    if (!tableEntriesOption(words, 1024, entries, problem) ||
        !decimalOption(words, "--sector-shift", 0, archive::MAX_SECTOR_SHIFT, 3, shift, problem)) {
        return usageProblem(problem);
    }
    // The remainder is tested only once the number has parsed. 512 passes, 300 leaves 44 and is
    // refused, and an absent option gives 0, which passes.
    if (!decimalOption(words, "--offset", 0, MAX_OFFSET, 0, offset, problem) || offset % 256 != 0) {
        return usageProblem(std::string("--offset ") + lastValue(words, "--offset") +
                            ": a multiple of 256 (headers are only found there) up to " +
                            archive::decimal(MAX_OFFSET));
    }
    const archive::Bytes bytes =
        archive::newArchiveBytes(static_cast<std::uint32_t>(entries), static_cast<std::uint16_t>(shift),
                          static_cast<std::uint32_t>(offset));
    std::string error;
    if (!archive::writeNewFile(words.positional[0], bytes, error)) return failWith(error);
    return EXIT_OK;
}

}  // namespace quentar::companion
