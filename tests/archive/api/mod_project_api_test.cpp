// The public calls a mod project's tools build on, as a program that links the library sees
// them: the code pages and the names' texts, the options of a selection and the build file,
// empty files from memory, a folder renamed and an entry copied from another archive within
// one edit, and their codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quentar/archive.h"
#include "quentar/copy.h"
#include "quentar/create.h"
#include "quentar/edit.h"
#include "quentar/format.h"
#include "quentar/tree.h"
#include "tests/support/child_process.h"

namespace quentar {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Drives the public calls and checks their results, error codes and some message texts. Name
// conversion is tested on strings alone; selection options are tested on a struct and on a small
// build file. The last test is a chain: it fills an archive, renames a folder in it, then uses
// that archive as the source for copies into two others, so its later steps depend on the names
// the earlier ones left. Each edit is committed and goes out of scope before its archive is opened
// for reading.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class ModProjectApi : public ::testing::Test {
protected:
    // Must stay declared before archive_, whose initializer uses it: members are initialized in
    // declaration order.
    quentar::testing::TempDir temp_;
    std::string archive_ = temp_ / "game.mpq";
};

TEST_F(ModProjectApi, NamesGoThroughTheCodePage) {
    ASSERT_EQ(*codePageNamed("UTF-8"), CODE_PAGE_UTF8);
    ASSERT_EQ(*codePageNamed("932"), 932u);
    // A number alone is not enough: 12 parses but is refused, as is an empty name.
    EXPECT_EQ(codePageNamed("12").status().code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(codePageNamed("").status().code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(*archiveNameOf("caf\xC3\xA9.txt"), "caf\xE9.txt");  // 1252 by default
    // The three UTF-8 bytes are one character, U+65E5, which code page 932 spells in two bytes, 93
    // FA.
    EXPECT_EQ(*archiveNameOf("\xE6\x97\xA5.txt", 932), "\x93\xFA.txt");
    // Code page 1252 has no such character, so the call fails rather than putting a substitute in
    // the name.
    const Result<std::string> refused = archiveNameOf("\xE6\x97\xA5.txt");
    EXPECT_EQ(refused.status().code(), ErrorCode::Refused);
    EXPECT_NE(refused.status().message().find("cannot spell"), std::string::npos);
    EXPECT_EQ(printableName("caf\xE9\x01.txt"), "caf\xC3\xA9\\x01.txt");
    // In UTF-8, E9 opens a three-byte sequence, but a dot follows, so the byte is shown as an
    // escape.
    EXPECT_EQ(printableName("caf\xE9.txt", CODE_PAGE_UTF8), "caf\\xE9.txt");
    // Unlike printableName above, nameAsText leaves the control byte 01 as it is; 81, which has no
    // character in 1252, is still escaped.
    EXPECT_EQ(nameAsText("a\x01\x81", 1252), "a\x01\\x81");
    // 93 FA decodes as a pair and the backslash stays single; the last 81 is a lead byte with
    // nothing after it, so it is escaped.
    EXPECT_EQ(printableName("\x93\xFA\\\x81", 932), "\xE6\x97\xA5\\\\x81");
}

TEST_F(ModProjectApi, SelectionOptionsAndTheBuildFileApplyInOrder) {
    Selection selection;
    // The option's name is taken with or without its leading dashes.
    ASSERT_TRUE(applySelectionOption(selection, "--mode", "23").ok());
    ASSERT_TRUE(applySelectionOption(selection, "rule", "*.wav=0").ok());
    ASSERT_TRUE(applySelectionOption(selection, "exclude", "*.tmp").ok());
    ASSERT_TRUE(applySelectionOption(selection, "exclude-vcs", "").ok());
    ASSERT_TRUE(applySelectionOption(selection, "codepage", "utf-8").ok());
    // A repeated mode replaces the earlier 23, while rules and excludes are kept in lists.
    ASSERT_TRUE(applySelectionOption(selection, "mode", "3").ok());
    EXPECT_EQ(selection.mode, 3u);
    EXPECT_EQ(selection.rules, (std::vector<std::pair<std::string, std::uint32_t>>{{"*.wav", 0}}));
    EXPECT_EQ(selection.excludes, std::vector<std::string>{"*.tmp"});
    EXPECT_TRUE(selection.excludeVcs);
    EXPECT_EQ(selection.codePage, CODE_PAGE_UTF8);
    // Each pair fails for its own reason: trailing text after the number, a rule with no pattern,
    // a name that is not accepted here, a value given to a switch, and a missing value.
    for (const auto& [name, value] : {std::pair{"mode", "23x"}, std::pair{"rule", "=3"},
                                      std::pair{"root", "x"}, std::pair{"exclude-vcs", "1"},
                                      std::pair{"locale", ""}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(applySelectionOption(selection, name, value).code(), ErrorCode::InvalidArgument);
    }

    const std::string file = temp_ / "build.txt";
    // The comment, the blank line and the indentation must not matter. Numbers are hexadecimal
    // without a prefix: 20 is read as 0x20 and 409 as 0x409.
    std::ofstream(file) << "# build\nmode 20\n\n  rule *.txt=1\nexclude *.bak\nlocale 409\n";
    Selection read;
    // A rule already in the selection stays ahead of those the file adds.
    read.rules = {{"first*", 0}};
    ASSERT_TRUE(readRulesFile(file, read).ok());
    EXPECT_EQ(read.mode, 0x20u);
    EXPECT_EQ(read.locale, 0x409u);
    EXPECT_EQ(read.rules,
              (std::vector<std::pair<std::string, std::uint32_t>>{{"first*", 0}, {"*.txt", 1}}));
    std::ofstream(file) << "mode 3\nexclude\n";
    const Status bad = readRulesFile(file, read);
    EXPECT_EQ(bad.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(bad.message(), file + ":2: exclude needs a value");
    EXPECT_EQ(readRulesFile(temp_ / "none.txt", read).code(), ErrorCode::ReadFailed);
    // A pattern the code page cannot spell cannot be planned.
    Selection unspellable;
    // The selection keeps its default code page, which has no character for U+65E5.
    unspellable.excludes = {"\xE6\x97\xA5*"};
    EXPECT_EQ(checkSelection(unspellable).code(), ErrorCode::InvalidArgument);
}

TEST_F(ModProjectApi, AnEditRenamesAFolderAndCopiesEntriesOfAnotherArchive) {
    ASSERT_TRUE(createArchive(archive_).ok());
    {
        Result<Edit> edit = Edit::begin(archive_);
        ASSERT_TRUE(edit.ok()) << edit.status().message();
        ASSERT_TRUE(edit->add("units\\orcs\\grunt.mdx", bytesOf("grunt"), {0x23, 0}).ok());
        ASSERT_TRUE(edit->add("units\\orcs\\blank.txt", Bytes{}, {0x23, 0}).ok());
        ASSERT_TRUE(edit->add("units\\human.txt", bytesOf("human"), {0x02, 0}).ok());
        ASSERT_TRUE(edit->commit().ok());
    }
    {
        Result<Edit> edit = Edit::begin(archive_);
        ASSERT_TRUE(edit.ok());
        // Forward slashes are accepted in the folder's name, and the reports come back with
        // backslashes. They are ordered by name here, not by when the files were added: blank.txt
        // precedes grunt.mdx.
        Result<std::vector<RenameReport>> moved = edit->renameFolder("units/orcs/", "orc\\");
        ASSERT_TRUE(moved.ok()) << moved.status().message();
        ASSERT_EQ(moved->size(), 2u);
        EXPECT_EQ((*moved)[0].newName, "orc\\blank.txt");
        EXPECT_EQ((*moved)[1].newName, "orc\\grunt.mdx");
        // The two failed renames must leave the edit usable, since the commit below still has to
        // succeed. The second fails because the folder's name lacks its closing separator.
        EXPECT_EQ(edit->renameFolder("none\\", "other\\").status().code(), ErrorCode::NotFound);
        EXPECT_EQ(edit->renameFolder("units", "x\\").status().code(), ErrorCode::InvalidArgument);
        ASSERT_TRUE(edit->commit().ok());
    }
    Result<Archive> source = Archive::open(archive_);
    ASSERT_TRUE(source.ok());
    Result<Entry> blank = source->find("orc\\blank.txt");
    ASSERT_TRUE(blank.ok());
    // Though added with mode 0x23, the empty file carries only the flag that marks it as existing.
    EXPECT_EQ(blank->flags, BLOCK_EXISTS);
    EXPECT_EQ(blank->size, 0u);

    const std::string other = temp_ / "other.mpq";
    ASSERT_TRUE(createArchive(other).ok());
    {
        Result<Edit> edit = Edit::begin(other);
        ASSERT_TRUE(edit.ok());
        // The source archive stays open until the commit, as the entries are copied from it.
        // Finding units\human.txt also shows that the rename left files outside units\orcs alone.
        for (const char* name : {"orc\\grunt.mdx", "orc\\blank.txt", "units\\human.txt"}) {
            Result<Entry> entry = source->find(name);
            ASSERT_TRUE(entry.ok()) << name;
            ASSERT_TRUE(edit->copy(*source, *entry).ok()) << name;
        }
        ASSERT_TRUE(edit->commit().ok());
    }
    Result<Archive> copied = Archive::open(other);
    ASSERT_TRUE(copied.ok());
    for (const char* name : {"orc\\grunt.mdx", "orc\\blank.txt", "units\\human.txt"}) {
        SCOPED_TRACE(name);
        Bytes from;
        Bytes to;
        ASSERT_TRUE(source->read(*source->find(name), from).ok());
        ASSERT_TRUE(copied->read(*copied->find(name), to).ok());
        EXPECT_EQ(to, from);
        // A copy keeps the entry's flags as well as its content.
        EXPECT_EQ(copied->find(name)->flags, source->find(name)->flags);
    }
    // Through copyEntries: a pattern chooses, a word that reaches nothing refuses all of it.
    const std::string third = temp_ / "third.mpq";
    ASSERT_TRUE(createArchive(third).ok());
    CopyOptions options;
    // Matches the two files under orc and leaves out units\human.txt, hence the count of 2.
    options.words = {"orc\\*"};
    Result<CopyReport> report = copyEntries(archive_, third, options);
    ASSERT_TRUE(report.ok()) << report.status().message();
    EXPECT_EQ(report->copied.size(), 2u);
    EXPECT_TRUE(report->written);
    options.words = {"nothing*"};
    EXPECT_EQ(copyEntries(archive_, third, options).status().code(), ErrorCode::NotFound);
    // An archive cannot be both source and target of a copy.
    EXPECT_EQ(copyEntries(archive_, archive_).status().code(), ErrorCode::Refused);
}

}  // namespace
}  // namespace quentar
