// The mode of each file and the files left out, as a selection gives them: only a mode's lowest
// byte counts, the first rule that matches a file's stored name gives its mode, and an exclude
// leaves out a file, or a whole folder where it matches every name below it.
#include "archive/tree/file_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quentar::archive {
namespace {

TEST(FileRules, TheFirstRuleThatMatchesGivesTheModeItsLowestByteOnly) {
    Selection selection;
    selection.mode = 0x123;
    selection.rules = {{"data/*.PNG", 0x03}, {"data\\*", 0x120}, {"*.gz", 0}, {"*.png", 0x10}};
    const FileRules rules = fileRulesOf(selection);
    const struct {
        const char* name;
        std::uint32_t mode;
    } rows[] = {
        {"readme.txt", 0x23},        // no rule: the mode of every file, its lowest byte
        {"data\\a.png", 0x03},       // `/` for `\`, case ignored; ahead of data\*
        {"DATA\\SUB\\B.PNG", 0x03},  // `*` runs over separators too
        {"data\\x.gz", 0x20},        // data\* comes before *.gz
        {"x.gz", 0x00},              // a rule's mode of 0 is a mode, not "no rule"
        {"icons\\a.png", 0x10},
        {"data", 0x23},  // not below data
    };
    for (const auto& row : rows) EXPECT_EQ(modeFor(rules, row.name), row.mode) << row.name;
}

TEST(FileRules, ExcludesLeaveOutFilesAndFoldersWhoseEveryNameTheyMatch) {
    Selection selection;
    selection.excludes = {"*.tmp", "cache\\*", "build/*.o"};
    const FileRules rules = fileRulesOf(selection);
    const struct {
        const char* name;
        bool excluded;       // as a file (or a folder's own name)
        bool excludedBelow;  // every name below it, as a folder
    } rows[] = {
        {"a.tmp", true, false},  // not every name below a folder a.tmp ends in .tmp
        {"dir\\b.TMP", true, false},
        {"a.tmpl", false, false},
        {"cache", false, true},  // the folder itself is no name cache\* matches
        {"CACHE", false, true},
        {"cache\\x.bin", true, true},
        {"cachet", false, false},
        {"build", false, false},  // only its .o files are left out: it is walked
        {"build\\main.o", true, false},
        {"src", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isExcluded(rules, row.name), row.excluded);
        EXPECT_EQ(isExcludedBelow(rules, row.name), row.excludedBelow);
    }
    // No excludes leave nothing out.
    const FileRules none = fileRulesOf(Selection{});
    EXPECT_FALSE(isExcluded(none, "a.tmp"));
    EXPECT_FALSE(isExcludedBelow(none, "cache"));
}

}  // namespace
}  // namespace quentar::archive
