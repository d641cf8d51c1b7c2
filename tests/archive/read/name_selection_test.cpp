// The words a command is given, turned into the entries it acts on: a plain name by its hashes
// (with `\` for `/` first, as typed only where that is not there) in every locale or one, a
// pattern over the names the listfiles give, the archive's own listfile passed over where the
// command says so, each word's entries in the order names compare in, then by locale. Also the
// slots' names (the listfile always named) and names as they are printed.
#include "archive/read/name_selection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/read/known_names.h"
#include "tests/archive/builder/archive_builder.h"

namespace quentar::archive {
namespace {

constexpr std::uint32_t kGerman = 0x407;

// a.txt and B.txt, whose byte order is not the order names compare in; units\a.txt in two
// locales; a name stored with a slash; one no listfile names; the listfile, which does not name
// itself.
Archive namedArchive() {
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 32;
    const std::vector<std::pair<std::string, std::uint32_t>> files = {
        {"units\\a.txt", 0}, {"units\\a.txt", kGerman}, {"odd/b.bin", 0}, {"B.txt", 0},
        {"a.txt", 0},        {"hidden.bin", 0}};
    for (const auto& [name, locale] : files) {
        FileRecipe file = fileOf(name, Bytes{'x'});
        file.locale = locale;
        recipe.files.push_back(file);
    }
    recipe.files.push_back(
        fileOf("(listfile)", listfileBytes({"units\\A.txt", "odd/b.bin", "B.txt", "a.txt"})));
    Archive archive;
    EXPECT_TRUE(openArchive(buildArchive(recipe).bytes, archive));
    return archive;
}

std::vector<NameWord> wordsOf(const std::vector<const char*>& typed) {
    std::vector<NameWord> words;
    std::string problem;
    EXPECT_TRUE(nameWordsOf(typed, words, problem)) << problem;
    return words;
}

using Reached = std::vector<std::pair<std::string, std::uint32_t>>;  // name, locale

TEST(NameSelection, SpellingsTakeTheArchivesSeparatorFirst) {
    const struct {
        const char* typed;
        std::vector<std::string> spellings;
    } rows[] = {
        {"units/a.txt", {"units\\a.txt", "units/a.txt"}},
        {"units\\a.txt", {"units\\a.txt"}},
        {"a.txt", {"a.txt"}},
        {"/a//b/", {"\\a\\\\b\\", "/a//b/"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(spellingsOf(row.typed), row.spellings) << row.typed;
    }
}

TEST(NameSelection, EachWordReachesItsEntriesInTheOrderNamesCompareThenByLocale) {
    const Archive archive = namedArchive();
    std::vector<std::string> problems;
    const std::vector<std::string> slotNames = namesOfSlots(archive, {}, problems);
    ASSERT_EQ(problems, std::vector<std::string>{});
    struct Row {
        const char* word;
        EntryScope scope;
        Reached reached;
    };
    const EntryScope every;
    EntryScope noListfile;
    noListfile.patternsReachListfile = false;
    EntryScope german;
    german.everyLocale = false;
    german.locale = kGerman;
    const Row rows[] = {
        // A plain name: every locale of it, named as the listfile spells it.
        {"units/a.txt", every, {{"units\\A.txt", 0}, {"units\\A.txt", kGerman}}},
        {"UNITS\\A.TXT", german, {{"UNITS\\A.TXT", kGerman}}},
        // Only the spelling with `/` is there; a name no listfile gives is found by its hashes.
        {"odd/b.bin", every, {{"odd/b.bin", 0}}},
        {"hidden.bin", every, {{"hidden.bin", 0}}},
        {"missing.bin", every, {}},
        // A plain name reaches the listfile whatever the scope says of patterns.
        {"(listfile)", noListfile, {{"(listfile)", 0}}},
        // A pattern matches the names the listfiles give (and the listfile's own) and no other.
        {"*",
         every,
         {{"(listfile)", 0},
          {"a.txt", 0},
          {"B.txt", 0},
          {"odd/b.bin", 0},
          {"units\\A.txt", 0},
          {"units\\A.txt", kGerman}}},
        {"*",
         noListfile,
         {{"a.txt", 0},
          {"B.txt", 0},
          {"odd/b.bin", 0},
          {"units\\A.txt", 0},
          {"units\\A.txt", kGerman}}},
        {"units/*", german, {{"units\\A.txt", kGerman}}},
        {"hidden*", every, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        const std::vector<NameWord> words = wordsOf({row.word});
        const std::vector<std::vector<NamedEntry>> entries =
            entriesOfWords(archive, words, slotNames, row.scope);
        ASSERT_EQ(entries.size(), 1u);
        Reached reached;
        for (const NamedEntry& entry : entries[0]) {
            reached.emplace_back(entry.name, archive.hashTable[entry.slot].locale);
            // The slot is the one a lookup of the name in its locale finds.
            EXPECT_EQ(
                findFileSlot(archive, entry.name.c_str(), archive.hashTable[entry.slot].locale),
                entry.slot)
                << entry.name;
        }
        EXPECT_EQ(reached, row.reached);
    }
}

TEST(NameSelection, NamesToActOnInTheOrderOfTheWords) {
    const Archive archive = namedArchive();
    std::vector<NameToActOn> names;
    std::vector<std::string> problems;
    ASSERT_TRUE(namesToActOn(archive, wordsOf({"missing.bin", "*.txt", "(*", "Hidden.bin"}), {}, 0,
                             names, problems));
    EXPECT_EQ(problems, std::vector<std::string>{});
    struct Expected {
        std::string name;
        bool unmatchedPattern;
        bool listed;
    };
    // A plain name not there stays as typed, for the command to report; the listfile is no
    // name a pattern acts on.
    const std::vector<Expected> expected = {
        {"missing.bin", false, false}, {"a.txt", false, true}, {"B.txt", false, true},
        {"units\\A.txt", false, true}, {"(*", true, false},    {"Hidden.bin", false, false}};
    ASSERT_EQ(names.size(), expected.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i].name, expected[i].name) << i;
        EXPECT_EQ(names[i].unmatchedPattern, expected[i].unmatchedPattern) << names[i].name;
        EXPECT_EQ(names[i].listed, expected[i].listed) << names[i].name;
    }
}

// The listfiles are read only for a pattern: a listfile that cannot be read stops a pattern, and
// does not stand in the way of plain names.
TEST(NameSelection, AListfileThatCannotBeReadStopsOnlyPatterns) {
    const Archive archive = namedArchive();
    const std::vector<std::string> listfiles = {::testing::TempDir() + "no-such-listfile.txt"};
    std::vector<NameToActOn> names;
    std::vector<std::string> problems;
    EXPECT_TRUE(namesToActOn(archive, wordsOf({"a.txt"}), listfiles, 0, names, problems));
    EXPECT_EQ(problems, std::vector<std::string>{});
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].name, "a.txt");
    EXPECT_FALSE(namesToActOn(archive, wordsOf({"a.txt", "*.txt"}), listfiles, 0, names, problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("no-such-listfile.txt"), std::string::npos) << problems[0];
}

TEST(KnownNames, TheListfilesOwnSlotIsNamedWhetherOrNotItListsItself) {
    const Archive archive = namedArchive();
    std::vector<std::string> problems;
    const std::vector<std::string> names = namesOfSlots(archive, {}, problems);
    ASSERT_EQ(names.size(), archive.hashTable.size());
    const std::int64_t own = findFileSlot(archive, "(listfile)", 0);
    ASSERT_GE(own, 0);
    EXPECT_EQ(names[static_cast<std::size_t>(own)], "(listfile)");
    const std::int64_t hidden = findFileSlot(archive, "hidden.bin", 0);
    ASSERT_GE(hidden, 0);
    EXPECT_EQ(names[static_cast<std::size_t>(hidden)], "");
}

TEST(KnownNames, PrintableNamesShowControlBytesAsEscapes) {
    const struct {
        std::string name;
        std::string printed;
    } rows[] = {
        {"units\\a.txt", "units\\a.txt"},
        {"a\tb\nc\rd", "a\\x09b\\x0Ac\\x0Dd"},
        {std::string("\x00z", 2), "\\x00z"},
        {"\x1B[2J", "\\x1B[2J"},
        {"del\x7F", "del\\x7F"},
        // Bytes from 0x80 on are text of the archive's code page (1252 by default), shown in
        // UTF-8; one that is no text there is escaped.
        {"\xC3\xBC\xFF", "\xC3\x83\xC2\xBC\xC3\xBF"},
        {"\x81", "\\x81"},
        {" ~", " ~"},
    };
    for (const auto& row : rows) EXPECT_EQ(printableName(row.name), row.printed) << row.printed;
}

}  // namespace
}  // namespace quentar::archive
