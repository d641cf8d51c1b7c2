// new ARCHIVE [--entries N] [--sector-shift S] [--offset K]: an empty archive in a new file.
#include <cstdint>
#include <string>

#include "archive_kit/archive_builder.h"
#include "archive_kit/file_bytes.h"
#include "archive_kit/text_format.h"
#include "quentar_archive/commands.h"
#include "quentar_archive/options.h"

namespace quentar::companion {
namespace {

// 16777216 entries, itself a power of two and so an accepted value.
constexpr std::uint64_t MAX_ENTRIES = std::uint64_t{1} << 24;
// 2147483648, a multiple of 256 that still fits the 32-bit offset it is cast to.
constexpr std::uint64_t MAX_OFFSET = std::uint64_t{1} << 31;

}  // namespace

// All options are checked before the archive is built in memory, and the file is written as the
// last step, so a bad value leaves no file behind.
int runNew(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments, {{"--entries", true}, {"--sector-shift", true}, {"--offset", true}},
                    words, problem)) {
        return usageProblem(problem);
    }
    if (words.positional.size() != 1) return usageProblem("new takes one archive path");
    std::uint64_t entries = 1024;
    std::uint64_t shift = 3;
    std::uint64_t offset = 0;
    if (const char* value = lastValue(words, "--entries")) {
        // A power of two shares no bit with the number below it: 1024 & 1023 is 0, while 1000 &
        // 999 is 992. Zero would pass that test as well and is ruled out on its own.
        if (!parseDecimal(value, MAX_ENTRIES, entries) || entries == 0 ||
            (entries & (entries - 1)) != 0) {
            return failWith(std::string("--entries ") + value + ": a power of two from 1 to " +
                            kit::decimal(MAX_ENTRIES));
        }
    }
    if (const char* value = lastValue(words, "--sector-shift")) {
        if (!parseDecimal(value, archive::MAX_SECTOR_SHIFT, shift)) {
            return failWith(std::string("--sector-shift ") + value + ": a number from 0 to " +
                            kit::decimal(archive::MAX_SECTOR_SHIFT));
        }
    }
    if (const char* value = lastValue(words, "--offset")) {
        // 512 is accepted; 300 leaves a remainder of 44 and is refused.
        if (!parseDecimal(value, MAX_OFFSET, offset) || offset % 256 != 0) {
            return failWith(std::string("--offset ") + value +
                            ": a multiple of 256 (headers are only found there) up to " +
                            kit::decimal(MAX_OFFSET));
        }
    }
    // The casts lose nothing, because each value was held to its limit above or is still the
    // default.
    const kit::Bytes bytes =
        kit::emptyArchive(static_cast<std::uint32_t>(entries), static_cast<std::uint16_t>(shift),
                          static_cast<std::uint32_t>(offset));
    std::string error;
    if (!kit::writeNewFile(words.positional[0], bytes, error)) return failWith(error);
    return EXIT_OK;
}

}  // namespace quentar::companion
