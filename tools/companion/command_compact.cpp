// compact ARCHIVE [--entries N] [--listfile FILE]...: the archive written anew with only what
// lookups reach, and put in the old one's place in one step; its listfile, where it is not
// exact, written anew behind the kept blocks in the same rewrite.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/format/hash_table.h"
#include "archive/format/storage_mode.h"
#include "archive/format/text_format.h"
#include "archive/read/listfile.h"
#include "archive/rewrite/compaction.h"
#include "archive/read/known_names.h"
#include "companion/commands.h"
#include "companion/options.h"
#include "platform/interrupts.h"

namespace quentar::companion {
namespace {

// The listfile of the compacted archive, where the archive has one and it is not exact (it
// names what no lookup reaches, names an entry twice, or leaves out what a --listfile names):
// the old one's entry released and the exact one added, in the old one's mode. False, with a
// line, when it would be larger than the readers take.
bool exactListfileChanges(const archive::Archive& archive, const KnownNames& known,
                          const char* path, archive::Bytes& content,
                          archive::CompactionChanges& changes) {
    const std::int64_t slot = archive::findFileSlot(archive, archive::LISTFILE_NAME, 0);
    if (slot < 0) return true;
    content = archive::exactListfile(archive.hashTable.data(),
                                     static_cast<std::uint32_t>(archive.hashTable.size()),
                                     known.texts(), {});
    if (content.size() > archive::MAX_LISTFILE_BYTES) {
        failWith(std::string(path) + ": its listfile would take " +
                 archive::decimal(content.size()) + " bytes, more than the " +
                 archive::decimal(archive::MAX_LISTFILE_BYTES) + " that the commands read");
        return false;
    }
    if (content == known.own) return true;
    changes.hashTable = archive.hashTable;
    archive::releaseHashEntry(changes.hashTable.data(), static_cast<std::int32_t>(slot));
    if (content.empty()) return true;
    const archive::HashEntry& entry = archive.hashTable[static_cast<std::size_t>(slot)];
    const std::uint32_t flags = entry.blockIndex < archive.blockTable.size()
                                    ? archive.blockTable[entry.blockIndex].flags
                                    : 0;
    static const std::string kName = archive::storedName(archive::LISTFILE_NAME);
    changes.additions.push_back(
        archive::FileSource{.name = kName.c_str(),
                            .keyName = kName.c_str(),
                            .mode = archive::modeOfBlockFlags(flags),
                            .size = static_cast<std::uint32_t>(content.size()),
                            .content = content.data()});
    return true;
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
    int problems = 0;
    const KnownNames known = readKnownNames(archive, allValues(words, "--listfile"), problems);
    if (problems != 0) return failWith(std::string("not compacted") + unchanged);
    const std::vector<std::string> names = namesOfSlots(archive, known);
    archive::Bytes listfile;
    archive::CompactionChanges changes;
    if (!exactListfileChanges(archive, known, path, listfile, changes)) {
        return failWith(std::string("not compacted") + unchanged);
    }
    const bool newListfile = !changes.hashTable.empty();
    archive::Compaction compaction;
    if (!archive::prepareCompaction(archive, names, static_cast<std::uint32_t>(entries), compaction,
                                    problem, std::move(changes))) {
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
                archive::decimal(plan.blocks.size() + plan.additions.size()).c_str(),
                archive::decimal(plan.slotsKept + plan.additions.size()).c_str(),
                archive::decimal(plan.hashTable.size()).c_str());
    if (compaction.keysRecovered > 0) {
        std::printf(", %s keys found from offset tables",
                    archive::decimal(compaction.keysRecovered).c_str());
    }
    if (newListfile) {
        std::printf(listfile.empty() ? ", its listfile dropped: it named nothing"
                                     : ", its listfile made exact");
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
