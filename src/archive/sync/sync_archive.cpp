// sync: an archive made to hold exactly the files of a tree. Everything is one step for a
// reader: one update in place, or, when that would leave much dead space or the tables cannot
// hold it (see kDeadShare and kFullShare), the archive written anew beside the old one from the
// kept blocks and the new files and put in its place, as compact does. A rewrite chosen only for
// dead space or full tables gives way to the update in place where the archive cannot be
// replaced (hard links, a folder that takes no new file); where the tables cannot hold the
// update, sync refuses then. An archive that does not exist is made the same way, whole. An
// unchanged tree writes nothing at all.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/api/archive_state.h"
#include "archive/api/tree_state.h"
#include "archive/edit/archive_edit.h"
#include "archive/edit/attributes_upkeep.h"
#include "archive/edit/listfile_upkeep.h"
#include "archive/edit/update_status.h"
#include "archive/format/archive_format.h"
#include "archive/format/attributes.h"
#include "archive/format/hash_table.h"
#include "archive/format/text_format.h"
#include "archive/read/known_names.h"
#include "archive/read/listfile.h"
#include "archive/rewrite/compaction.h"
#include "archive/rewrite/edit_rewrite.h"
#include "platform/file_api.h"
#include "platform/interrupts.h"
#include "platform/replacement_file.h"
#include "quentar/sync.h"

namespace quentar::archive {
namespace {

// The archive is written anew instead of updated in place when, after the update, more than a
// quarter of its stored data would be blocks no name reaches (old copies of replaced and removed
// files; a new file counted at its size) or room that no block holds ...
constexpr std::uint64_t kDeadShare = 4;
// ... or more than three quarters of its hash slots or of its block entries would be taken, or
// its tables could not hold the update at all. A table made anew holds at least twice what it
// is given, and a new archive's at least the 1024 entries of `new`.
constexpr std::uint64_t kFullShareNumerator = 3;
constexpr std::uint64_t kFullShareDenominator = 4;
constexpr std::uint32_t kSmallestNewTable = 1024;

// The smallest power of two that holds `count` twice over (and at least `least`).
std::uint32_t roomyTable(std::uint64_t count, std::uint32_t least) {
    std::uint64_t entries = least;
    while (entries < 2 * count && entries < archive::MAX_HASH_ENTRIES) entries <<= 1;
    return static_cast<std::uint32_t>(entries);
}

// Whether, and why, the archive is better written anew than updated in place.
bool rewriteWanted(const archive::EditFootprint& footprint, std::string& why) {
    const std::uint64_t entries = footprint.hashEntries;
    if (!footprint.fits) {
        why = "its tables cannot hold the update";
    } else if (footprint.usedSlots * kFullShareDenominator > entries * kFullShareNumerator ||
               footprint.blockEntries * kFullShareDenominator > entries * kFullShareNumerator) {
        why = "its tables would be more than three quarters full";
    } else if (const std::uint64_t dead = footprint.deadBytes + footprint.unheldBytes;
               dead * kDeadShare > dead + footprint.reachedBytes) {
        why = "more than a quarter of its data would be unreached";
    } else {
        return false;
    }
    return true;
}

void tell(const SyncOptions& options, const std::string& line) {
    if (options.told) options.told(line);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// A compaction that failed, as a Status: the failure an addition reported where it was found,
// then the compaction's own line.
Status compactionStatus(const Status& status, const char* path, const UpdateReporter& reporter) {
    if (status.ok()) return {};
    if (status.code() == ErrorCode::Interrupted) {
        return Status(ErrorCode::Interrupted,
                      std::string("operation canceled; ") + path + " is as it was");
    }
    if (reporter.failure.ok()) return status;
    return Status(reporter.failure.code(), reporter.failure.message() + "\n" + status.message());
}

// An archive that does not exist yet: made whole with every file and the listfile.
Result<SyncReport> makeArchive(const char* path, const AddPlan& plan, const SyncOptions& options) {
    SyncReport report;
    report.way = SyncReport::Way::Make;
    std::vector<std::string> spelled;
    for (const Planned& file : plan.planned) {
        spelled.push_back(file.source.name);
        report.changes.push_back(SyncChange{SyncChange::Kind::Add, file.source.name, {}});
    }
    report.added = static_cast<std::uint32_t>(plan.planned.size());
    for (const Planned& file : plan.planned) {
        report.judged.push_back(SyncJudgement{SyncJudgement::How::New, file.source.name});
    }
    report.entries = options.entries != 0 ? options.entries
                                          : roomyTable(plan.files.size() + 1, kSmallestNewTable);
    const Bytes listfile = exactListfile(nullptr, 0, {}, spelled);
    if (listfile.size() > MAX_LISTFILE_BYTES) {
        return Status(ErrorCode::TooLarge, std::string(path) + ": its listfile would take " +
                                               decimal(listfile.size()) + " bytes, more than the " +
                                               decimal(MAX_LISTFILE_BYTES) +
                                               " that the commands read; nothing was written");
    }
    if (options.dryRun) return report;
    const std::string listfileName = storedName(LISTFILE_NAME);
    CompactionChanges changes;
    changes.additions = plan.files;
    if (!listfile.empty()) {
        changes.additions.push_back(FileSource{.name = listfileName.c_str(),
                                               .keyName = listfileName.c_str(),
                                               .mode = options.selection.mode & 0xFF,
                                               .size = static_cast<std::uint32_t>(listfile.size()),
                                               .content = listfile.data()});
    }
    // Its (attributes), where asked: behind every other file, its bytes made by the plan.
    static const std::string kAttributes = storedName(ATTRIBUTES_NAME);
    if ((options.attributes & ATTRIBUTES_ALL) != 0) {
        changes.attributes.flags = options.attributes & ATTRIBUTES_ALL;
        changes.attributes.addition = changes.additions.size();
        changes.additions.push_back(FileSource{.name = kAttributes.c_str(),
                                               .keyName = kAttributes.c_str(),
                                               .mode = options.selection.mode & 0xFF});
    }
    UpdateReporter reporter;
    reporter.archivePath = path;
    reporter.events = reporterEvents(reporter);
    changes.threads = threadsOf(options.threads);
    changes.events = &reporter.events;
    Archive empty = emptyArchiveInMemory(report.entries, 3);
    Compaction compaction;
    if (Status prepared = prepareCompaction(empty, {}, 0, compaction, std::move(changes));
        !prepared) {
        return Status(prepared.code(),
                      std::string("cannot make ") + path + ": " + prepared.message());
    }
    if (Status made = compactionStatus(
            writeCompaction(empty, path, compaction, platform::Placement::New), path, reporter);
        !made) {
        return made;
    }
    return report;
}

SyncJudgement::How judgementOf(StoredJudgement judged) {
    switch (judged) {
        case StoredJudgement::OtherSize:
            return SyncJudgement::How::OtherSize;
        case StoredJudgement::OtherMode:
            return SyncJudgement::How::OtherMode;
        case StoredJudgement::SameTime:
            return SyncJudgement::How::SameTime;
        case StoredJudgement::SameContent:
            return SyncJudgement::How::SameContent;
        case StoredJudgement::SameMd5:
            return SyncJudgement::How::SameMd5;
        case StoredJudgement::OtherMd5:
            return SyncJudgement::How::OtherMd5;
        case StoredJudgement::OtherContent:
        case StoredJudgement::Unread:
            break;
    }
    return SyncJudgement::How::OtherContent;
}

Result<SyncReport> syncArchive(const char* path, const AddPlan& plan, const SyncOptions& options) {
    const std::uint32_t locale = options.selection.locale;
    const std::uint32_t jobs = threadsOf(options.threads);
    ArchiveEdit edit;
    UpdateReporter reporter;
    if (Status begun = beginArchiveEdit(edit, path, jobs, READER_WAIT_MS, reporter); !begun) {
        return begun;
    }
    // A rewrite that a crash stopped left its file beside the archive: it goes now.
    if (std::string leftover; !options.dryRun && removeLeftoverTemporary(path, leftover)) {
        tell(options, "removed " + leftover + ", left behind by a rewrite that did not finish");
    }
    ListfileUpkeep listfile;
    if (Status read = readListfiles(
            edit, options.listfiles, path,
            std::string("; take it out first with: quentar-archive remove ") + path + " (listfile)",
            listfile);
        !read) {
        return read;
    }
    // (attributes) that cannot be read cannot be kept exact: refused as such a listfile is.
    if (edit.attributes.cannotRead) {
        return Status(
            ErrorCode::ReadFailed,
            std::string(path) + ": its " + ATTRIBUTES_NAME + " " + edit.attributes.problem +
                "; take it out first with: quentar-archive remove " + path + " " + ATTRIBUTES_NAME);
    }
    const Archive& view = editView(edit);
    // The spellings of the archive's own listfile too: a file it spells otherwise is renamed.
    std::vector<std::string> ownNames;
    const std::vector<std::string> slotNames = namesOfSlotsWithOwn(view, listfile.known, ownNames);

    // Each file of the tree: an entry of its name to compare with, or none.
    SyncReport report;
    std::vector<bool> matched(view.hashTable.size(), false);  // by slot
    std::vector<StoredCandidate> candidates;
    std::vector<std::size_t> candidateFiles;
    std::vector<std::int32_t> candidateSlots;
    std::vector<bool> stored(plan.files.size(), false);
    std::vector<bool> present(plan.files.size(), false);
    std::vector<std::string> respelled(plan.files.size());  // the listfile's old spelling
    candidates.reserve(plan.files.size());
    candidateFiles.reserve(plan.files.size());
    candidateSlots.reserve(plan.files.size());
    report.kept.reserve(plan.files.size());
    report.judged.reserve(plan.files.size());
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const std::int32_t slot = findEntry(edit, plan.planned[i].storedName.c_str(), locale);
        if (slot < 0) {
            stored[i] = true;
            continue;
        }
        present[i] = true;
        matched[static_cast<std::size_t>(slot)] = true;
        candidates.push_back(StoredCandidate{slot, &plan.files[i]});
        candidateFiles.push_back(i);
        candidateSlots.push_back(slot);
    }
    CompareSettings settings;
    settings.threads = jobs;
    settings.quick = !options.checksum;
    settings.checksum = options.checksum;
    // A block read back gives the digests (attributes) records of it, which sync makes true.
    settings.digests = edit.attributes.present ? edit.attributes.keptFlags() : 0;
    Result<std::vector<StoredComparison>> comparison = compareStored(edit, candidates, settings);
    if (!comparison) return comparison.status();
    const std::vector<StoredComparison>& compared = *comparison;
    std::vector<SyncJudgement::How> how(plan.files.size(), SyncJudgement::How::New);
    std::vector<std::string> unreadable;
    for (std::size_t c = 0; c < compared.size(); ++c) {
        how[candidateFiles[c]] = judgementOf(compared[c].how);
        switch (compared[c].match) {
            case StoredMatch::Same: {
                const std::string& spelling = plan.planned[candidateFiles[c]].source.name;
                const std::string& was = ownNames[static_cast<std::size_t>(candidateSlots[c])];
                report.kept.push_back(spelling);
                if (!was.empty() && was != spelling) respelled[candidateFiles[c]] = was;
                // What (attributes) is to record of the block: what was read of it, and the
                // time of the file it holds.
                LearntValues learnt = compared[c].learnt;
                learnt.known |= ATTRIBUTES_TIME;
                learnt.values.fileTime =
                    fileTimeOf(plan.files[candidateFiles[c]].stamp.modifiedNanoseconds);
                const std::uint32_t block =
                    view.hashTable[static_cast<std::size_t>(candidateSlots[c])].blockIndex;
                if (edit.attributes.present) learnValues(edit, block, learnt);
                break;
            }
            case StoredMatch::Different:
                stored[candidateFiles[c]] = true;
                break;
            case StoredMatch::Unreadable:
                unreadable.push_back(compared[c].problem);
                break;
        }
    }
    if (!unreadable.empty()) return Status(ErrorCode::ReadFailed, joined(unreadable));
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        report.judged.push_back(SyncJudgement{how[i], plan.planned[i].source.name});
    }

    // Entries of the locale whose file is gone, in slot order; the listfile and (attributes) are
    // the archive's.
    static const std::string kAttributesName = storedName(ATTRIBUTES_NAME);
    std::vector<std::int32_t> removals;
    for (std::uint32_t slot = 0; slot < view.hashTable.size(); ++slot) {
        const HashEntry& entry = view.hashTable[slot];
        const auto at = static_cast<std::int32_t>(slot);
        if (!isUsedSlot(entry) || entry.locale != locale || matched[slot]) continue;
        if (slotNames[slot].empty()) {
            ++report.unnamed;
            continue;
        }
        // A deletion marker is no file of any tree: it stays as it is.
        if (entry.blockIndex < view.blockTable.size() &&
            isDeletionMarker(view.blockTable[entry.blockIndex].flags)) {
            continue;
        }
        // A file of the tree by that name found its own entry above (one that matched), or
        // none: either way the lookup does not lead here.
        const std::string name = storedName(slotNames[slot].c_str());
        if (name == listfile.storedName || name == kAttributesName ||
            findEntry(edit, name.c_str(), locale) != at) {
            continue;
        }
        removals.push_back(at);
        report.changes.push_back(SyncChange{SyncChange::Kind::Remove, slotNames[slot], {}});
        ++report.removed;
    }
    for (const std::int32_t slot : removals) removeEntry(edit, slot);
    std::vector<std::string> spelled;
    spelled.reserve(plan.files.size());
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        spelled.push_back(plan.planned[i].source.name);
        // Its entry and block stay; the listfile takes the tree's spelling.
        if (!respelled[i].empty()) {
            report.changes.push_back(
                SyncChange{SyncChange::Kind::Rename, plan.planned[i].source.name, respelled[i]});
        }
        if (!stored[i]) continue;
        addFile(edit, plan.files[i]);
        report.changes.push_back(
            SyncChange{present[i] ? SyncChange::Kind::Replace : SyncChange::Kind::Add,
                       plan.planned[i].source.name,
                       {}});
        ++(present[i] ? report.replaced : report.added);
    }
    if (Status made = makeExactListfile(edit, spelled, path, listfile); !made) return made;
    const bool newListfile = listfileChanged(listfile);
    if (newListfile) storeListfile(edit, listfile, options.selection.mode & 0xFF);

    Compaction compaction;
    platform::ReplacementFile rewriteFile;
    report.attributesMadeExact = report.added + report.replaced + report.removed == 0 &&
                                 !newListfile && attributesStale(edit);
    if (report.added + report.replaced + report.removed > 0 || newListfile ||
        report.attributesMadeExact) {
        const EditFootprint footprint = footprintOf(edit);
        report.way = SyncReport::Way::InPlace;
        std::string why;
        if (rewriteWanted(footprint, why)) {
            report.entries =
                options.entries != 0
                    ? options.entries
                    : roomyTable(std::max(footprint.usedSlots, footprint.reachedBlocks + 1),
                                 footprint.hashEntries);
            CompactionChanges changes;
            std::string problem;
            // Made now, while the edit still holds the archive: when it cannot be, the update can
            // still go in place.
            const auto planned = [&] {
                const Status status = prepareCompaction(
                    view, slotNames, report.entries == footprint.hashEntries ? 0 : report.entries,
                    compaction, std::move(changes));
                if (!status) problem = status.message();
                return status.ok();
            };
            const bool prepared =
                rewriteChanges(edit, jobs, &reporter.events, changes, problem) && planned() &&
                makeRewriteFile(edit, options.dryRun ? nullptr : &rewriteFile, problem);
            if (prepared) {
                report.way = SyncReport::Way::Rewrite;
                report.why = why;
            } else if (platform::interruptRequested()) {
                return statusOf(reporter, UpdateStatus::Interrupted);
            } else if (!footprint.fits) {
                return Status(ErrorCode::TablesFull,
                              std::string("cannot sync ") + path + ": " + why +
                                  ", and it cannot be written anew: " + problem);
            } else {
                tell(options, std::string(path) +
                                  (options.dryRun ? " would be updated" : " is updated") +
                                  " in place: it cannot be written anew (" + problem + ")");
            }
        }
    }
    if (options.dryRun) return report;
    if (report.way == SyncReport::Way::InPlace) {
        if (Status committed = commitArchiveEdit(edit, reporter); !committed) return committed;
    } else if (report.way == SyncReport::Way::Rewrite) {
        Archive held;
        std::string error;
        if (!holdEditedArchive(edit, held, error)) {
            platform::discardReplacement(rewriteFile);
            return Status(ErrorCode::Changed, error + "; " + path + " is unchanged");
        }
        if (Status written = compactionStatus(writeCompaction(held, path, compaction, rewriteFile),
                                              path, reporter);
            !written) {
            return written;
        }
    }
    return report;
}

}  // namespace
}  // namespace quentar::archive

namespace quentar {

Result<TreePlan> planSyncTree(const std::string& archivePath, const std::string& tree,
                              const Selection& selection) {
    if (platform::pathKind(tree.c_str()) != platform::PathKind::Directory) {
        return Status(ErrorCode::NotFound, tree + ": no such folder");
    }
    TreeRequest request;
    request.root = tree;
    request.paths = {tree};
    request.selection = selection;
    request.archivePath = archivePath;
    return planTree(request);
}

Result<SyncReport> sync(const std::string& archivePath, const TreePlan& plan,
                        const SyncOptions& options) {
    const char* path = archivePath.c_str();
    if (platform::pathKind(path) == platform::PathKind::Missing &&
        !platform::isSymbolicLink(path)) {
        return archive::makeArchive(path, plan.state().plan, options);
    }
    return archive::syncArchive(path, plan.state().plan, options);
}

Result<SyncReport> sync(const std::string& archivePath, const std::string& tree,
                        const SyncOptions& options) {
    Result<TreePlan> plan = planSyncTree(archivePath, tree, options.selection);
    if (!plan) return plan.status();
    return sync(archivePath, *plan, options);
}

}  // namespace quentar
