// compact ARCHIVE [--entries N] [--listfile FILE]...: the archive written anew with only what
// lookups reach, and put in the old one's place in one step.
#include <cstdio>
#include <string>
#include <vector>

#include "archive_kit/compaction.h"
#include "archive_kit/listfile.h"
#include "archive_kit/text_format.h"
#include "platform/interrupts.h"
#include "quentar_archive/archive_names.h"
#include "quentar_archive/commands.h"
#include "quentar_archive/options.h"

namespace quentar::companion {
namespace {

// The names the listfiles give, and the listfile's own.
bool namesFor(const kit::Archive& archive, const std::vector<const char*>& listfiles,
              std::vector<std::string>& names) {
    // A single problem makes the result false even though the names found so far are filled in.
    // runCompact then gives up, while extract --all goes on and counts the problem as a failure.
    // The difference matters because an entry whose name is not known has to keep its slot in the
    // new table.
    int problems = 0;
    names = namesOfSlots(archive, listfiles, problems);
    return problems == 0;
}

}  // namespace

// The order of the steps matters: the words are checked first, the archive is held before its
// leftover temporary is removed and before the listfiles are used, and the write comes last. Each
// step returns early on failure, so the write is reached with a complete set of names and a
// prepared plan.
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
    platform::installInterruptHandlers();

    kit::Archive archive;
    std::string error;
    // Appended to the errors that leave the old archive in place. For the path a.mpq it reads ";
    // a.mpq is unchanged".
    const std::string unchanged = std::string("; ") + path + " is unchanged";
    if (!kit::holdArchive(path, archive, error)) return failWith(error + unchanged);
    std::string leftover;
    if (kit::removeLeftoverTemporary(path, leftover)) {
        std::printf("removed %s, left behind by a compaction that did not finish\n",
                    leftover.c_str());
    }
    std::vector<std::string> names;
    if (!namesFor(archive, allValues(words, "--listfile"), names)) {
        return failWith(std::string("not compacted") + unchanged);
    }
    kit::Compaction compaction;
    if (!kit::prepareCompaction(archive, names, static_cast<std::uint32_t>(entries), compaction,
                                problem)) {
        return failWith(std::string("cannot compact ") + path + ": " + problem + unchanged);
    }
    // An interruption is reported together with the statement that the archive is unchanged. A
    // failed write hands on its error alone, without that statement.
    switch (kit::writeCompaction(archive, path, compaction, error)) {
        case kit::CompactionStatus::Done:
            break;
        case kit::CompactionStatus::Interrupted:
            return failWith(std::string("interrupted") + unchanged);
        case kit::CompactionStatus::Failed:
            return failWith(error);
    }
    const kit::CompactionPlan& plan = compaction.plan;
    // This line is put together by two or three printf calls. The newline is printed on its own
    // further down, so that the part about recovered keys can be left out when there are none.
    std::printf("compacted %s: %s bytes, was %s; %s blocks and %s hash entries of %s kept", path,
                kit::decimal(compaction.newFileLength).c_str(),
                kit::decimal(compaction.oldFileLength).c_str(),
                kit::decimal(plan.blocks.size()).c_str(), kit::decimal(plan.slotsKept).c_str(),
                kit::decimal(plan.hashTable.size()).c_str());
    if (compaction.keysRecovered > 0) {
        std::printf(", %s keys found from offset tables",
                    kit::decimal(compaction.keysRecovered).c_str());
    }
    std::printf("\n");
    if (plan.slotsPinned > 0) {
        std::printf(
            "%s entries without a known name kept their slots (%s deleted slots left "
            "to keep them reachable)\n",
            kit::decimal(plan.slotsPinned).c_str(), kit::decimal(plan.deletedLeft).c_str());
    }
    return EXIT_OK;
}

}  // namespace quentar::companion
