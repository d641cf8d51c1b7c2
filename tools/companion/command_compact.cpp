// compact ARCHIVE [--entries N] [--listfile FILE]...: the archive written anew with only what
// lookups reach, and put in the old one's place in one step; its listfile, where it is not
// exact, written anew behind the kept blocks in the same rewrite.
#include <cstdio>
#include <string>

#include "companion/commands.h"
#include "companion/options.h"
#include "quentar/compact.h"
#include "quentar/system.h"
#include "quentar/text.h"

namespace quentar::companion {

// Usage mistakes return before compact is called. Its report is then printed as one line pieced
// together from optional parts, with a second line when slots were pinned.
int runCompact(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments, {{"--entries", true}, {"--listfile", true}}, words, problem)) {
        return usageProblem(problem);
    }
    if (words.positional.size() != 1) return usageProblem("compact takes one archive path");
    std::uint64_t entries = 0;
    if (!tableEntriesOption(words, 0, entries, problem)) return usageProblem(problem);
    const char* path = words.positional[0];
    installInterruptHandlers();
    CompactOptions options;
    options.entries = static_cast<std::uint32_t>(entries);
    for (const char* listfile : allValues(words, "--listfile")) options.listfiles.push_back(listfile);
    // These lines are printed as compact tells them, so they come before the summary and may still
    // be followed by a failure.
    options.told = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    Result<CompactReport> compacted = compact(path, options);
    if (!compacted) return failWith(compacted.status());
    const CompactReport& report = *compacted;
    // No line break yet: the optional parts below continue this line, and the lone line break
    // after them ends it.
    std::printf("compacted %s: %s bytes, was %s; %s blocks and %s hash entries of %s kept", path,
                decimal(report.newFileLength).c_str(), decimal(report.oldFileLength).c_str(),
                decimal(report.blocksKept).c_str(), decimal(report.slotsKept).c_str(),
                decimal(report.hashEntries).c_str());
    if (report.keysRecovered > 0) {
        std::printf(", %s keys found from offset tables", decimal(report.keysRecovered).c_str());
    }
    // Any other listfile outcome adds nothing to the line.
    if (report.listfile == CompactReport::Listfile::Dropped) {
        std::printf(", its listfile dropped: it named nothing");
    } else if (report.listfile == CompactReport::Listfile::MadeExact) {
        std::printf(", its listfile made exact");
    }
    std::printf("\n");
    // A lookup starts at a slot computed from the name's hash and probes onward until it meets an
    // empty slot. Without the name that start is unknown, so the entry cannot be placed anew and
    // stays where it is; a deleted slot before it keeps the probe going where an empty one would
    // end it.
    if (report.slotsPinned > 0) {
        std::printf(
            "%s entries without a known name kept their slots (%s deleted slots left "
            "to keep them reachable)\n",
            decimal(report.slotsPinned).c_str(), decimal(report.deletedLeft).c_str());
    }
    return EXIT_OK;
}

}  // namespace quentar::companion
