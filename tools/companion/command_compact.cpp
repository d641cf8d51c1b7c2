// compact ARCHIVE [--entries N] [--listfile FILE]...: the archive written anew with only what
// lookups reach, and put in the old one's place in one step.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/rewrite/compaction.h"
#include "archive/read/listfile.h"
#include "archive/format/text_format.h"
#include "platform/interrupts.h"
#include "companion/archive_names.h"
#include "companion/commands.h"
#include "companion/options.h"

namespace quentar::companion {
namespace {

// The names the listfiles give, and the listfile's own.
bool namesFor(const archive::Archive& archive, const std::vector<const char*>& listfiles,
              std::vector<std::string>& names) {
    int problems = 0;
    names = namesOfSlots(archive, listfiles, problems);
    return problems == 0;
}

}  // namespace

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

    archive::Archive archive;
    std::string error;
    const std::string unchanged = std::string("; ") + path + " is unchanged";
    if (!archive::holdArchive(path, archive, error)) return failWith(error + unchanged);
    std::string leftover;
    if (archive::removeLeftoverTemporary(path, leftover)) {
        std::printf("removed %s, left behind by a compaction that did not finish\n",
                    leftover.c_str());
    }
    std::vector<std::string> names;
    if (!namesFor(archive, allValues(words, "--listfile"), names)) {
        return failWith(std::string("not compacted") + unchanged);
    }
    archive::Compaction compaction;
    if (!archive::prepareCompaction(archive, names, static_cast<std::uint32_t>(entries), compaction,
                                problem)) {
        return failWith(std::string("cannot compact ") + path + ": " + problem + unchanged);
    }
    switch (archive::writeCompaction(archive, path, compaction, error)) {
        case archive::CompactionStatus::Done:
            break;
        case archive::CompactionStatus::Interrupted:
            return failWith(std::string("interrupted") + unchanged);
        case archive::CompactionStatus::Failed:
            return failWith(error);
    }
    const archive::CompactionPlan& plan = compaction.plan;
    std::printf("compacted %s: %s bytes, was %s; %s blocks and %s hash entries of %s kept", path,
                archive::decimal(compaction.newFileLength).c_str(),
                archive::decimal(compaction.oldFileLength).c_str(),
                archive::decimal(plan.blocks.size()).c_str(), archive::decimal(plan.slotsKept).c_str(),
                archive::decimal(plan.hashTable.size()).c_str());
    if (compaction.keysRecovered > 0) {
        std::printf(", %s keys found from offset tables",
                    archive::decimal(compaction.keysRecovered).c_str());
    }
    std::printf("\n");
    if (plan.slotsPinned > 0) {
        std::printf(
            "%s entries without a known name kept their slots (%s deleted slots left "
            "to keep them reachable)\n",
            archive::decimal(plan.slotsPinned).c_str(), archive::decimal(plan.deletedLeft).c_str());
    }
    return EXIT_OK;
}

}  // namespace quentar::companion
