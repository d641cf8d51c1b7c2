// new ARCHIVE [--entries N] [--sector-shift S] [--offset K] [--attributes[=crc32,time,md5]]: an
// empty archive in a new file, with an (attributes) file where asked.
#include <cstdint>
#include <string>

#include "companion/commands.h"
#include "companion/options.h"
#include "quentar/create.h"
#include "quentar/text.h"

namespace quentar::companion {

// Checks the words in steps, each filling a local or returning a usage problem, and calls
// createArchive only after the last check, so a mistyped option leaves no new file behind.
int runNew(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments,
                    {{"--entries", true},
                     {"--sector-shift", true},
                     {"--offset", true},
                     {"--attributes", false, true}},
                    words, problem)) {
        return usageProblem(problem);
    }
    if (words.positional.size() != 1) return usageProblem("new takes one archive path");
    std::uint64_t entries = 0;
    std::uint64_t shift = 0;
    std::uint64_t offset = 0;
    if (!tableEntriesOption(words, 1024, entries, problem) ||
        !decimalOption(words, "--sector-shift", 0, MAX_SECTOR_SHIFT, 3, shift, problem)) {
        return usageProblem(problem);
    }
    // The remainder is tested only once the number has parsed: 512 passes, while 700 leaves 188
    // and is refused. The default 0 passes both tests, so lastValue has typed text to show
    // whenever the message is built.
    if (!decimalOption(words, "--offset", 0, MAX_ARCHIVE_OFFSET, 0, offset, problem) ||
        offset % 256 != 0) {
        return usageProblem(std::string("--offset ") + lastValue(words, "--offset") +
                            ": a multiple of 256 (headers are only found there) up to " +
                            decimal(MAX_ARCHIVE_OFFSET));
    }
    std::uint32_t attributes = 0;
    if (!attributesOption(words, attributes, problem)) return usageProblem(problem);
    // Narrowed only after the range checks on the 64-bit values; cast earlier, an offset of
    // 4294967552 would wrap to 256 and pass as a multiple of 256.
    const NewArchive shape{static_cast<std::uint32_t>(entries), static_cast<std::uint32_t>(shift),
                           static_cast<std::uint32_t>(offset), attributes};
    if (Status made = createArchive(words.positional[0], shape); !made) return failWith(made);
    return EXIT_OK;
}

}  // namespace quentar::companion
