// The listfile: its separators, names found by both hashes, and the content `add` stores.
#include "archive/read/listfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/archive/builder/archive_builder.h"
#include "cipher/hash_string.h"
#include "tests/cli/test_data.h"

namespace quentar::archive {
namespace {

using Names = std::vector<std::string>;

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST(Listfile, EverySeparatorEndsAName) {
    struct Row {
        const char* text;
        Names names;
    };
    const Row rows[] = {
        {"A.TXT\r\nB\\C.DAT\r\n", {"A.TXT", "B\\C.DAT"}},
        {"a.txt\nb.txt", {"a.txt", "b.txt"}},
        {"a.txt\rb.txt\r", {"a.txt", "b.txt"}},
        {"a.txt;b.txt;c d.txt", {"a.txt", "b.txt", "c d.txt"}},
        {"\r\n\r\n;;a\n\n\rb\r\n", {"a", "b"}},
        {"x\r\ny;z\nw\rv", {"x", "y", "z", "w", "v"}},
        {"", {}},
        {"no end", {"no end"}},
    };
    for (const Row& row : rows) EXPECT_EQ(parseListfile(bytesOf(row.text)), row.names) << row.text;
}

TEST(Listfile, NamesCompareWithoutCase) {
    EXPECT_EQ(storedName("Units\\Human\\a.mdx"), storedName("UNITS\\HUMAN\\A.MDX"));
    EXPECT_NE(storedName("A.MDX"), storedName("A.MDY"));
    EXPECT_NE(storedName("A"), storedName("A "));
    EXPECT_NE(storedName("\xE9"), storedName("\xC9"));  // only a to z have a case
}

TEST(Listfile, NamesTheSlotsThatBothHashesReach) {
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 16;
    recipe.files = {fileOf("Units\\A.MDX", testing::makeContent(testing::Content::Pattern, 10)),
                    fileOf("B.TXT", testing::makeContent(testing::Content::Pattern, 10)),
                    fileOf("B.TXT", testing::makeContent(testing::Content::Pattern, 20))};
    recipe.files[2].locale = 0x409;
    BuiltArchive first = buildArchive(recipe);
    // A slot with B.TXT's hashA but another hashB, and one with only its hashB.
    std::uint32_t a = cipher::hashString("B.TXT", cipher::HASH_TYPE_NAME_A);
    std::uint32_t b = cipher::hashString("B.TXT", cipher::HASH_TYPE_NAME_B);
    std::vector<std::uint32_t> free;
    for (std::uint32_t slot = 0; slot < 16 && free.size() < 2; ++slot) {
        bool taken = false;
        for (std::int64_t used : first.fileSlots) taken = taken || used == slot;
        if (!taken) free.push_back(slot);
    }
    for (std::size_t i = 0; i < recipe.files.size(); ++i) recipe.files[i].slot = first.fileSlots[i];
    recipe.rawHashEntries = {{free[0], {a, b + 1, 0, 0}}, {free[1], {a + 1, b, 0, 0}}};
    BuiltArchive built = buildArchive(recipe);
    Archive archive;
    ASSERT_TRUE(openArchive(built.bytes, archive));

    const std::vector<std::string> named =
        slotNames(archive, {"units\\a.mdx", "UNITS\\A.MDX", "b.txt", "NOT.THERE"});
    ASSERT_EQ(named.size(), 16u);
    for (std::uint32_t slot = 0; slot < 16; ++slot) {
        std::string expected;
        if (slot == built.fileSlots[0]) expected = "units\\a.mdx";  // the first spelling given
        if (slot == built.fileSlots[1] || slot == built.fileSlots[2])
            expected = "b.txt";  // both locales
        EXPECT_EQ(named[slot], expected) << "slot " << slot;
    }
}

TEST(Listfile, TheArchivesOwnListfileIsRead) {
    ArchiveRecipe recipe;
    recipe.files = {
        fileOf("(listfile)", bytesOf("A.TXT\r\nData\\b.bin\r\n"),
               archive::BLOCK_EXISTS | archive::BLOCK_ENCRYPTED | archive::BLOCK_KEY_ADJUSTED),
        fileOf("DATA\\B.BIN", bytesOf("b"))};
    Archive archive;
    ASSERT_TRUE(openArchive(buildArchive(recipe).bytes, archive));
    Names names;
    std::string error;
    ASSERT_TRUE(readArchiveListfile(archive, names, error)) << error;
    EXPECT_EQ(names, (Names{"A.TXT", "Data\\b.bin"}));

    Archive without;
    ASSERT_TRUE(openArchive(emptyArchive(16, 3, 0), without));
    ASSERT_TRUE(readArchiveListfile(without, names, error));
    EXPECT_TRUE(names.empty());
}

TEST(Listfile, MergedKeepsTheOldNamesAndAddsTheNewOnesOnce) {
    struct Row {
        const char* old;
        Names added;
        const char* merged;
    };
    const Row rows[] = {
        {"", {"A.TXT"}, "A.TXT\r\n"},
        {"B.TXT\nA.TXT", {"a.txt", "C.TXT"}, "B.TXT\r\nA.TXT\r\nC.TXT\r\n"},
        {"x;y\rz", {}, "x\r\ny\r\nz\r\n"},
        {"Units\\A.MDX\r\n",
         {"UNITS\\A.MDX", "units\\b.mdx", "UNITS\\B.MDX"},
         "Units\\A.MDX\r\nunits\\b.mdx\r\n"},
        {"", {"", "bad;name", "bad\nname", "good"}, "good\r\n"},
    };
    for (const Row& row : rows) {
        const Bytes merged = mergedListfile(bytesOf(row.old), row.added);
        EXPECT_EQ(std::string(merged.begin(), merged.end()), row.merged) << row.old;
    }
}

}  // namespace
}  // namespace quentar::archive
