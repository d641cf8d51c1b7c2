// The listfile: its separators, names found by both hashes, and the exact listfile the writing
// commands store.
#include "archive/read/listfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cipher/hash_string.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/test_data.h"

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

TEST(Listfile, CarriesANameWithoutItsSeparators) {
    EXPECT_TRUE(listfileCanCarry("units\\a b.txt"));
    EXPECT_TRUE(listfileCanCarry("(listfile)"));
    for (const char* name : {"", "a;b.txt", "a\nb", "a\rb", ";"}) {
        EXPECT_FALSE(listfileCanCarry(name)) << name;
    }
}

TEST(Listfile, NamesOfSeveralTextsNameTheSlotsWithoutAStringEach) {
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 16;
    recipe.files = {fileOf("A", Bytes{1}), fileOf("B.TXT", Bytes{2})};
    const BuiltArchive built = buildArchive(recipe);
    Archive archive;
    ASSERT_TRUE(openArchive(built.bytes, archive));
    // Four million copies of one name, then the other in a second text.
    Bytes many;
    for (int i = 0; i < 4 << 20; ++i) many.insert(many.end(), {'a', ';'});
    const Bytes other = bytesOf("b.txt\r\n");
    const std::vector<std::string> named = slotNamesOfTexts(archive, {&many, &other});
    EXPECT_EQ(named[static_cast<std::size_t>(built.fileSlots[0])], "a");
    EXPECT_EQ(named[static_cast<std::size_t>(built.fileSlots[1])], "b.txt");
    const Bytes exact = exactListfile(archive.hashTable.data(), 16, {&many, &other}, {});
    EXPECT_EQ(std::string(exact.begin(), exact.end()), "a\r\nb.txt\r\n");
}

// Many names in a large table, each given in another case: every one finds its own slot, and
// the exact listfile lists each once in the order given.
TEST(Listfile, EveryNameOfALargeTableFindsItsSlot) {
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 1024;
    Bytes text;
    std::string expected;
    for (int i = 0; i < 700; ++i) {
        const std::string name = "UNITS\\F" + std::to_string(i * 7919 % 1000) + ".TXT";
        recipe.files.push_back(fileOf(name, Bytes{static_cast<std::uint8_t>(i)}));
        std::string given = name;
        given[0] = 'u';
        text.insert(text.end(), given.begin(), given.end());
        text.push_back(';');
        expected += given + "\r\n";
    }
    const BuiltArchive built = buildArchive(recipe);
    Archive archive;
    ASSERT_TRUE(openArchive(built.bytes, archive));
    const std::vector<std::string> named = slotNamesOfTexts(archive, {&text});
    for (std::size_t i = 0; i < recipe.files.size(); ++i) {
        std::string given = recipe.files[i].name;
        given[0] = 'u';
        EXPECT_EQ(named[static_cast<std::size_t>(built.fileSlots[i])], given);
    }
    EXPECT_EQ(std::count_if(named.begin(), named.end(),
                            [](const std::string& name) { return !name.empty(); }),
              700);
    const Bytes exact = exactListfile(archive.hashTable.data(), 1024, {&text}, {});
    EXPECT_EQ(std::string(exact.begin(), exact.end()), expected);
}

// The names one text alone gives, taken in the same pass as those of all: what that text alone
// gives, whatever the texts before and after it name first.
TEST(Listfile, NamesOfOneTextComeFromThePassOverAll) {
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 16;
    recipe.files = {fileOf("A", Bytes{1}), fileOf("B.TXT", Bytes{2}), fileOf("C", Bytes{3})};
    const BuiltArchive built = buildArchive(recipe);
    Archive archive;
    ASSERT_TRUE(openArchive(built.bytes, archive));
    const Bytes first = bytesOf("A\r\n");
    const Bytes own = bytesOf("a\r\nB.txt\r\nb.TXT\r\nnone\r\n");
    const Bytes last = bytesOf("c\r\nb.txt\r\n");
    const std::vector<const Bytes*> texts = {&first, &own, &last};
    const std::vector<std::string> alone = slotNamesOfTexts(archive, {&own});
    for (std::size_t ownText = 0; ownText <= texts.size(); ++ownText) {
        SCOPED_TRACE(ownText);
        std::vector<std::string> ownNames{"left over"};
        const std::vector<std::string> named = slotNamesOfTexts(archive, texts, ownText, &ownNames);
        EXPECT_EQ(named, slotNamesOfTexts(archive, texts));
        const std::vector<std::string> expected = ownText < texts.size()
                                                      ? slotNamesOfTexts(archive, {texts[ownText]})
                                                      : std::vector<std::string>(16);
        EXPECT_EQ(ownNames, expected);
    }
    EXPECT_EQ(alone[static_cast<std::size_t>(built.fileSlots[0])], "a");
    EXPECT_EQ(alone[static_cast<std::size_t>(built.fileSlots[1])], "B.txt");
    EXPECT_EQ(alone[static_cast<std::size_t>(built.fileSlots[2])], "");
    std::vector<std::string> ownNames;
    EXPECT_EQ(slotNamesOfTexts(archive, texts, 1,
                               &ownNames)[static_cast<std::size_t>(built.fileSlots[0])],
              "A");
    EXPECT_EQ(ownNames, alone);
}

// The listfile a writing command leaves: every reachable named entry once, nothing else, the
// spelling of what the command stores kept.
TEST(Listfile, ExactNamesEachReachableEntryOnce) {
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 16;
    recipe.files = {fileOf("A.TXT", Bytes{1}), fileOf("UNITS\\FOO.TXT", Bytes{2}),
                    fileOf("LOCAL.TXT", Bytes{3}), fileOf("(listfile)", Bytes{4})};
    recipe.files[2].locale = 0x409;  // a name reached in another locale only
    BuiltArchive first = buildArchive(recipe);
    // A slot whose name's lookup never reaches it: behind an empty slot, off its probe chain.
    const auto taken = [&](std::uint32_t slot) {
        for (std::int64_t used : first.fileSlots) {
            if (used == slot) return true;
        }
        return false;
    };
    std::uint32_t ends = homeSlot("STRAY.TXT", 16);  // the empty slot its lookup stops at
    while (taken(ends)) ends = (ends + 1) % 16;
    std::uint32_t off = (ends + 1) % 16;
    while (taken(off)) off = (off + 1) % 16;
    recipe.rawHashEntries = {{off,
                              {cipher::hashString("STRAY.TXT", cipher::HASH_TYPE_NAME_A),
                               cipher::hashString("STRAY.TXT", cipher::HASH_TYPE_NAME_B), 0, 0}}};
    for (std::size_t i = 0; i < recipe.files.size(); ++i) recipe.files[i].slot = first.fileSlots[i];
    Archive archive;
    ASSERT_TRUE(openArchive(buildArchive(recipe).bytes, archive));
    ASSERT_LT(findFileSlot(archive, "STRAY.TXT", 0), 0);
    struct Row {
        const char* label;
        std::vector<std::string> known;
        Names spelled;
        const char* exact;
    };
    const Row rows[] = {
        {"names of nothing dropped", {"A.TXT\nGONE.TXT\nSTRAY.TXT"}, {}, "A.TXT\r\n"},
        {"a name once, whatever its case", {"a.txt\nA.TXT;a.TXT"}, {}, "a.txt\r\n"},
        {"the listfile's own name left out",
         {"(listfile)\r\n(LISTFILE)\r\nA.TXT"},
         {},
         "A.TXT\r\n"},
        {"a name of another locale kept", {"local.txt\r\n"}, {}, "local.txt\r\n"},
        {"names of every text, in order",
         {"units\\foo.txt", "a.txt;units\\FOO.TXT"},
         {},
         "units\\foo.txt\r\na.txt\r\n"},
        {"a stored name takes its spelling in its own place",
         {"UNITS\\FOO.TXT\r\nA.TXT\r\n"},
         {"Units\\Foo.txt"},
         "Units\\Foo.txt\r\nA.TXT\r\n"},
        {"a new name behind the known ones, once; an old one stored again in its place",
         {"A.TXT"},
         {"New.txt", "a.txt", "NEW.TXT"},
         "a.txt\r\nNew.txt\r\n"},
        {"a new spelling of an old name that reached nothing goes behind",
         {"GONE.TXT\r\nA.TXT"},
         {"Gone.txt"},
         "A.TXT\r\nGone.txt\r\n"},
        {"no name the listfile cannot carry",
         {},
         {"a;b.txt", "", "c\nd", "(listfile)", "ok"},
         "ok\r\n"},
        {"nothing known, nothing stored", {}, {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<Bytes> texts;
        for (const std::string& text : row.known) texts.push_back(bytesOf(text));
        std::vector<const Bytes*> known;
        for (const Bytes& text : texts) known.push_back(&text);
        const Bytes exact = exactListfile(archive.hashTable.data(), 16, known, row.spelled);
        EXPECT_EQ(std::string(exact.begin(), exact.end()), row.exact);
    }
}

}  // namespace
}  // namespace quentar::archive
