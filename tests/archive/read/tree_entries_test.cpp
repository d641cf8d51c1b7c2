// The entries that stand for a tree (what extract --all writes and verify --against compares):
// one a name, the locale chosen as extract chooses it, the listfile left out in any spelling,
// used slots without a name counted apart from the selection, in slot order. Over hash tables
// laid out by hand, since only the slots' states, locales and names count.
#include "archive/read/tree_entries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quentar::archive {
namespace {

enum class State { Used, Empty, Deleted };

struct Slot {
    std::string name;  // as the listfile spells it; empty where none names it
    std::uint32_t locale = 0;
    State state = State::Used;
};

struct Row {
    const char* label;
    std::vector<Slot> slots;
    std::uint32_t locale;               // asked for
    std::vector<bool> selected;         // empty: every slot
    std::vector<std::uint32_t> chosen;  // the slots taken, in order
    std::uint32_t unnamed;
    std::uint32_t skipped;
};

TEST(TreeEntries, OneEntryANameInSlotOrderAndTheRestCounted) {
    const std::uint32_t german = 0x407;
    const std::uint32_t french = 0x40C;
    const std::uint32_t english = 0x409;
    // A row a line or two, as a table reads.
    // clang-format off
    const Row rows[] = {
        {"the locale asked for before the neutral one",
         {{"a.txt", 0}, {"a.txt", german}}, german, {}, {1}, 0, 1},
        {"the neutral one where the locale asked for is not there",
         {{"a.txt", english}, {"a.txt", 0}}, german, {}, {1}, 0, 1},
        {"the lowest locale where neither is there",
         {{"a.txt", english}, {"a.txt", german}, {"a.txt", french}}, 0, {}, {1}, 0, 2},
        {"spellings that differ in case are one name",
         {{"units\\a.txt", 0}, {"UNITS\\A.TXT", german}}, german, {}, {1}, 0, 1},
        {"the listfile in any spelling is no file of the tree, nor skipped",
         {{"(listfile)", 0}, {"(LISTFILE)", german}, {"x.bin", 0}}, 0, {}, {2}, 0, 0},
        {"empty and deleted slots count for nothing, named or not",
         {{"a.txt", 0, State::Empty}, {"b.txt", 0, State::Deleted}, {"", 0},
          {"", 0, State::Empty}, {"c.txt", 0}}, 0, {}, {4}, 1, 0},
        {"used slots without a name are counted outside the selection too",
         {{"", 0}, {"a.txt", 0}, {"a.txt", german}, {"", german}}, 0,
         {false, false, true, false}, {2}, 2, 0},
        {"a slot left out of the selection is neither taken nor skipped",
         {{"a.txt", 0}, {"a.txt", german}, {"b.txt", 0}}, 0, {false, true, true}, {1, 2}, 0, 0},
        {"slot order, not the order of the names",
         {{"z.txt", 0}, {"", 0}, {"a.txt", 0}, {"m.txt", german}}, 0, {}, {0, 2, 3}, 1, 0},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Archive archive;
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < row.slots.size(); ++i) {
            const Slot& slot = row.slots[i];
            const std::uint32_t block = slot.state == State::Empty     ? HASH_ENTRY_EMPTY
                                        : slot.state == State::Deleted ? HASH_ENTRY_DELETED
                                                                       : 100 + i;
            archive.hashTable.push_back(HashEntry{i, ~i, slot.locale, block});
            names.push_back(slot.name);
        }
        std::uint32_t unnamed = 99;
        std::uint32_t skipped = 99;
        const std::vector<NamedSlot> entries =
            treeEntries(archive, names, row.locale, row.selected.empty() ? nullptr : &row.selected,
                        unnamed, skipped);
        std::vector<std::uint32_t> chosen;
        for (const NamedSlot& entry : entries) {
            chosen.push_back(entry.slot);
            // The record points at the slot's own name and tells its locale and block.
            EXPECT_EQ(entry.name, &names[entry.slot]);
            EXPECT_EQ(entry.locale, archive.hashTable[entry.slot].locale);
            EXPECT_EQ(entry.block, 100 + entry.slot);
        }
        EXPECT_EQ(chosen, row.chosen);
        EXPECT_EQ(unnamed, row.unnamed);
        EXPECT_EQ(skipped, row.skipped);
    }
}

}  // namespace
}  // namespace quentar::archive
