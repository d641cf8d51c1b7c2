/*
 * Works out in memory what a compacted archive holds and where each part lies, without touching a
 * file. planCompaction keeps the used slots that a lookup reaches, packs their blocks behind the
 * header in old block order and builds the new hash table. Entries with known names are hashed in
 * afresh, the others stay pinned to their slot numbers. planAdditions then places more names in
 * that same table, so it must run after planCompaction. After a refusal the plan may be half
 * filled and is not to be used.
 */
#include "archive/rewrite/compaction_plan.h"

#include "archive/format/hash_table.h"
#include "archive/format/reachability.h"
#include "archive/format/names.h"
#include "archive/format/text_format.h"

namespace quentar::archive {
namespace {

using archive::BlockEntry;
using archive::HASH_ENTRY_DELETED;
using archive::HASH_ENTRY_EMPTY;
using archive::HashEntry;
using archive::TABLE_ENTRY_SIZE;

// Works on a copy, so the caller's list of names keeps its spelling.
std::string upperCased(const std::string& name) {
    std::string text = name;
    archive::upperCaseInPlace(text.data());
    return text;
}

bool refuse(std::string& problem, std::string text) {
    problem = std::move(text);
    return false;
}

// A used slot that goes into the new table. Without a name its home slot cannot be calculated, so
// it has to keep its number.
struct KeptSlot {
    std::uint32_t slot;
    std::string name;  // upper-cased; empty when not known
};

}  // namespace

bool planCompaction(const std::vector<HashEntry>& hashTable,
                    const std::vector<BlockEntry>& blockTable,
                    const std::vector<std::string>& slotNames, std::uint32_t entries,
                    CompactionPlan& plan, std::string& problem) {
    plan = CompactionPlan{};
    const auto oldEntries = static_cast<std::uint32_t>(hashTable.size());

    std::vector<KeptSlot> kept;
    const std::vector<bool> slotReached = reachedSlots(hashTable, slotNames);
    for (std::uint32_t slot = 0; slot < oldEntries; ++slot) {
        const HashEntry& entry = hashTable[slot];
        if (!isUsedSlot(entry)) continue;
        // Tested before the reach of the slot, so even an entry that would be dropped refuses the
        // plan. The vectors below are indexed by blockIndex and rely on this.
        if (entry.blockIndex >= blockTable.size()) {
            return refuse(problem, "slot " + decimal(slot) + " names block " +
                                       decimal(entry.blockIndex) + ", which the block table of " +
                                       decimal(blockTable.size()) + " entries does not have");
        }
        if (!slotReached[slot]) {
            ++plan.slotsDropped;  // a lookup of its name ends elsewhere
            continue;
        }
        // The list of names may be shorter than the table; slots beyond its end count as unnamed.
        KeptSlot keptSlot{slot, slot < slotNames.size() ? upperCased(slotNames[slot]) : ""};
        if (keptSlot.name.empty()) ++plan.slotsPinned;
        kept.push_back(std::move(keptSlot));
    }
    const std::vector<bool> reached = reachedBlocks(hashTable, slotReached, blockTable.size());
    plan.slotsKept = static_cast<std::uint32_t>(kept.size());

    const std::uint32_t newEntries = entries == 0 ? oldEntries : entries;
    std::uint32_t blocksKept = 0;
    // Several slots can name one block, for instance in different locales, so this may be less
    // than slotsKept.
    for (bool isReached : reached) blocksKept += isReached ? 1 : 0;
    // A power of two shares no bit with its predecessor: 16 & 15 is 0, while 12 & 11 is 8 and is
    // refused. The mask used below depends on it.
    if (newEntries == 0 || (newEntries & (newEntries - 1)) != 0 || newEntries > MAX_HASH_ENTRIES) {
        return refuse(problem, "a hash table of " + decimal(newEntries) +
                                   " entries: it must be a power of two from 1 to " +
                                   decimal(MAX_HASH_ENTRIES));
    }
    // The tool takes a block table only when it is smaller than the hash table.
    if (newEntries < plan.slotsKept || newEntries <= blocksKept) {
        return refuse(problem, "a hash table of " + decimal(newEntries) + " entries cannot hold " +
                                   decimal(plan.slotsKept) + " entries of " + decimal(blocksKept) +
                                   " blocks");
    }
    if (plan.slotsPinned > 0 && newEntries != oldEntries) {
        return refuse(problem, decimal(plan.slotsPinned) +
                                   " used slots have no known name, and only names let entries "
                                   "move to a table of another size: give a listfile");
    }

    std::vector<std::uint32_t> firstSlot(blockTable.size(), 0);
    // Runs backwards so that the lowest slot is stored last and wins: a block named by slots 4 and
    // 9 gets 4.
    for (auto slot = kept.rbegin(); slot != kept.rend(); ++slot) {
        firstSlot[hashTable[slot->slot].blockIndex] = slot->slot;
    }
    // Dropped blocks keep a 0 here, which is never looked up, since kept slots name only reached
    // blocks.
    std::vector<std::uint32_t> newIndex(blockTable.size(), 0);
    std::uint64_t position = archive::HEADER_SIZE;
    for (std::uint32_t index = 0; index < blockTable.size(); ++index) {
        if (!reached[index]) continue;
        newIndex[index] = static_cast<std::uint32_t>(plan.blocks.size());
        // A copy of the old entry in which only the position changes; a block of 100 bytes puts
        // the next one 100 bytes further on.
        BlockEntry entry = blockTable[index];
        entry.filePos = static_cast<std::uint32_t>(position);
        position += entry.compressedSize;
        if (position > UINT32_MAX) {
            return refuse(problem, "the kept blocks reach beyond 32-bit positions");
        }
        plan.blocks.push_back(KeptBlock{index, firstSlot[index], entry, ""});
    }
    plan.dataEnd = static_cast<std::uint32_t>(position);

    std::vector<HashEntry>& table = plan.hashTable;
    table.assign(newEntries, HashEntry{HASH_ENTRY_EMPTY, HASH_ENTRY_EMPTY, HASH_ENTRY_EMPTY,
                                       HASH_ENTRY_EMPTY});
    // Pinned entries go in first, so that no named entry can take the slot they must keep.
    for (const KeptSlot& slot : kept) {
        if (!slot.name.empty()) continue;
        HashEntry entry = hashTable[slot.slot];
        entry.blockIndex = newIndex[entry.blockIndex];
        table[slot.slot] = entry;
    }
    // In block order; the slots of one block in slot order.
    for (KeptBlock& block : plan.blocks) {
        // The first named slot also gives the block its name, from which its key is later made
        // when it moves.
        for (const KeptSlot& slot : kept) {
            const HashEntry& old = hashTable[slot.slot];
            if (slot.name.empty() || old.blockIndex != block.oldIndex) continue;
            if (block.name.empty()) block.name = slot.name;
            std::uint32_t hashA = 0;
            std::uint32_t hashB = 0;
            const std::int32_t free = archive::findFreeHashSlot(
                slot.name.c_str(), old.locale, table.data(), newEntries, &hashA, &hashB);
            if (free < 0) {
                return refuse(problem, "no slot for " + slot.name + " in the new hash table");
            }
            table[static_cast<std::size_t>(free)] =
                HashEntry{hashA, hashB, old.locale, newIndex[old.blockIndex]};
        }
    }
    // A pinned entry's home lies in its old run: no slot of that run may be empty.
    const std::uint32_t mask = newEntries - 1;
    for (const KeptSlot& slot : kept) {
        if (!slot.name.empty()) continue;
        // Walks back through the old table to the nearest empty slot, or once round if there is
        // none. With a pinned entry in slot 5, slots 3 and 4 in use and 2 empty, slots 4 and 3 are
        // looked at. Both tables have the same size here, since pinned slots rule out another one.
        for (std::uint32_t i = (slot.slot - 1) & mask;
             i != slot.slot && hashTable[i].blockIndex != HASH_ENTRY_EMPTY; i = (i - 1) & mask) {
            // A slot already marked for another pinned entry is no longer empty, so each mark is
            // counted once.
            if (table[i].blockIndex != HASH_ENTRY_EMPTY) continue;
            archive::releaseHashEntry(table.data(), static_cast<std::int32_t>(i));
            ++plan.deletedLeft;
        }
    }
    return true;
}

bool planAdditions(CompactionPlan& plan, const std::vector<NameInLocale>& names,
                   std::string& problem) {
    std::vector<HashEntry>& table = plan.hashTable;
    const auto entries = static_cast<std::uint32_t>(table.size());
    // Counts additions planned by an earlier call as well, so the limit also holds over several
    // calls.
    const std::uint64_t blocks = plan.blocks.size() + plan.additions.size() + names.size();
    // The tool takes a block table only when it is smaller than the hash table.
    if (entries <= blocks) {
        return refuse(problem, "a hash table of " + decimal(entries) + " entries cannot hold " +
                                   decimal(blocks) + " blocks");
    }
    for (const NameInLocale& file : names) {
        // The index is the next free one behind all planned blocks: with 5 kept, the additions get
        // 5, 6 and so on. Their files must be written in this same order.
        HashEntry entry{0, 0, file.locale,
                        static_cast<std::uint32_t>(plan.blocks.size() + plan.additions.size())};
        const std::int32_t free = archive::findFreeHashSlot(
            file.name.c_str(), file.locale, table.data(), entries, &entry.hashA, &entry.hashB);
        if (free < 0) {
            return refuse(problem, "no slot for " + file.name + " in the new hash table");
        }
        table[static_cast<std::size_t>(free)] = entry;
        plan.additions.push_back(PlannedAddition{static_cast<std::uint32_t>(free), entry});
    }
    return true;
}

}  // namespace quentar::archive
