// The plan of a compaction over tables made by the builder: entries placed by the probe rule
// in block order, entries without names kept in place with their runs, entries no lookup
// reaches left behind, and the tables it refuses.
#include "archive/rewrite/compaction_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/format/hash_table.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/archive_checks.h"
#include "tests/support/test_data.h"

namespace quentar::testing {
namespace {

using archive::HASH_ENTRY_DELETED;
using archive::HASH_ENTRY_EMPTY;

// The plan works on tables alone, but a real archive is built and opened so that they are laid out
// as the reader sees them.
archive::Archive archiveOf(const archive::ArchiveRecipe& recipe) {
    archive::Archive archive;
    EXPECT_TRUE(archive::openArchive(archive::buildArchive(recipe).bytes, archive));
    return archive;
}

// The content is 100 + seed bytes long, so files with different seeds differ in size and a wrong
// block shows in the positions. A slot of -1 leaves the choice to the builder.
archive::FileRecipe inSlot(const std::string& name, std::int64_t slot, std::uint32_t seed) {
    archive::FileRecipe file =
        archive::fileOf(name, makeContent(Content::Pattern, 100 + seed, seed));
    file.slot = slot;
    return file;
}

// Searches the planned table with the format's own lookup, so a plan passes only if a reader would
// find the entry. The name is upper-cased first, and the neutral locale 0 is asked for.
std::int32_t lookup(const archive::CompactionPlan& plan, const std::string& name) {
    return archive::findHashEntry(upper(name).c_str(), 0, plan.hashTable.data(),
                                  static_cast<std::uint32_t>(plan.hashTable.size()));
}

TEST(CompactionPlan, PlacesNamedEntriesByTheProbeRuleInBlockOrder) {
    // The three names share one home slot in a table of 16, so they have to line up one behind the
    // other.
    const std::vector<std::string> chain = namesOfOneChain(3, 16, "c");
    const std::uint32_t home = archive::homeSlot(chain[0], 16);
    archive::ArchiveRecipe recipe;
    // Blocks in the order 0, 1, 2 sit in the chain the other way round, behind a deleted slot.
    recipe.files = {inSlot(chain[0], (home + 3) % 16, 1), inSlot(chain[1], (home + 2) % 16, 2),
                    inSlot(chain[2], (home + 1) % 16, 3)};
    archive::FileRecipe lost = inSlot("lost.bin", -1, 4);
    // The block is written but no hash entry points to it, which is what makes it unreachable.
    lost.hashed = false;
    // Inserted second, it becomes block 1 and moves the files of chain[1] and chain[2] to blocks 2
    // and 3.
    recipe.files.insert(recipe.files.begin() + 1, lost);
    recipe.deletedSlots = {home};
    const archive::Archive archive = archiveOf(recipe);
    std::vector<std::string> names(16);
    for (const std::string& name : chain) {
        // The names must be given by slot, and the slot is looked up because the chain was laid
        // out backwards.
        names[static_cast<std::size_t>(archive::findFileSlot(archive, name.c_str(), 0))] = name;
    }
    archive::CompactionPlan plan;
    std::string problem;
    ASSERT_TRUE(
        archive::planCompaction(archive.hashTable, archive.blockTable, names, 0, plan, problem))
        << problem;
    // Four blocks went in and three must come out. ASSERT, since the lines below index into the
    // list.
    ASSERT_EQ(plan.blocks.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        // The order is now that of the blocks, with the deleted slot used again. For a home of 14
        // the names land in slots 14, 15 and 0, the index wrapping at 16.
        EXPECT_EQ(lookup(plan, chain[i]), static_cast<std::int32_t>((home + i) % 16));
        EXPECT_EQ(plan.hashTable[(home + i) % 16].blockIndex, i);
    }
    // Packed from behind the header, in the old order, the unreachable block left out.
    EXPECT_EQ(plan.blocks[0].oldIndex, 0u);
    // Old block 2 becomes new block 1, as the unreachable block 1 between them is gone.
    EXPECT_EQ(plan.blocks[1].oldIndex, 2u);
    EXPECT_EQ(plan.blocks[0].entry.filePos, archive::HEADER_SIZE);
    // It follows old block 0 directly, so the bytes of the dropped block leave no gap.
    EXPECT_EQ(plan.blocks[1].entry.filePos,
              archive::HEADER_SIZE + archive.blockTable[0].compressedSize);
    EXPECT_EQ(plan.dataEnd, plan.blocks[2].entry.filePos + plan.blocks[2].entry.compressedSize);
    EXPECT_EQ(plan.blocks[2].name, upper(chain[2]));
    // Every used entry has a name here and is placed anew, so no search depends on a deleted
    // marker any more.
    for (const archive::HashEntry& entry : plan.hashTable) {
        EXPECT_NE(entry.blockIndex, HASH_ENTRY_DELETED);
    }
}

TEST(CompactionPlan, KeepsAnEntryWithoutANameInItsSlotAndItsRunUsed) {
    // Slots 3 to 6: a named entry, a deleted slot, an unnamed one, a deleted slot; 2 and 7 empty.
    const std::vector<std::string> chain = namesOfOneChain(1, 16, "n");
    archive::ArchiveRecipe recipe;
    const std::uint32_t home = archive::homeSlot(chain[0], 16);
    recipe.files = {inSlot(chain[0], home, 1), inSlot("unnamed.bin", (home + 2) % 16, 2)};
    recipe.deletedSlots = {(home + 1) % 16, (home + 3) % 16};
    const archive::Archive archive = archiveOf(recipe);
    std::vector<std::string> names(16);
    // Only the home slot gets a name. The string for the used slot home + 2 stays empty, and that
    // alone makes the entry unnamed to the plan.
    names[home] = chain[0];
    archive::CompactionPlan plan;
    std::string problem;
    ASSERT_TRUE(
        archive::planCompaction(archive.hashTable, archive.blockTable, names, 0, plan, problem))
        << problem;
    EXPECT_EQ(plan.slotsPinned, 1u);
    EXPECT_EQ(plan.hashTable[(home + 2) % 16].blockIndex, 1u);
    // The hashes have to be carried over as they are, because without the name they cannot be
    // computed again.
    EXPECT_EQ(plan.hashTable[(home + 2) % 16].hashA, archive.hashTable[(home + 2) % 16].hashA);
    EXPECT_EQ(plan.hashTable[home].blockIndex, 0u);
    // The unnamed entry's home may be any slot of its run: the deleted one ahead stays.
    EXPECT_EQ(plan.hashTable[(home + 1) % 16].blockIndex, HASH_ENTRY_DELETED);
    // Nothing used follows this slot before the next empty one, so no search has to pass it and it
    // can be emptied.
    EXPECT_EQ(plan.hashTable[(home + 3) % 16].blockIndex, HASH_ENTRY_EMPTY);
    EXPECT_EQ(plan.deletedLeft, 1u);
}

TEST(CompactionPlan, LeavesANamedEntryThatNoLookupReaches) {
    archive::ArchiveRecipe recipe;
    const std::uint32_t home = archive::homeSlot("twice.bin", 16);
    // The same name under the same locale in two neighbouring slots: a lookup ends at the first,
    // so the second entry can never be found.
    recipe.files = {inSlot("twice.bin", home, 1), inSlot("twice.bin", (home + 1) % 16, 2)};
    const archive::Archive archive = archiveOf(recipe);
    std::vector<std::string> names(16);
    // Both slots are named, so the second is dropped because no lookup reaches it and not because
    // its name is unknown.
    names[home] = names[(home + 1) % 16] = "twice.bin";
    archive::CompactionPlan plan;
    std::string problem;
    ASSERT_TRUE(
        archive::planCompaction(archive.hashTable, archive.blockTable, names, 0, plan, problem));
    EXPECT_EQ(plan.slotsDropped, 1u);
    // The dropped entry takes its block with it; the one left is that of the first slot.
    ASSERT_EQ(plan.blocks.size(), 1u);
    EXPECT_EQ(plan.blocks[0].oldIndex, 0u);
}

TEST(CompactionPlan, RefusesTablesItCannotBuild) {
    archive::ArchiveRecipe recipe;
    recipe.files = {inSlot("a.bin", -1, 1), inSlot("b.bin", -1, 2), inSlot("c.bin", -1, 3)};
    const archive::Archive archive = archiveOf(recipe);
    std::vector<std::string> names(16);
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        names[static_cast<std::size_t>(archive::findFileSlot(archive, name, 0))] = name;
    }
    std::vector<archive::HashEntry> pointingOut = archive.hashTable;
    // Block 7 does not exist: the three files have blocks 0 to 2.
    pointingOut[static_cast<std::size_t>(archive::findFileSlot(archive, "b.bin", 0))].blockIndex =
        7;
    std::vector<std::string> nameless = names;
    nameless[static_cast<std::size_t>(archive::findFileSlot(archive, "c.bin", 0))].clear();
    struct Row {
        const std::vector<archive::HashEntry>* table;
        const std::vector<std::string>* names;
        // The number of hash entries asked for; 0 keeps the table at its present size.
        std::uint32_t entries;
        // A part of the refusal's text; an empty one marks a row that must be planned.
        const char* problem;
    };
    // Four entries are enough for three files and two are not. 1 << 25 is a power of two but twice
    // the largest size allowed. An entry without a name can stay in its slot at 16, but not at 32,
    // where its new home would have to be computed from the name.
    const Row rows[] = {
        {&pointingOut, &names, 0,
         "names block 7, which the block table of 3 entries does not have"},
        {&archive.hashTable, &names, 12, "a hash table of 12 entries: it must be a power of two"},
        {&archive.hashTable, &names, 1u << 25, "it must be a power of two from 1 to 16777216"},
        {&archive.hashTable, &names, 2,
         "a hash table of 2 entries cannot hold 3 entries of 3 blocks"},
        {&archive.hashTable, &names, 4, ""},
        {&archive.hashTable, &nameless, 32, "1 used slots have no known name"},
        {&archive.hashTable, &nameless, 16, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.problem);
        archive::CompactionPlan plan;
        std::string problem;
        const bool planned = archive::planCompaction(*row.table, archive.blockTable, *row.names,
                                                     row.entries, plan, problem);
        EXPECT_EQ(planned, *row.problem == '\0');
        EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
    }
}

}  // namespace
}  // namespace quentar::testing
