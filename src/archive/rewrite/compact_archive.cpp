// The public compact: the archive written anew with only what lookups reach, its listfile made
// exact in the same rewrite.
#include <utility>

#include "archive/format/attributes.h"
#include "archive/format/hash_table.h"
#include "archive/format/names.h"
#include "archive/format/storage_mode.h"
#include "archive/format/text_format.h"
#include "archive/read/known_names.h"
#include "archive/read/listfile.h"
#include "archive/rewrite/compaction.h"
#include "quentar/compact.h"

namespace quentar::archive {
namespace {

// The listfile of the compacted archive, where the archive has one and it is not exact (it
// names what no lookup reaches, names an entry twice, or leaves out what a --listfile names):
// the old one's entry released and the exact one added, in the old one's mode. TooLarge when it
// would be larger than the readers take.
Status exactListfileChanges(const Archive& archive, const KnownNames& known, const char* path,
                            Bytes& content, CompactionChanges& changes) {
    const std::int64_t slot = findFileSlot(archive, LISTFILE_NAME, 0);
    if (slot < 0) return {};
    content = exactListfile(archive.hashTable.data(),
                                     static_cast<std::uint32_t>(archive.hashTable.size()),
                                     known.texts(), {});
    if (content.size() > MAX_LISTFILE_BYTES) {
        return Status(ErrorCode::TooLarge, std::string(path) + ": its listfile would take " +
                                               decimal(content.size()) + " bytes, more than the " +
                                               decimal(MAX_LISTFILE_BYTES) +
                                               " that the commands read");
    }
    if (content == known.own) return {};
    changes.hashTable = archive.hashTable;
    releaseHashEntry(changes.hashTable.data(), static_cast<std::int32_t>(slot));
    if (content.empty()) return {};
    const HashEntry& entry = archive.hashTable[static_cast<std::size_t>(slot)];
    const std::uint32_t flags = entry.blockIndex < archive.blockTable.size()
                                    ? archive.blockTable[entry.blockIndex].flags
                                    : 0;
    static const std::string kName = storedName(LISTFILE_NAME);
    changes.additions.push_back(
        FileSource{.name = kName.c_str(),
                            .keyName = kName.c_str(),
                            .mode = modeOfBlockFlags(flags),
                            .size = static_cast<std::uint32_t>(content.size()),
                            .content = content.data()});
    return {};
}

// The (attributes) of the compacted archive, where the archive has one: its entry released
// and one made for the new block table added, in its old mode, with its old flags.
void attributesChanges(const Archive& archive, const RecordedAttributes& recorded,
                       CompactionChanges& changes) {
    if (!recorded.present) return;
    if (changes.hashTable.empty()) changes.hashTable = archive.hashTable;
    releaseHashEntry(changes.hashTable.data(), recorded.slot);
    static const std::string kName = storedName(ATTRIBUTES_NAME);
    changes.attributes.flags = recorded.keptFlags();
    changes.attributes.recorded = &recorded;
    changes.attributes.addition = changes.additions.size();
    changes.additions.push_back(
        FileSource{.name = kName.c_str(), .keyName = kName.c_str(), .mode = recorded.mode});
}

}  // namespace
}  // namespace quentar::archive

namespace quentar {

Result<CompactReport> compact(const std::string& archivePath, const CompactOptions& options) {
    const char* path = archivePath.c_str();
    const std::string unchanged = "; " + archivePath + " is unchanged";
    archive::Archive held;
    if (Status opened = archive::holdArchive(path, held); !opened) {
        return Status(opened.code(), opened.message() + unchanged);
    }
    std::string leftover;
    if (archive::removeLeftoverTemporary(path, leftover) && options.told) {
        options.told("removed " + leftover + ", left behind by a compaction that did not finish");
    }
    std::vector<std::string> problems;
    const archive::KnownNames known = archive::readKnownNames(held, options.listfiles, problems);
    if (!problems.empty()) {
        std::string message;
        for (const std::string& line : problems) message += line + "\n";
        return Status(ErrorCode::ReadFailed, message + "not compacted" + unchanged);
    }
    const std::vector<std::string> names = archive::namesOfSlots(held, known);
    archive::Bytes listfile;
    archive::CompactionChanges changes;
    if (Status exact = archive::exactListfileChanges(held, known, path, listfile, changes);
        !exact) {
        return Status(exact.code(), exact.message() + "\nnot compacted" + unchanged);
    }
    const bool newListfile = !changes.hashTable.empty();
    const archive::RecordedAttributes attributes = archive::readRecordedAttributes(held);
    if (attributes.cannotRead) {
        return Status(ErrorCode::ReadFailed, archivePath + ": its " + ATTRIBUTES_NAME + " " +
                                                 attributes.problem + "\nnot compacted" +
                                                 unchanged);
    }
    archive::attributesChanges(held, attributes, changes);
    archive::Compaction compaction;
    if (Status prepared = archive::prepareCompaction(held, names, options.entries, compaction,
                                                     std::move(changes));
        !prepared) {
        return Status(prepared.code(),
                      "cannot compact " + archivePath + ": " + prepared.message() + unchanged);
    }
    if (Status written = archive::writeCompaction(held, path, compaction); !written) {
        if (written.code() == ErrorCode::Interrupted) {
            return Status(ErrorCode::Interrupted, "interrupted" + unchanged);
        }
        return written;
    }
    const archive::CompactionPlan& plan = compaction.plan;
    CompactReport report;
    report.oldFileLength = compaction.oldFileLength;
    report.newFileLength = compaction.newFileLength;
    report.blocksKept = plan.blocks.size() + plan.additions.size();
    report.slotsKept = plan.slotsKept + plan.additions.size();
    report.hashEntries = static_cast<std::uint32_t>(plan.hashTable.size());
    report.keysRecovered = compaction.keysRecovered;
    report.listfile = !newListfile       ? CompactReport::Listfile::Kept
                      : listfile.empty() ? CompactReport::Listfile::Dropped
                                         : CompactReport::Listfile::MadeExact;
    report.slotsPinned = plan.slotsPinned;
    report.deletedLeft = plan.deletedLeft;
    return report;
}

}  // namespace quentar
