// What compacting would reclaim, from the plan compact carries out: the bytes the file loses
// (unreachable blocks' data, gaps, and their block entries' 16 bytes each), unreachable blocks,
// block entries without a file, and deleted slots.
#include <gtest/gtest.h>

#include "archive/read/listfile.h"
#include "archive/rewrite/compaction.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/test_data.h"

namespace quentar::archive {
namespace {

using testing::Content;
using testing::makeContent;

TEST(ReclaimableSpace, CountsWhatNoNameReaches) {
    struct Row {
        const char* label;
        std::function<void(ArchiveRecipe&)> prepare;
        ReclaimableSpace expected;
    };
    const Row rows[] = {
        {"a sound archive",
         [](ArchiveRecipe& s) { s.files = {fileOf("A", makeContent(Content::Random, 300))}; },
         {0, 0, 0, 0}},
        {"a block no slot reaches",
         [](ArchiveRecipe& s) {
             s.files = {fileOf("A", makeContent(Content::Random, 300)),
                        fileOf("B", makeContent(Content::Random, 500))};
             s.files[1].hashed = false;
         },
         {1, 500 + 16, 0, 0}},
        {"an entry without a file, and deleted slots",
         [](ArchiveRecipe& s) {
             s.files = {fileOf("A", makeContent(Content::Random, 300))};
             s.extraBlocks = {archive::BlockEntry{0, 0, 0, 0}};
             s.deletedSlots = {1, 2};
         },
         {0, 16, 1, 2}},
        {"a gap behind the data",
         [](ArchiveRecipe& s) {
             s.files = {fileOf("A", makeContent(Content::Random, 300))};
             s.files[0].blockOverride = archive::BlockEntry{32, 200, 200, archive::BLOCK_EXISTS};
         },
         {0, 100, 0, 0}},
        // Both are copied: compacting wins nothing back.
        {"two reached blocks sharing their data",
         [](ArchiveRecipe& s) {
             s.files = {fileOf("A", makeContent(Content::Random, 300)),
                        fileOf("B", makeContent(Content::Random, 300))};
             s.files[1].blockOverride = archive::BlockEntry{32, 300, 300, archive::BLOCK_EXISTS};
         },
         {0, 0, 0, 0}},
        // The second entry of a name is never found by a lookup: its block goes too.
        {"a name's entry shadowed by an earlier one",
         [](ArchiveRecipe& s) {
             s.files = {fileOf("A", makeContent(Content::Random, 300)),
                        fileOf("A", makeContent(Content::Random, 700))};
         },
         {1, 700 + 16, 0, 0}},
    };
    for (const Row& row : rows) {
        ArchiveRecipe recipe;
        row.prepare(recipe);
        Archive archive;
        ASSERT_TRUE(openArchive(buildArchive(recipe).bytes, archive)) << row.label;
        ReclaimableSpace space;
        std::string problem;
        ASSERT_TRUE(reclaimableSpaceOf(archive, slotNames(archive, {"A", "B"}), space, problem))
            << row.label << ": " << problem;
        EXPECT_EQ(space.unreachableBlocks, row.expected.unreachableBlocks) << row.label;
        EXPECT_EQ(space.bytes, row.expected.bytes) << row.label;
        EXPECT_EQ(space.freeBlockEntries, row.expected.freeBlockEntries) << row.label;
        EXPECT_EQ(space.deletedSlots, row.expected.deletedSlots) << row.label;
    }
}

}  // namespace
}  // namespace quentar::archive
