// What a compaction keeps and where: every block a used hash slot names, in the order of the
// block table, packed from behind the header; the hash table built anew with each entry placed
// by the probe rule in block order. Released and unreachable blocks, free block entries and
// deleted slots are left behind.
//
// An entry whose name no listfile gives cannot be hashed to its home slot. It keeps its slot
// (so the table keeps its size), and every slot of its old run from the last empty slot before
// it, where its home lies, stays used: taken by another entry, or marked deleted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/archive_format.h"

namespace quentar::archive {

struct KeptBlock {
    std::uint32_t oldIndex;
    std::uint32_t firstSlot;    // the first old slot that names it
    archive::BlockEntry entry;  // as it is written: filePos is the new position
    std::string name;           // a checked name that reaches it; empty when none is known
};

// A file the compacted archive gains: its entry in the new hash table, and a block of its own
// behind the kept blocks (in the block table behind theirs, in the order planned).
struct PlannedAddition {
    std::uint32_t slot;
    archive::HashEntry entry;  // its blockIndex counts in the new block table
};

struct CompactionPlan {
    std::vector<KeptBlock> blocks;              // new block table, in order
    std::vector<PlannedAddition> additions;     // behind the kept blocks, in order
    std::vector<archive::HashEntry> hashTable;  // new hash table
    std::uint32_t dataEnd = 0;                  // behind the last block, from archiveStart
    std::uint32_t slotsKept = 0;
    std::uint32_t slotsPinned = 0;   // kept in place: their names are not known
    std::uint32_t deletedLeft = 0;   // deleted marks that keep a pinned entry reachable
    std::uint32_t slotsDropped = 0;  // named entries that no lookup reached
};


// `slotNames` gives each old slot's name, checked by both hashes; empty where none is known.
// A named slot is kept only when a lookup of its name and locale reaches it. `entries` is the
// new hash table's size, 0 for the old one's. False with `problem` saying why when the table
// cannot be built: a slot names a block the table does not have, the size is no power of two
// or does not hold every entry and block, or entries without names would have to move.
bool planCompaction(const std::vector<archive::HashEntry>& hashTable,
                    const std::vector<archive::BlockEntry>& blockTable,
                    const std::vector<std::string>& slotNames, std::uint32_t entries,
                    CompactionPlan& plan, std::string& problem);

// A name (stored, upper-cased) and the locale of a file to add.
struct NameInLocale {
    std::string name;
    std::uint32_t locale;
};

// Places the files to add in the planned hash table, in order, behind every kept entry, each in
// the first free slot of its probe chain, as additions to the compacted archive would place
// them. False, with `problem` saying why, when the hash table would no longer be larger than the
// block table, or a name is kept already (the caller releases an entry it replaces) or finds no
// free slot.
bool planAdditions(CompactionPlan& plan, const std::vector<NameInLocale>& names,
                   std::string& problem);

}  // namespace quentar::archive
