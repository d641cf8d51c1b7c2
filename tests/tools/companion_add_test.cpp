// The companion's add against the tool: one add of a generated tree leaves the archive that a
// loop of quentar runs over the same files, from the root, leaves (and then the listfile), for
// every mode and thread count; its refusals change nothing; the tree reads back through
// extract --all; and its closing line counts the empty files skipped and the files excluded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/format/hash_table.h"
#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "archive/read/listfile.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/companion_runner.h"
#include "tests/tools/tool_runner.h"

namespace quentar::archive {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::companion;
using testing::Content;
using testing::makeContent;
using testing::readAll;
using testing::TempDir;
using testing::tool;
using testing::writeAll;

struct TreeFile {
    std::string path;  // below the tree's root, with slashes
    Bytes content;
};

// Text, binary, compressible and incompressible files in nested folders, one of them a
// multiple of the sector size, names in both cases (the archive upper-cases them; two that
// differ only in case are refused, see below), and a name that sorts between a folder's files
// and its subfolder's.
std::vector<TreeFile> generatedTree() {
    return {
        {"units/human/footman.txt", makeContent(Content::Compressible, 9000, 1)},
        {"units/human/Knight.TXT", makeContent(Content::Random, 300, 2)},
        {"units/human/peasant.mdx", makeContent(Content::Random, 70000, 3)},
        {"units/orc/grunt.mdx", makeContent(Content::Pattern, 4096, 4)},
        {"units/orc.txt", makeContent(Content::Compressible, 5, 5)},
        {"maps/one.w3m", makeContent(Content::Compressible, 150000, 6)},
        {"readme.txt", makeContent(Content::Compressible, 1, 7)},
    };
}

// The tree's files in the order add takes them: byte order of their stored names.
std::vector<std::string> storedOrder(const std::vector<TreeFile>& tree) {
    std::vector<std::string> names;
    for (const TreeFile& file : tree) {
        std::string name = file.path;
        for (char& c : name) c = c == '/' ? '\\' : c;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void layOut(const std::string& root, const std::vector<TreeFile>& tree) {
    for (const TreeFile& file : tree) writeAll(root + "/" + file.path, file.content);
}

struct AddCase {
    const char* label;
    const char* mode;
    bool listfile;
    const char* jobs;
};

void PrintTo(const AddCase& c, std::ostream* os) { *os << c.label; }

class AddAgainstTheTool : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddAgainstTheTool, TheSameArchiveAsOneRunPerFile) {
    const AddCase& c = GetParam();
    const std::vector<TreeFile> tree = generatedTree();
    const Bytes start = buildArchive([] {
                            ArchiveRecipe recipe;
                            recipe.hashTableEntries = 64;
                            // Replaced by the add: an old file of a name in the tree.
                            recipe.files = {fileOf("README.TXT", makeContent(Content::Random, 99, 9))};
                            return recipe;
                        }()).bytes;

    TempDir loop;
    layOut(loop / "mod", tree);
    writeAll(loop / "game.mpq", start);
    std::vector<std::string> names = storedOrder(tree);
    for (const std::string& name : names) {
        const ChildResult run = tool({"../game.mpq", name, c.mode}, loop / "mod");
        ASSERT_EQ(run.exitCode, 0) << name << ": " << run.out;
    }
    if (c.listfile) {
        // The listfile names every new file once, spelled as on disk, each line ending in CR LF.
        std::string text;
        for (const std::string& name : names) text += name + "\r\n";
        writeAll(loop / "mod/(listfile)", Bytes(text.begin(), text.end()));
        const ChildResult run = tool({"../game.mpq", "(listfile)", c.mode}, loop / "mod");
        ASSERT_EQ(run.exitCode, 0) << run.out;
    }
    const Bytes expected = readAll(loop / "game.mpq");

    TempDir batch;
    layOut(batch / "mod", tree);
    writeAll(batch / "game.mpq", start);
    std::vector<std::string> args{"add", "game.mpq", "--root", "mod", "--mode", c.mode, "--jobs", c.jobs, "mod"};
    if (!c.listfile) args.push_back("--no-listfile");
    const ChildResult run = companion(args, batch.path);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readAll(batch / "game.mpq"), expected);
    // One line per file, the listfile's included.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'),
              static_cast<long>(names.size() + (c.listfile ? 1 : 0)));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AddAgainstTheTool,
    ::testing::Values(AddCase{"mode_0_listfile", "0", true, "1"},
                      AddCase{"mode_3_no_listfile", "3", false, "4"},
                      AddCase{"mode_20_listfile_one_thread", "20", true, "1"},
                      AddCase{"mode_20_listfile_many_threads", "20", true, "8"},
                      AddCase{"mode_23_no_listfile", "23", false, "3"},
                      AddCase{"mode_23_listfile", "0x123", true, "16"}));

TEST(CompanionAdd, KeepsTheOldListfileAndAddsOnlyNewNames) {
    TempDir dir;
    writeAll(dir / "game.mpq", emptyArchive(64, 3, 0));
    writeAll(dir / "a/x.txt", Bytes{1, 2});
    writeAll(dir / "a/y.txt", Bytes{3});
    ASSERT_EQ(companion({"add", "game.mpq", "a/x.txt", "--quiet"}, dir.path).exitCode, 0);
    const ChildResult second = companion({"add", "game.mpq", "a", "--mode", "23"}, dir.path);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    Archive archive;
    ASSERT_TRUE(openArchive(readAll(dir / "game.mpq"), archive));
    Bytes listfile;
    std::string error;
    ASSERT_TRUE(extractFile(archive, "(listfile)", 0, listfile, error)) << error;
    EXPECT_EQ(std::string(listfile.begin(), listfile.end()), "a\\x.txt\r\na\\y.txt\r\n");
    Bytes y;
    ASSERT_TRUE(extractFile(archive, "a\\y.txt", 0, y, error)) << error;
    EXPECT_EQ(y, Bytes{3});
    EXPECT_TRUE(verifyArchive(archive).empty());
}

TEST(CompanionAdd, ALocaleOfItsOwnBesideTheNeutralEntry) {
    TempDir dir;
    writeAll(dir / "game.mpq", emptyArchive(64, 3, 0));
    writeAll(dir / "t.txt", Bytes{1});
    ASSERT_EQ(companion({"add", "game.mpq", "t.txt", "--no-listfile"}, dir.path).exitCode, 0);
    writeAll(dir / "t.txt", Bytes{2, 2});
    ASSERT_EQ(companion({"add", "game.mpq", "t.txt", "--locale", "409", "--mode", "3"}, dir.path).exitCode, 0);
    Archive archive;
    ASSERT_TRUE(openArchive(readAll(dir / "game.mpq"), archive));
    Bytes neutral, local;
    std::string error;
    ASSERT_TRUE(extractFile(archive, "T.TXT", 0, neutral, error)) << error;
    ASSERT_TRUE(extractFile(archive, "T.TXT", 0x409, local, error)) << error;
    EXPECT_EQ(neutral, Bytes{1});
    EXPECT_EQ(local, (Bytes{2, 2}));
}

TEST(CompanionAdd, RefusalsLeaveTheArchiveUntouched) {
    struct Row {
        const char* label;
        std::vector<std::string> args;  // behind "add game.mpq"
        const char* error;              // part of the line on standard error
        int status;
    };
    const Row rows[] = {
        {"outside the root", {"--root", "mod", "other/o.txt"}, "outside the root", 1},
        {"dot-dot out of the root",
         {"--root", "mod", "mod/sub/../../other/o.txt"},
         "outside the root",
         1},
        {"missing file", {"mod/none.txt"}, "no such file or folder", 1},
        {"one bad among good ones", {"mod/sub", "mod/none.txt"}, "no such file or folder", 1},
        {"out of hash space",
         {"--root", "mod", "mod/sub", "mod/more"},
         "out of hash space in game.mpq: its block table would hold 5 entries, one for every file "
         "stored (replaced and removed ones too, until a compaction), and a hash table of 4 "
         "entries takes at most 3. Make room with: quentar-archive compact game.mpq --entries 8\n",
         1},
        {"no files at all", {}, "usage", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TempDir dir;
        ArchiveRecipe recipe;
        recipe.hashTableEntries = 4;
        recipe.files = {fileOf("X.TXT", Bytes{1})};
        const Bytes start = buildArchive(recipe).bytes;
        writeAll(dir / "game.mpq", start);
        writeAll(dir / "mod/sub/a.txt", Bytes{1});
        writeAll(dir / "mod/sub/b.txt", Bytes{2});
        writeAll(dir / "mod/more/c.txt", Bytes{3});
        writeAll(dir / "mod/more/d.txt", Bytes{5});
        writeAll(dir / "mod/empty.txt", Bytes{});
        writeAll(dir / "other/o.txt", Bytes{4});
        std::vector<std::string> args{"add", "game.mpq"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.push_back("--no-listfile");
        const ChildResult run = companion(args, dir.path);
        EXPECT_EQ(run.exitCode, row.status) << run.err;
        EXPECT_NE(run.err.find(row.error), std::string::npos) << run.err;
        EXPECT_EQ(readAll(dir / "game.mpq"), start);
    }
}

// Links out of the root, loops and names that differ only in case refuse the whole add before
// anything is written, the line naming both ends.
TEST(CompanionAdd, LinksOutOfTheRootLoopsAndCaseClashesAreRefused) {
    struct Row {
        const char* label;
        std::vector<std::string> paths;  // behind "add game.mpq --root R" (mod for mod's)
        std::vector<std::string> error;  // each part of the line on standard error
    };
    const Row rows[] = {
        {"a link to a file outside, in a walk",
         {"mod"},
         {"mod/innocent.txt: a link to", "outside/secret.txt, outside the root"}},
        {"a link to a file outside, given",
         {"mod/innocent.txt"},
         {"mod/innocent.txt: a link to", "outside/secret.txt, outside the root"}},
        {"a link to a folder outside, given",
         {"mod/linked"},
         {"mod/linked: a link to", "outside/dir, outside the root"}},
        {"a file through a link outside",
         {"mod/linked/y.txt"},
         {"on its way", "mod/linked is a link to", "outside/dir, outside the root"}},
        {"a loop",
         {"loop"},
         {"loop/self: leads to", "a folder that holds it (a loop through a link)"}},
        {"two names in two cases",
         {"cases"},
         {"cases/README.TXT and", "cases/readme.txt: names that differ only in case"}},
        {"the same name in two paths given",
         {"cases/Units/Foo.txt", "cases/units/foo.txt"},
         {"cases/Units/Foo.txt and", "cases/units/foo.txt: names that differ only in case"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TempDir dir;
        const Bytes start = emptyArchive(64, 3, 0);
        writeAll(dir / "game.mpq", start);
        writeAll(dir / "outside/secret.txt", Bytes{'s'});
        writeAll(dir / "outside/dir/y.txt", Bytes{'y'});
        writeAll(dir / "mod/a.txt", Bytes{'a'});
        fs::create_symlink("../outside/secret.txt", dir / "mod/innocent.txt");
        fs::create_symlink("../outside/dir", dir / "mod/linked");
        writeAll(dir / "loop/a.txt", Bytes{'a'});
        fs::create_symlink(".", dir / "loop/self");
        writeAll(dir / "cases/README.TXT", Bytes{1});
        writeAll(dir / "cases/readme.txt", Bytes{2});
        writeAll(dir / "cases/Units/Foo.txt", Bytes{3});
        writeAll(dir / "cases/units/foo.txt", Bytes{4});
        std::vector<std::string> args{"add", "game.mpq", "--root", "."};
        if (row.paths[0].rfind("mod", 0) == 0) args[3] = "mod";
        args.insert(args.end(), row.paths.begin(), row.paths.end());
        const ChildResult run = companion(args, dir.path);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        for (const std::string& part : row.error) {
            EXPECT_NE(run.err.find(part), std::string::npos) << part << " in " << run.err;
        }
        EXPECT_EQ(readAll(dir / "game.mpq"), start);
    }
}

// A link inside the root is what it leads to under its own name, given or met in a walk; one
// that leads nowhere is passed over in a walk.
TEST(CompanionAdd, LinksInsideTheRootAreStoredUnderTheirOwnNames) {
    TempDir dir;
    writeAll(dir / "game.mpq", emptyArchive(64, 3, 0));
    writeAll(dir / "mod/data/a.txt", Bytes{'a'});
    writeAll(dir / "mod/data/sub/b.txt", Bytes{'b', 'b'});
    fs::create_symlink("data/a.txt", dir / "mod/to-a.txt");
    fs::create_symlink("data/sub", dir / "mod/to-sub");
    fs::create_symlink("nothing", dir / "mod/dangling");
    const ChildResult run =
        companion({"add", "game.mpq", "--root", "mod", "mod", "--quiet"}, dir.path);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Archive archive;
    ASSERT_TRUE(openArchive(readAll(dir / "game.mpq"), archive));
    const struct {
        const char* name;
        Bytes content;
    } expected[] = {
        {"data\\a.txt", {'a'}},
        {"data\\sub\\b.txt", {'b', 'b'}},
        {"to-a.txt", {'a'}},
        {"to-sub\\b.txt", {'b', 'b'}},
    };
    for (const auto& file : expected) {
        Bytes content;
        std::string error;
        EXPECT_TRUE(extractFile(archive, file.name, 0, content, error))
            << file.name << ": " << error;
        EXPECT_EQ(content, file.content) << file.name;
    }
    Bytes listfile;
    std::string error;
    ASSERT_TRUE(extractFile(archive, "(listfile)", 0, listfile, error)) << error;
    EXPECT_EQ(std::string(listfile.begin(), listfile.end()),
              "data\\a.txt\r\ndata\\sub\\b.txt\r\nto-a.txt\r\nto-sub\\b.txt\r\n");
}

TEST(CompanionAdd, TheTreeReadsBackThroughExtractAll) {
    const std::vector<TreeFile> tree = generatedTree();
    TempDir dir;
    layOut(dir / "mod", tree);
    writeAll(dir / "game.mpq", emptyArchive(64, 3, 0));
    ASSERT_EQ(companion({"add", "game.mpq", "--root", "mod", "--mode", "23", "mod"}, dir.path).exitCode, 0);
    const ChildResult run = companion({"extract", "game.mpq", "--all", "out"}, dir.path);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Every name as the tree spells it: the listfile keeps the case of the paths.
    for (const TreeFile& file : tree) {
        EXPECT_EQ(readAll(dir / ("out/" + file.path)), file.content) << file.path;
    }
}

}  // namespace
}  // namespace quentar::archive

namespace quentar::archive {
namespace {

std::string listfileOf(const std::string& path) {
    Archive archive;
    EXPECT_TRUE(openArchive(readAll(path), archive));
    Bytes content;
    std::string error;
    EXPECT_TRUE(readArchiveListfileBytes(archive, content, error)) << error;
    return std::string(content.begin(), content.end());
}

// A list of paths in a file (lines, or NUL-separated), or on standard input, goes into the same
// single update as the paths on the command line would.
TEST(CompanionAdd, TakesAListOfPathsIntoOneUpdate) {
    TempDir dir;
    writeAll(dir / "mod/a.txt", makeContent(Content::Compressible, 3000, 1));
    writeAll(dir / "mod/sub/b.bin", makeContent(Content::Random, 900, 2));
    writeAll(dir / "mod/c d.txt", makeContent(Content::Compressible, 40, 3));
    writeAll(dir / "game.mpq", emptyArchive(64, 3, 0));
    ASSERT_EQ(companion({"add", "game.mpq", "--root", "mod", "--quiet", "mod/a.txt", "mod/sub",
                         "mod/c d.txt"},
                        dir.path)
                  .exitCode,
              0);
    const Bytes expected = readAll(dir / "game.mpq");
    const std::string lines = "mod/a.txt\r\n\nmod/sub\nmod/c d.txt";
    writeAll(dir / "list.txt", Bytes(lines.begin(), lines.end()));
    const std::string nul =
        std::string("mod/a.txt") + '\0' + "mod/sub" + '\0' + '\0' + "mod/c d.txt" + '\0';
    writeAll(dir / "list0.txt", Bytes(nul.begin(), nul.end()));
    const std::vector<std::vector<std::string>> runs = {
        {QUENTAR_ARCHIVE_PATH, "add", "game.mpq", "--root", "mod", "--quiet", "--files-from",
         "list.txt"},
        {QUENTAR_ARCHIVE_PATH, "add", "game.mpq", "--root", "mod", "--quiet", "mod/a.txt",
         "--files-from", "list1.txt"},
        {QUENTAR_ARCHIVE_PATH, "add", "game.mpq", "--root", "mod", "--quiet", "--null",
         "--files-from", "list0.txt"},
        {"sh", "-c", "exec \"$0\" add game.mpq --root mod --quiet --files-from - < list.txt",
         QUENTAR_ARCHIVE_PATH},
    };
    const std::string rest = "mod/sub\nmod/c d.txt\n";
    writeAll(dir / "list1.txt", Bytes(rest.begin(), rest.end()));
    for (const std::vector<std::string>& argv : runs) {
        SCOPED_TRACE(argv.back());
        writeAll(dir / "game.mpq", emptyArchive(64, 3, 0));
        const ChildResult run = testing::runChild(argv, dir.path);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readAll(dir / "game.mpq"), expected);
    }
    EXPECT_EQ(companion({"add", "game.mpq", "--null", "mod"}, dir.path).exitCode, 2);
    EXPECT_EQ(companion({"add", "game.mpq", "--files-from", "missing.txt"}, dir.path).exitCode, 1);
}

// An empty file, met in a walk or given by name, is stored: an entry of size 0 without data,
// its block flags "exists" only whatever the mode, named in the listfile; no line skips it.
TEST(CompanionAdd, StoresAnEmptyFileAsAnEntryWithoutData) {
    for (const char* mode : {"0", "3", "23", "10", "2"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        writeAll(dir / "mod/a.txt", Bytes{1});
        writeAll(dir / "mod/units/.gitkeep", Bytes{});
        writeAll(dir / "mod/blank.txt", Bytes{});
        writeAll(dir / "game.mpq", emptyArchive(64, 3, 0));
        const ChildResult run = companion({"add", "game.mpq", "--root", "mod", "--mode", mode,
                                           "mod/units", "mod/a.txt", "mod/blank.txt"},
                                          dir.path);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(listfileOf(dir / "game.mpq"), "units\\.gitkeep\r\na.txt\r\nblank.txt\r\n");
        Archive archive;
        ASSERT_TRUE(openArchive(readAll(dir / "game.mpq"), archive));
        for (const char* name : {"UNITS\\.GITKEEP", "BLANK.TXT"}) {
            SCOPED_TRACE(name);
            const std::int32_t slot =
                findHashEntry(name, 0, archive.hashTable.data(),
                              static_cast<std::uint32_t>(archive.hashTable.size()));
            ASSERT_GE(slot, 0);
            const BlockEntry& block =
                archive.blockTable[archive.hashTable[static_cast<std::size_t>(slot)].blockIndex];
            EXPECT_EQ(block.flags, BLOCK_EXISTS);
            EXPECT_EQ(block.fileSize, 0u);
            EXPECT_EQ(block.compressedSize, 0u);
            Bytes content{9};
            std::string error;
            ASSERT_TRUE(extractFile(archive, name, 0, content, error)) << error;
            EXPECT_EQ(content, Bytes{});
        }
        EXPECT_EQ(verifyArchive(archive), std::vector<std::string>{});
    }
}

// What --exclude leaves out is counted in the closing line; an empty file is stored, not counted.
TEST(CompanionAdd, CountsTheExcludedFilesInTheClosingLine) {
    struct Row {
        const char* label;
        bool emptyFile;
        const char* closing;
    };
    const Row rows[] = {
        {"excluded only", false, "quentar-archive: 2 files excluded\n"},
        {"and an empty file", true, "quentar-archive: 2 files excluded\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TempDir dir;
        writeAll(dir / "mod/a.txt", Bytes{1});
        writeAll(dir / "mod/b.tmp", Bytes{2});
        writeAll(dir / "mod/sub/c.TMP", Bytes{3});
        if (row.emptyFile) writeAll(dir / "mod/units/.gitkeep", Bytes{});
        writeAll(dir / "game.mpq", emptyArchive(64, 3, 0));
        const ChildResult run = companion(
            {"add", "game.mpq", "--root", "mod", "mod", "--exclude", "*.tmp", "--quiet"}, dir.path);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::size_t last = run.err.rfind('\n', run.err.size() - 2);
        EXPECT_EQ(run.err.substr(last == std::string::npos ? 0 : last + 1), row.closing) << run.err;
        EXPECT_EQ(listfileOf(dir / "game.mpq"),
                  row.emptyFile ? "a.txt\r\nunits\\.gitkeep\r\n" : "a.txt\r\n");
    }
}

// A name the listfile could not read back is refused where it would be added, and so is the
// listfile's own; without the listfile the archive holds them as the tool would.
TEST(CompanionAdd, RefusesNamesTheListfileCannotCarry) {
    for (const char* name : {"a;b.txt", "(listfile)", "(LISTFILE)"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        writeAll(dir / ("mod/" + std::string(name)), Bytes{7});
        writeAll(dir / "mod/ok.txt", Bytes{8});
        const Bytes start = emptyArchive(64, 3, 0);
        writeAll(dir / "game.mpq", start);
        const ChildResult run = companion({"add", "game.mpq", "--root", "mod", "mod"}, dir.path);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
        EXPECT_EQ(readAll(dir / "game.mpq"), start);
    }
    TempDir dir;
    writeAll(dir / "mod/a;b.txt", Bytes{7});
    writeAll(dir / "game.mpq", emptyArchive(64, 3, 0));
    ASSERT_EQ(
        companion({"add", "game.mpq", "--root", "mod", "--no-listfile", "mod"}, dir.path).exitCode,
        0);
    Archive archive;
    ASSERT_TRUE(openArchive(readAll(dir / "game.mpq"), archive));
    EXPECT_GE(findFileSlot(archive, "a;b.txt", 0), 0);
}

// The listfile add stores names what the archive holds: names of nothing and copies of a name
// go, the names kept in their order, the new ones behind them as spelled on disk.
TEST(CompanionAdd, LeavesTheListfileExact) {
    TempDir dir;
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 64;
    recipe.files = {
        fileOf("A.TXT", Bytes{1}), fileOf("B.TXT", Bytes{2}),
        fileOf("(listfile)", listfileBytes({"b.txt", "GONE.TXT", "A.TXT", "B.TXT", "(listfile)"}))};
    writeAll(dir / "game.mpq", buildArchive(recipe).bytes);
    writeAll(dir / "mod/New.txt", Bytes{3});
    writeAll(dir / "mod/a.txt", Bytes{4});
    ASSERT_EQ(companion({"add", "game.mpq", "--root", "mod", "mod", "--quiet"}, dir.path).exitCode,
              0);
    EXPECT_EQ(listfileOf(dir / "game.mpq"), "b.txt\r\na.txt\r\nNew.txt\r\n");
}

// A listfile beyond what the commands read is refused before anything is written.
TEST(CompanionAdd, RefusesAListfileTheCommandsCouldNotRead) {
    TempDir dir;
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 64;
    std::vector<std::string> names;
    // Sixteen long names: their listfile just below 64 MiB.
    for (char c = 'a'; c < 'a' + 16; ++c) {
        names.push_back(std::string(4194000, c));
        recipe.files.push_back(fileOf(names.back(), Bytes{1}));
    }
    recipe.files.push_back(fileOf("(listfile)", listfileBytes(names)));
    const Bytes start = buildArchive(recipe).bytes;
    writeAll(dir / "game.mpq", start);
    for (int i = 0; i < 30; ++i) {
        writeAll(dir / ("mod/" + std::string(200, 'x') + std::to_string(i)), Bytes{1});
    }
    const ChildResult run = companion({"add", "game.mpq", "--root", "mod", "mod"}, dir.path);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("game.mpq: its listfile would take 67110142 bytes, more than the "
                           "67108864 that the commands read; nothing was written"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readAll(dir / "game.mpq"), start);
}

}  // namespace
}  // namespace quentar::archive
