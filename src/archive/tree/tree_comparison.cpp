/*
 * Sorts the files of a tree and the entries of an archive into missing, different, unreadable,
 * other mode, same and extra. A first pass finds each tree file's slot by name or hash and settles
 * what the size alone decides; the rest are compared in one batch, whose outcomes are put back in
 * the tree's order. Two sets of marks, by entry and by slot, record what the tree reached, and the
 * last loops report the unmarked rest as extra, so they have to run after the first pass.
 */
#include "archive/tree/tree_comparison.h"

#include <map>
#include <utility>

#include "archive/format/hash_table.h"
#include "archive/format/storage_mode.h"
#include "archive/format/text_format.h"
#include "archive/read/file_comparison.h"
#include "archive/read/known_names.h"
#include "archive/read/tree_entries.h"
#include "archive/tree/tree_walk.h"
#include "platform/file_api.h"

namespace quentar::archive {
namespace {

struct Compared {
    const AddSource* source;
    std::uint32_t block;
    std::uint32_t key;
    std::uint32_t flags;  // of the block its mode would store
};

}  // namespace

// Sums the sizes the block table gives, without looking at the tree, so files that a differing
// size settles undecoded are counted too. An entry whose block index lies outside the table adds
// nothing.
std::uint64_t bytesToCompare(const archive::Archive& archive, const std::vector<std::string>& names,
                             std::uint32_t locale) {
    std::uint32_t unnamed = 0;
    std::uint32_t skipped = 0;
    std::uint64_t bytes = 0;
    for (const NamedSlot& entry : treeEntries(archive, names, locale, nullptr, unnamed, skipped)) {
        if (entry.block < archive.blockTable.size())
            bytes += archive.blockTable[entry.block].fileSize;
    }
    return bytes;
}

TreeComparison compareWithTree(const archive::Archive& archive,
                               const std::vector<std::string>& names, const AddPlan& tree,
                               std::uint32_t locale, bool compareModes, unsigned codePage,
                               archive::ReadingThreads* reading,
                               const archive::ReadProgress* progress) {
    TreeComparison result;
    const std::vector<Planned>& files = tree.planned;
    std::uint32_t unnamed = 0;
    const std::vector<NamedSlot> entries =
        treeEntries(archive, names, locale, nullptr, unnamed, result.skipped);
    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Keyed by the stored form, so that the listfile's spelling and the tree's meet. Of
        // entries with the same stored form the first is kept; a later one stays unmatched and
        // counts as extra unless its slot is reached.
        byName.emplace(archive::storedName(entries[i].name->c_str()), i);
    }
    std::vector<bool> matched(entries.size(), false);
    // By slot, because a file found through its hashes has no entry to mark in `matched`.
    std::vector<bool> reachedSlots(archive.hashTable.size(), false);
    // The tree's files in the order of their names: each found, or missing; found ones of the
    // entry's size compared below, in that order.
    std::vector<Compared> planned;
    std::vector<std::string> lineOf(files.size());
    // Place of a file in `planned`, or SIZE_MAX when the first pass settled it. For files missing,
    // equal in size, different in size, equal in size it holds SIZE_MAX, 0, SIZE_MAX, 1.
    std::vector<std::size_t> plannedOf(files.size(), SIZE_MAX);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const AddSource& source = files[i].source;
        const std::string& stored = files[i].storedName;
        std::int64_t slot = -1;
        const auto named = byName.find(stored);
        if (named != byName.end()) {
            matched[named->second] = true;
            slot = entries[named->second].slot;
        } else {
            // A name no listfile gives is found by its hashes, as extract finds it.
            slot = archive::findFileSlot(archive, stored.c_str(), locale);
        }
        const std::string shown = printableName(source.name, codePage);
        // A deletion marker holds no file: the archive has none of that name.
        if (slot >= 0) {
            const std::uint32_t index =
                archive.hashTable[static_cast<std::size_t>(slot)].blockIndex;
            if (index < archive.blockTable.size() &&
                isDeletionMarker(archive.blockTable[index].flags)) {
                // Marked although the file counts as missing, so that the same slot is not
                // reported as extra too.
                reachedSlots[static_cast<std::size_t>(slot)] = true;
                slot = -1;
            }
        }
        if (slot < 0) {
            lineOf[i] = "missing: " + shown;
            ++result.missing;
            continue;
        }
        reachedSlots[static_cast<std::size_t>(slot)] = true;
        const std::uint32_t block = archive.hashTable[static_cast<std::size_t>(slot)].blockIndex;
        platform::FileStamp stamp{};
        // The index is tested first, since the size is read from the table only when the block
        // exists. A tree file that can no longer be looked at counts as different, like one of
        // another size, and nothing is decoded for it.
        if (block >= archive.blockTable.size() ||
            !platform::pathStamp(source.openPath.c_str(), &stamp) ||
            stamp.size != archive.blockTable[block].fileSize) {
            lineOf[i] = "different: " + shown;
            ++result.different;
            continue;
        }
        plannedOf[i] = planned.size();
        const FileSource& file = tree.files[i];
        // Holds a pointer into the plan, so the plan must stay unchanged until the comparison is
        // done. The key is derived from the stored name, not from the spelling shown.
        planned.push_back(Compared{&source, block, archive::entryKeyOf(archive, block, stored),
                                   storageOf(file.mode, file.size).blockFlags});
    }
    // Runs parallel to `planned`: check p belongs to planned[p], which is how the outcomes find
    // their files again.
    std::vector<FileCheck> checks(planned.size());
    for (std::size_t p = 0; p < planned.size(); ++p) {
        checks[p].path = planned[p].source->openPath.c_str();
        checks[p].size = archive.blockTable[planned[p].block].fileSize;
        checks[p].blockIndex = planned[p].block;
        checks[p].key = planned[p].key;
    }
    compareFilesWithBlocks(archive, checks.data(), checks.size(), reading, progress);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (plannedOf[i] != SIZE_MAX) {
            const std::size_t p = plannedOf[i];
            // A file that cannot be read whole from the archive cannot be the tree's either.
            const std::uint32_t flags = archive.blockTable[planned[p].block].flags;
            if (checks[p].outcome == FileCheck::Outcome::KindUnreadable) {
                // What cannot be read here cannot be compared: no difference found, none ruled out.
                lineOf[i] = "unreadable here: " + printableName(files[i].source.name, codePage) +
                            " (" + checks[p].problem + ")";
                ++result.unreadable;
            } else if (checks[p].outcome == FileCheck::Outcome::Same) {
                // The mode is looked at only once the bytes agree, so a file that differs in both
                // is counted once, as different.
                if (!compareModes ||
                    storedInMode(archive, planned[p].block, planned[p].key, planned[p].flags)) {
                    ++result.same;
                    // Leaves before the line is added: a file that agrees is counted but gives no
                    // line.
                    continue;
                }
                lineOf[i] = "other mode: " + printableName(files[i].source.name, codePage) +
                            " (stored " + storageWords(flags) + ", the selection gives " +
                            storageWords(planned[p].flags) + ")";
                ++result.otherMode;
            } else {
                lineOf[i] = "different: " + printableName(files[i].source.name, codePage);
                ++result.different;
            }
        }
        // Reached by files the first pass settled as well, whose line is already written; this
        // keeps the report in the tree's order although the outcomes came in two passes.
        result.lines.push_back(std::move(lineOf[i]));
    }
    for (std::size_t e = 0; e < entries.size(); ++e) {
        // Either mark is enough: an entry whose name did not match may still sit in a slot that a
        // tree file reached by its hashes.
        if (matched[e] || reachedSlots[entries[e].slot]) continue;
        result.lines.push_back("extra: " + printableName(*entries[e].name, codePage));
        ++result.extra;
    }
    // An entry without a name in any listfile is a file no name of the tree reached.
    for (std::uint32_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        if (!archive::isUsedSlot(archive.hashTable[slot])) continue;
        // Slots with a name are left to the loop over the entries, so none is reported twice.
        if (!names[slot].empty() || reachedSlots[slot]) continue;
        const std::uint32_t block = archive.hashTable[slot].blockIndex;
        // A used slot whose block index lies outside the table cannot be shown to be a deletion
        // marker, so it is reported as extra.
        if (block < archive.blockTable.size() &&
            isDeletionMarker(archive.blockTable[block].flags)) {
            continue;
        }
        result.lines.push_back("extra: slot " + archive::decimal(slot) +
                               ", which no listfile names");
        ++result.extra;
    }
    return result;
}

}  // namespace quentar::archive
