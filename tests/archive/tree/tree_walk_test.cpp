// What add takes from the paths it is given: links inside the root are taken as what they lead
// to under their own names, links that lead out of it and loops are refused, and names that
// differ only in case are refused in pairs.
#include "archive/tree/tree_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

namespace quentar::archive {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeText;

// Below `dir`: a tree whose folders each show one way a link can lead, and what lies outside.
void layOutLinks(const TempDir& dir) {
    writeText(dir / "outside/secret.txt", "secret");
    writeText(dir / "outside/dir/y.txt", "y");
    writeText(dir / "tree/good/a.txt", "a");
    writeText(dir / "tree/good/sub/b.txt", "b");
    fs::create_symlink("a.txt", dir / "tree/good/to-a.txt");
    fs::create_symlink("sub", dir / "tree/good/to-sub");
    fs::create_symlink("nothing", dir / "tree/good/dangling");
    fs::create_directories(dir / "tree/bad-file");
    fs::create_symlink("../../outside/secret.txt", dir / "tree/bad-file/innocent.txt");
    fs::create_directories(dir / "tree/bad-dir");
    fs::create_symlink("../../outside/dir", dir / "tree/bad-dir/linkdir");
    fs::create_directories(dir / "tree/bad-absolute");
    fs::create_symlink(fs::absolute(dir / "outside/secret.txt"), dir / "tree/bad-absolute/abs");
    fs::create_directories(dir / "tree/bad-up");
    fs::create_symlink("../..", dir / "tree/bad-up/parent");
    fs::create_directories(dir / "tree/loop");
    fs::create_symlink(".", dir / "tree/loop/self");
    fs::create_directories(dir / "tree/loop-below/x");
    fs::create_symlink("..", dir / "tree/loop-below/x/up");
    // A link to the folder `loop-around` from beside it: walking `around` goes into it, and
    // from there back into `around` by a plain folder, the loop closed without a link at its end.
    fs::create_directories(dir / "tree/loop-around/around");
    fs::create_symlink("..", dir / "tree/loop-around/around/back");
    fs::create_symlink("tree", dir / "tree-link");
}

struct Outcome {
    std::vector<std::string> names;
    std::vector<std::string> refusals;
};

Outcome collect(const TempDir& dir, const std::string& root,
                const std::vector<std::string>& paths) {
    Outcome outcome;
    std::vector<std::string> typed;
    for (const std::string& path : paths) typed.push_back(dir / path);
    for (const AddSource& source : collectSources(dir / root, typed, outcome.refusals)) {
        outcome.names.push_back(source.name);
    }
    return outcome;
}

TEST(AddSources, LinksInsideTheRootAreTakenUnderTheirOwnNames) {
    TempDir dir;
    layOutLinks(dir);
    struct Row {
        const char* label;
        const char* root;
        std::vector<std::string> paths;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {"a walk takes links to files and folders, and passes over one that leads nowhere",
         "tree",
         {"tree/good"},
         {"good\\a.txt", "good\\sub\\b.txt", "good\\to-a.txt", "good\\to-sub\\b.txt"}},
        {"a link to a file given", "tree", {"tree/good/to-a.txt"}, {"good\\to-a.txt"}},
        {"a link to a folder given", "tree", {"tree/good/to-sub"}, {"good\\to-sub\\b.txt"}},
        {"a file through a link to a folder",
         "tree",
         {"tree/good/to-sub/b.txt"},
         {"good\\to-sub\\b.txt"}},
        {"the root given through a link", "tree-link", {"tree-link/good/a.txt"}, {"good\\a.txt"}},
        {"a folder and the root with a separator behind",
         "tree/",
         {"tree/good/to-sub/"},
         {"good\\to-sub\\b.txt"}},
        {"the root itself",
         "tree/good",
         {"tree/good"},
         {"a.txt", "sub\\b.txt", "to-a.txt", "to-sub\\b.txt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const Outcome outcome = collect(dir, row.root, row.paths);
        EXPECT_EQ(outcome.names, row.names);
        EXPECT_TRUE(outcome.refusals.empty()) << outcome.refusals[0];
    }
}

TEST(AddSources, LinksOutOfTheRootAndLoopsAreRefusedNamingBothEnds) {
    TempDir dir;
    layOutLinks(dir);
    const std::string real = fs::canonical(dir.path).string();
    const std::string outsideRoot = ", outside the root " + (dir / "tree");
    struct Row {
        const char* label;
        std::string path;     // below `dir`, given with the root `tree`
        std::string refusal;  // the whole line
    };
    const Row rows[] = {
        {"a link to a file outside, met in a walk", "tree/bad-file",
         dir / "tree/bad-file/innocent.txt: a link to " + real + "/outside/secret.txt" +
             outsideRoot},
        {"a link to a file outside, given", "tree/bad-file/innocent.txt",
         dir / "tree/bad-file/innocent.txt: a link to " + real + "/outside/secret.txt" +
             outsideRoot},
        {"a link to a folder outside, met in a walk", "tree/bad-dir",
         dir / "tree/bad-dir/linkdir: a link to " + real + "/outside/dir" + outsideRoot},
        {"a link to a folder outside, given", "tree/bad-dir/linkdir",
         dir / "tree/bad-dir/linkdir: a link to " + real + "/outside/dir" + outsideRoot},
        {"a file below a link to a folder outside", "tree/bad-dir/linkdir/y.txt",
         dir / "tree/bad-dir/linkdir/y.txt: on its way " + (dir / "tree/bad-dir/linkdir") +
             " is a link to " + real + "/outside/dir" + outsideRoot},
        {"an absolute link", "tree/bad-absolute",
         dir / "tree/bad-absolute/abs: a link to " + real + "/outside/secret.txt" + outsideRoot},
        {"a link above the root", "tree/bad-up",
         dir / "tree/bad-up/parent: a link to " + real + outsideRoot},
        // The file lies inside the root, but the walk to it leaves the root on its way.
        {"a link out of the root on the way back into it", "tree/bad-up/parent/tree/good/a.txt",
         dir / "tree/bad-up/parent/tree/good/a.txt: on its way " + (dir / "tree/bad-up/parent") +
             " is a link to " + real + outsideRoot},
        {"a link to the folder that holds it", "tree/loop",
         dir / "tree/loop/self: leads to " + real + "/tree/loop" +
             ", a folder that holds it (a loop through a link)"},
        {"a link to a folder further up", "tree/loop-below",
         dir / "tree/loop-below/x/up: leads to " + real + "/tree/loop-below" +
             ", a folder that holds it (a loop through a link)"},
        {"a loop closed by a plain folder", "tree/loop-around/around",
         dir / "tree/loop-around/around/back/around: leads to " + real +
             "/tree/loop-around/around, a folder that holds it (a loop through a link)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const Outcome outcome = collect(dir, "tree", {row.path});
        ASSERT_EQ(outcome.refusals.size(), 1u);
        EXPECT_EQ(outcome.refusals[0], row.refusal);
    }
}

TEST(AddSources, NamesThatDifferOnlyInCaseAreRefusedInPairs) {
    struct Row {
        const char* label;
        std::vector<AddSource> sources;
        std::vector<std::string> lines;
    };
    const std::string clash = ": names that differ only in case, which the archive holds as one";
    const Row rows[] = {
        {"distinct names", {{"p/a", "a"}, {"p/b", "B"}, {"p/sub/a", "sub\\a"}}, {}},
        {"the same file given twice", {{"p/a", "a"}, {"p/a", "a"}}, {}},
        {"one file's name in two cases",
         {{"p/README.TXT", "README.TXT"}, {"p/readme.txt", "readme.txt"}},
         {"p/README.TXT and p/readme.txt" + clash}},
        {"folders that differ in case",
         {{"p/Units/Foo.txt", "Units\\Foo.txt"},
          {"p/units/bar.txt", "units\\bar.txt"},
          {"p/units/foo.txt", "units\\foo.txt"}},
         {"p/Units/Foo.txt and p/units/foo.txt" + clash}},
        {"three spellings, one of them twice",
         {{"p/x", "x"}, {"p/X", "X"}, {"p/x", "x"}, {"q/X", "X"}, {"r/x", "x"}},
         {"p/x and p/X" + clash}},
        {"beyond a to z nothing is upper-cased", {{"p/\xE9", "\xE9"}, {"p/\xC9", "\xC9"}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(caseClashes(row.sources), row.lines);
    }
}

TEST(AddSources, ACaseClashInATreeIsRefusedWithBothPaths) {
    TempDir dir;
    writeText(dir / "mod/README.TXT", "1");
    writeText(dir / "mod/readme.txt", "2");
    writeText(dir / "mod/Units/Foo.txt", "3");
    writeText(dir / "mod/units/foo.txt", "4");
    const Outcome outcome = collect(dir, "mod", {"mod"});
    const std::string clash = ": names that differ only in case, which the archive holds as one";
    const std::vector<std::string> expected = {
        dir / "mod/README.TXT and " + (dir / "mod/readme.txt") + clash,
        dir / "mod/Units/Foo.txt and " + (dir / "mod/units/foo.txt") + clash,
    };
    EXPECT_EQ(outcome.refusals, expected);
}

// The filter is asked of every name before anything else is looked at: a link out of the root,
// a loop or a missing file that it leaves out is neither walked nor refused, given or met in a
// walk; a folder is left out by its own name or by a filter that takes every name below it.
TEST(AddSources, WhatTheFilterLeavesOutIsNeitherWalkedNorRefused) {
    TempDir dir;
    layOutLinks(dir);
    struct Row {
        const char* label;
        std::vector<std::string> paths;  // below `dir`, given with the root `tree`
        std::vector<std::string> names;  // left out by their own name
        std::vector<std::string> below;  // every name below these folders left out
        std::vector<std::string> taken;
    };
    const Row rows[] = {
        {"a link to a file outside",
         {"tree/bad-file", "tree/good/a.txt"},
         {"bad-file\\innocent.txt"},
         {},
         {"good\\a.txt"}},
        {"a link to a folder outside, by its name", {"tree/bad-dir"}, {"bad-dir\\linkdir"}, {}, {}},
        {"a link to a folder outside, by all below it",
         {"tree/bad-dir"},
         {},
         {"bad-dir\\linkdir"},
         {}},
        {"a folder that holds a loop",
         {"tree/loop-below", "tree/good/sub"},
         {},
         {"loop-below\\x"},
         {"good\\sub\\b.txt"}},
        {"a link out of the root given", {"tree/bad-up/parent"}, {"bad-up\\parent"}, {}, {}},
        {"a folder given",
         {"tree/bad-absolute", "tree/good/sub"},
         {},
         {"bad-absolute"},
         {"good\\sub\\b.txt"}},
        {"a folder's files one by one",
         {"tree/good"},
         {"good\\a.txt", "good\\to-a.txt"},
         {},
         {"good\\sub\\b.txt", "good\\to-sub\\b.txt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const auto among = [](const std::vector<std::string>& names, const std::string& name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        const SourceFilter filter{
            [&](const std::string& name) { return among(row.names, name); },
            [&](const std::string& folder) { return among(row.below, folder); }};
        std::vector<std::string> refusals;
        std::vector<std::string> typed;
        for (const std::string& path : row.paths) typed.push_back(dir / path);
        std::vector<std::string> taken;
        for (const AddSource& source : collectSources(dir / "tree", typed, refusals, filter)) {
            taken.push_back(source.name);
        }
        EXPECT_EQ(refusals, std::vector<std::string>{});
        EXPECT_EQ(taken, row.taken);
    }
}

// The file passed over is not taken wherever a walk meets it: under its own name, through a
// link, under another name of the same file; given by name it is taken (for the caller to
// refuse).
TEST(AddSources, TheFilePassedOverIsNotTakenWhereAWalkMeetsIt) {
    TempDir dir;
    writeText(dir / "tree/a.txt", "a");
    writeText(dir / "tree/self.mpq", "archive");
    writeText(dir / "tree/sub/other.mpq", "another archive");
    fs::create_symlink("../self.mpq", dir / "tree/sub/link.mpq");
    fs::create_hard_link(dir / "tree/self.mpq", dir / "tree/sub/hard.mpq");
    PassedOver self;
    ASSERT_TRUE(platform::pathStamp((dir / "tree/self.mpq").c_str(), &self.file));
    std::vector<std::string> refusals;
    std::vector<std::string> taken;
    for (const AddSource& source :
         collectSources(dir / "tree", {dir / "tree", dir / "tree/self.mpq"}, refusals, {}, &self)) {
        taken.push_back(source.name);
    }
    EXPECT_EQ(refusals, std::vector<std::string>{});
    EXPECT_EQ(taken, (std::vector<std::string>{"a.txt", "sub\\other.mpq", "self.mpq"}));
    EXPECT_EQ(self.paths,
              (std::vector<std::string>{dir / "tree/self.mpq", dir / "tree/sub/hard.mpq",
                                        dir / "tree/sub/link.mpq"}));
}

}  // namespace
}  // namespace quentar::archive
