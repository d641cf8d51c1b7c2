// The companion's sync: a tree synced, changed in every way (files changed, gone, new, moved,
// spelled in another case, empty), synced again, matches file for file through extract --all,
// and the listfile names exactly its files as the tree spells them; an unchanged tree writes
// nothing; rules and excludes give the modes asked; the archive is written anew when the update
// would leave much dead space (unreached blocks, room no block holds) or its tables cannot hold it,
// made whole when it is missing; entries without a known name are kept and counted; refusals write
// nothing. A name changed only in case keeps its block and is named; a hard-linked archive is
// updated in place where that fits, else refused; the files --exclude leaves out are counted, and
// named by a dry run, a folder it leaves out whole once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/format/storage_mode.h"
#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "archive/read/listfile.h"
#include "platform/replacement_file.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/companion_runner.h"

namespace quentar::testing {
namespace {

namespace fs = std::filesystem;
using archive::Bytes;

// A tree by path (with slashes, as below its root) and content.
using Tree = std::map<std::string, Bytes>;

// Only the separators change: units/orc/grunt.mdx becomes units\orc\grunt.mdx. The letters keep
// their case, because the listfile and the output lines are compared with the spelling of the
// tree.
std::string archiveName(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

archive::Archive opened(const std::string& path) {
    archive::Archive archive;
    // An ASSERT cannot be used in a function that returns a value, so a failed open is recorded
    // here with its path and the caller goes on with whatever openArchive left in the archive.
    EXPECT_TRUE(archive::openArchive(readAll(path), archive)) << path;
    return archive;
}

// The archive in `dir` holds exactly `tree` (its empty files too), read back byte for byte under
// the tree's own spelling by extract --all, and its listfile names each of them once and
// nothing else.
void expectHolds(const TempDir& dir, const std::string& name, const Tree& tree) {
    const archive::Archive archive = opened(dir / name);
    EXPECT_EQ(archive::verifyArchive(archive), std::vector<std::string>{});
    fs::remove_all(dir / "out");
    const ChildResult extracted = companion({"extract", name, "--all", "out"}, dir);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    const Tree& expected = tree;
    EXPECT_EQ(expected.empty() ? Tree{} : filesBelow(dir / "out"), expected);
    Bytes listfile;
    std::string error;
    if (expected.empty()) {
        EXPECT_LT(archive::findFileSlot(archive, archive::LISTFILE_NAME, 0), 0);
        return;
    }
    ASSERT_TRUE(archive::readArchiveListfileBytes(archive, listfile, error)) << error;
    std::vector<std::string> lines = archive::parseListfile(listfile);
    std::vector<std::string> names;
    for (const auto& file : expected) names.push_back(archiveName(file.first));
    std::sort(lines.begin(), lines.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(lines, names);
    // One CR LF line each, nothing else.
    std::size_t length = 0;
    for (const std::string& line : lines) length += line.size() + 2;
    EXPECT_EQ(listfile.size(), length);
}

// The closing line of a run: the last line of its output.
std::string closingLine(const std::string& out) {
    // Newlines at the end are passed over first. For "a\nb\n" the last other character is at 2 and
    // the newline before it at 1, so the result is one character from 2, "b". Output of newlines
    // alone, or none, gives an empty text.
    const std::size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    // No newline found means the output is a single line, which then starts at 0; both
    // conditionals below handle that case, as npos must not enter the arithmetic.
    const std::size_t start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1,
                      end + 1 - (start == std::string::npos ? 0 : start + 1));
}

bool hasLine(const std::string& out, const std::string& line) {
    // The newline put in front lets the first line of the output match like the others. Both ends
    // are compared, so a longer line that merely contains the text does not count, nor does a last
    // line without its newline.
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// Where each file's data lies: what must not move when a file is left as it is.
std::map<std::string, archive::BlockEntry> blocksOf(const archive::Archive& archive,
                                                    const Tree& tree) {
    // The keys are the tree's paths with slashes, so maps taken before and after a sync can be
    // compared by path. Only entries of locale 0 are looked up.
    std::map<std::string, archive::BlockEntry> blocks;
    for (const auto& [path, content] : tree) {
        const std::int64_t slot = archive::findFileSlot(archive, archiveName(path).c_str(), 0);
        // Empty files and files not in the archive are left out of the map without a failure, so a
        // caller has to check that a key is there before it uses at().
        if (slot < 0) continue;
        // A slot does not hold the data's position itself: it names a block by index, and the
        // block table entry has the position, sizes and flags.
        blocks[path] =
            archive.blockTable[archive.hashTable[static_cast<std::size_t>(slot)].blockIndex];
    }
    return blocks;
}

std::uint32_t flagsOf(const archive::Archive& archive, const std::string& name,
                      std::uint32_t locale = 0) {
    const std::int64_t slot = archive::findFileSlot(archive, name.c_str(), locale);
    // A name not found gives 0 and no failure of its own; the caller's comparison then fails,
    // provided the flags it expects are not 0.
    if (slot < 0) return 0;
    return archive.blockTable[archive.hashTable[static_cast<std::size_t>(slot)].blockIndex].flags;
}

// The expected flags come from the archive library's own decoding, so the tests check which mode a
// file was given, not which flags belong to a mode. Modes with equal flags could not be told apart
// this way.
std::uint32_t flagsOfMode(std::uint32_t mode) {
    return archive::decodeMode(mode).blockFlags;
}

// Ten files that can be stored and one empty one, which is where the counts in the closing lines
// come from. The sizes go down to 1, 2 and 3 bytes, and some folder and file names have capitals,
// so that spelling can be checked.
Tree firstTree() {
    using enum Content;
    return {
        {"units/human/Footman.txt", makeContent(Compressible, 9000, 1)},
        {"units/human/peasant.mdx", makeContent(Random, 200000, 2)},
        {"units/orc/grunt.mdx", makeContent(Pattern, 4096, 3)},
        {"Maps/one.w3m", makeContent(Compressible, 30000, 4)},
        {"sounds/horn.gz", makeContent(Random, 3000, 5)},
        {"art/icon.png", makeContent(Random, 2000, 6)},
        {"tiny/a.txt", makeContent(Compressible, 1, 7)},
        {"tiny/bb.txt", makeContent(Compressible, 2, 8)},
        {"tiny/ccc.txt", makeContent(Random, 3, 9)},
        {"readme.txt", makeContent(Compressible, 5, 10)},
        {"units/.gitkeep", {}},
    };
}

// Each sync of the same archive has to get the same rules: a file whose mode changes is stored
// again, and the tests that expect files to be kept would count it as replaced.
const std::vector<std::string> kRules = {"--mode", "23", "--rule", "*.gz=0", "--rule", "*.png=0"};

// The source folder is always mod and both paths are relative, since the child runs in the test's
// directory; that is why the messages name plain game.mpq.
ChildResult sync(const TempDir& dir, const std::string& archive,
                 const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"sync", archive, "mod"};
    args.insert(args.end(), more.begin(), more.end());
    return companion(args, dir);
}

TEST(Sync, ATreeChangedInEveryWayMatchesFileForFile) {
    TempDir dir;
    Tree tree = firstTree();
    layOutTree(dir / "mod", tree);
    ChildResult run = sync(dir, "game.mpq", kRules);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("empty"), std::string::npos) << run.err;
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 11 added, 0 replaced, 0 removed, 0 kept; made with 1024 hash "
              "entries");
    expectHolds(dir, "game.mpq", tree);
    const std::map<std::string, archive::BlockEntry> placed =
        blocksOf(opened(dir / "game.mpq"), tree);

    // Changed bytes at the same size, a changed size, a file gone, a new one, one moved to
    // another folder, one spelled in another case, a new empty one.
    tree["units/human/Footman.txt"] = makeContent(Content::Compressible, 9000, 11);
    tree["units/orc/grunt.mdx"] = makeContent(Content::Pattern, 5000, 12);
    tree.erase("readme.txt");
    tree["units/undead/ghoul.mdx"] = makeContent(Content::Random, 1200, 13);
    tree["maps/two.w3m"] = tree["Maps/one.w3m"];
    tree.erase("Maps/one.w3m");
    tree["tiny/A.txt"] = tree["tiny/a.txt"];
    tree.erase("tiny/a.txt");
    tree["units/undead/.keep"] = {};
    layOutTree(dir / "mod", tree);
    run = sync(dir, "game.mpq", kRules);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* line :
         {"replaced units\\human\\Footman.txt", "replaced units\\orc\\grunt.mdx",
          "removed readme.txt", "removed Maps\\one.w3m", "added units\\undead\\ghoul.mdx",
          "added maps\\two.w3m", "added units\\undead\\.keep"}) {
        EXPECT_TRUE(hasLine(run.out, line)) << line << " in\n" << run.out;
    }
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 3 added, 2 replaced, 2 removed, 7 kept; updated in place");
    expectHolds(dir, "game.mpq", tree);
    // What was left as it was did not move: no new data for it.
    const std::map<std::string, archive::BlockEntry> now = blocksOf(opened(dir / "game.mpq"), tree);
    for (const char* path : {"units/human/peasant.mdx", "sounds/horn.gz", "art/icon.png",
                             "tiny/bb.txt", "tiny/ccc.txt", "units/.gitkeep"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(now.count(path), 1u);
        EXPECT_EQ(now.at(path).filePos, placed.at(path).filePos);
        EXPECT_EQ(now.at(path).compressedSize, placed.at(path).compressedSize);
    }
    EXPECT_EQ(now.at("tiny/A.txt").filePos, placed.at("tiny/a.txt").filePos);

    run = sync(dir, "game.mpq", kRules);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 0 added, 0 replaced, 0 removed, 12 kept; nothing to write");
}

TEST(Sync, AnUnchangedTreeWritesNothing) {
    TempDir dir;
    layOutTree(dir / "mod", firstTree());
    ASSERT_EQ(sync(dir, "game.mpq", kRules).exitCode, 0);
    // A time long past, so that any write would show.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(dir / "game.mpq", past);
    const Bytes before = readAll(dir / "game.mpq");
    for (const std::vector<std::string>& more :
         {kRules, std::vector<std::string>{"--mode", "23", "--rule", "*.gz=0", "--rule", "*.png=0",
                                           "--dry-run"}}) {
        const ChildResult run = sync(dir, "game.mpq", more);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(closingLine(run.out).find("0 added, 0 replaced, 0 removed, 11 kept"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(closingLine(run.out).find("; nothing to write"), std::string::npos) << run.out;
        EXPECT_EQ(readAll(dir / "game.mpq"), before);
        EXPECT_EQ(fs::last_write_time(dir / "game.mpq"), past);
    }
}

TEST(Sync, RulesAndExcludesGiveTheModesAsked) {
    using enum Content;
    const Tree tree = {
        {"a.gz", makeContent(Random, 900, 1)},
        {"b.png", makeContent(Random, 800, 2)},
        {"c.txt", makeContent(Compressible, 5000, 3)},
        {"data/d.gz", makeContent(Random, 700, 4)},
        {"skip.tmp", makeContent(Compressible, 10, 5)},
        {"sub/skip2.TMP", makeContent(Random, 20, 6)},
        {"sub/e.Txt", makeContent(Compressible, 3000, 7)},
    };
    const std::vector<std::string> rules = {"--mode", "23",     "--rule",  "data/*=20", "--rule",
                                            "*.gz=0", "--rule", "*.PNG=3", "--exclude", "*.tmp"};
    TempDir dir;
    layOutTree(dir / "mod", tree);
    // sync and add take the same rules.
    ASSERT_EQ(sync(dir, "synced.mpq", rules).exitCode, 0);
    ASSERT_EQ(companion({"new", "added.mpq"}, dir).exitCode, 0);
    std::vector<std::string> add{"add", "added.mpq", "--root", "mod", "mod", "--quiet"};
    add.insert(add.end(), rules.begin(), rules.end());
    const ChildResult added = companion(add, dir);
    ASSERT_EQ(added.exitCode, 0) << added.err;
    for (const char* name : {"synced.mpq", "added.mpq"}) {
        SCOPED_TRACE(name);
        const archive::Archive archive = opened(dir / name);
        EXPECT_EQ(flagsOf(archive, "a.gz"), flagsOfMode(0));
        EXPECT_EQ(flagsOf(archive, "b.png"), flagsOfMode(3));
        EXPECT_EQ(flagsOf(archive, "c.txt"), flagsOfMode(0x23));
        EXPECT_EQ(flagsOf(archive, "sub\\e.Txt"), flagsOfMode(0x23));
        EXPECT_EQ(flagsOf(archive, "data\\d.gz"), flagsOfMode(0x20));  // the first rule wins
        EXPECT_LT(archive::findFileSlot(archive, "skip.tmp", 0), 0);
        EXPECT_LT(archive::findFileSlot(archive, "sub\\skip2.TMP", 0), 0);
    }
    Tree kept = tree;
    kept.erase("skip.tmp");
    kept.erase("sub/skip2.TMP");
    expectHolds(dir, "synced.mpq", kept);

    // Another mode for a file is another stored form: it is stored again, the rest kept.
    std::vector<std::string> changed = rules;
    changed[3] = "data/*=21";
    const ChildResult again = sync(dir, "synced.mpq", changed);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out.substr(0, again.out.find('\n')), "replaced data\\d.gz");
    EXPECT_NE(closingLine(again.out).find("0 added, 1 replaced, 0 removed, 4 kept"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(flagsOf(opened(dir / "synced.mpq"), "data\\d.gz"), flagsOfMode(0x21));

    for (const char* rule : {"x.gz", "=23", "*.gz=zz", "*.gz="}) {
        SCOPED_TRACE(rule);
        const ChildResult wrong = sync(dir, "synced.mpq", {"--rule", rule});
        EXPECT_EQ(wrong.exitCode, 2);
        EXPECT_NE(wrong.err.find("--rule"), std::string::npos) << wrong.err;
    }
}

TEST(Sync, DryRunTellsAndChangesNothing) {
    TempDir dir;
    Tree tree = firstTree();
    layOutTree(dir / "mod", tree);
    ChildResult run = sync(dir, "game.mpq", {"--dry-run", "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "would sync game.mpq: 11 added, 0 replaced, 0 removed, 0 kept; would make it with "
              "1024 hash entries\n");
    EXPECT_FALSE(fs::exists(dir / "game.mpq"));
    ASSERT_EQ(sync(dir, "game.mpq").exitCode, 0);
    const Bytes before = readAll(dir / "game.mpq");
    tree["new.txt"] = makeContent(Content::Compressible, 100, 20);
    tree["readme.txt"] = makeContent(Content::Compressible, 6, 21);
    tree.erase("art/icon.png");
    layOutTree(dir / "mod", tree);
    run = sync(dir, "game.mpq", {"--dry-run"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "would remove art\\icon.png\n"
              "would add new.txt\n"
              "would replace readme.txt\n"
              "would keep Maps\\one.w3m\n"
              "would keep sounds\\horn.gz\n"
              "would keep tiny\\a.txt\n"
              "would keep tiny\\bb.txt\n"
              "would keep tiny\\ccc.txt\n"
              "would keep units\\.gitkeep\n"
              "would keep units\\human\\Footman.txt\n"
              "would keep units\\human\\peasant.mdx\n"
              "would keep units\\orc\\grunt.mdx\n"
              "would sync game.mpq: 1 added, 1 replaced, 1 removed, 9 kept; would update it in "
              "place\n");
    EXPECT_EQ(readAll(dir / "game.mpq"), before);
}

TEST(Sync, WritesTheArchiveAnewWhenMuchWouldBeDead) {
    TempDir dir;
    Tree tree = {{"big.bin", makeContent(Content::Random, 100000, 1)},
                 {"small.txt", makeContent(Content::Compressible, 3000, 2)},
                 {"keep/other.bin", makeContent(Content::Random, 20000, 3)}};
    layOutTree(dir / "mod", tree);
    ASSERT_EQ(sync(dir, "game.mpq").exitCode, 0);
    tree["big.bin"] = makeContent(Content::Random, 100000, 4);
    layOutTree(dir / "mod", tree);
    const ChildResult run = sync(dir, "game.mpq");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 0 added, 1 replaced, 0 removed, 2 kept; written anew (more than a "
              "quarter of its data would be unreached) with 1024 hash entries");
    expectHolds(dir, "game.mpq", tree);
    EXPECT_FALSE(fs::exists(dir / platform::temporaryBeside("game.mpq")));
    // Nothing unreached is left: as long as the archive a fresh sync makes of the tree.
    const archive::Archive archive = opened(dir / "game.mpq");
    for (const bool reached : archive::reachedBlocks(archive)) EXPECT_TRUE(reached);
    ASSERT_EQ(sync(dir, "fresh.mpq").exitCode, 0);
    EXPECT_EQ(readAll(dir / "game.mpq").size(), readAll(dir / "fresh.mpq").size());
}

// Room that no block holds is dead space too: here what the tool's update of an archive that an
// interrupted update left leaves ahead of its data (it writes where the hash table begins).
TEST(Sync, CountsRoomNoBlockHoldsAsDead) {
    TempDir dir;
    const Tree tree = {{"big.bin", makeContent(Content::Random, 60000, 1)},
                       {"small.txt", makeContent(Content::Compressible, 3000, 2)}};
    layOutTree(dir / "mod", tree);
    ASSERT_EQ(sync(dir, "game.mpq").exitCode, 0);
    writeAll(dir / "game.mpq", archive::interruptedArchive(readAll(dir / "game.mpq"), 40000));
    writeAll(dir / "small.txt", makeContent(Content::Random, 2000, 3));
    const ChildResult tool = runChild({QUENTAR_TOOL_PATH, "game.mpq", "small.txt", "0"}, dir.path);
    ASSERT_EQ(tool.exitCode, 0) << tool.out;
    const ChildResult run = sync(dir, "game.mpq");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 0 added, 1 replaced, 0 removed, 1 kept; written anew (more than a "
              "quarter of its data would be unreached) with 1024 hash entries");
    expectHolds(dir, "game.mpq", tree);
    ASSERT_EQ(sync(dir, "fresh.mpq").exitCode, 0);
    EXPECT_EQ(readAll(dir / "game.mpq").size(), readAll(dir / "fresh.mpq").size());
}

TEST(Sync, GrowsATableThatCannotHoldTheTree) {
    TempDir dir;
    Tree tree;
    for (std::uint32_t i = 0; i < 30; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        name += ".txt";
        tree[name] = makeContent(Content::Compressible, 100 + i, i);
    }
    layOutTree(dir / "mod", tree);
    ASSERT_EQ(companion({"new", "game.mpq", "--entries", "16"}, dir).exitCode, 0);
    const ChildResult run = sync(dir, "game.mpq", {"--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 30 added, 0 replaced, 0 removed, 0 kept; written anew (its tables "
              "cannot hold the update) with 64 hash entries");
    expectHolds(dir, "game.mpq", tree);
    // --entries gives the size of a table made anew.
    tree["f0.txt"] = makeContent(Content::Random, 5000, 99);
    layOutTree(dir / "mod", tree);
    ASSERT_EQ(companion({"new", "small.mpq", "--entries", "16"}, dir).exitCode, 0);
    ASSERT_EQ(sync(dir, "small.mpq", {"--entries", "256"}).exitCode, 0);
    EXPECT_EQ(opened(dir / "small.mpq").header.hashTableEntries, 256u);
}

TEST(Sync, MakesAMissingArchiveWithATableForTheTree) {
    TempDir dir;
    Tree tree;
    for (int i = 0; i < 600; ++i) {
        std::string name = "d";
        name += std::to_string(i % 7);
        name += "/f";
        name += std::to_string(i);
        tree[name] = {1};
    }
    layOutTree(dir / "mod", tree);
    ASSERT_EQ(sync(dir, "game.mpq", {"--quiet"}).exitCode, 0);
    // Twice the files and their listfile.
    EXPECT_EQ(opened(dir / "game.mpq").header.hashTableEntries, 2048u);
    expectHolds(dir, "game.mpq", tree);
    ASSERT_EQ(sync(dir, "other.mpq", {"--quiet", "--entries", "4096"}).exitCode, 0);
    EXPECT_EQ(opened(dir / "other.mpq").header.hashTableEntries, 4096u);
}

TEST(Sync, EntriesWithoutAKnownNameAreKeptAndCounted) {
    TempDir dir;
    archive::ArchiveRecipe recipe;
    recipe.hashTableEntries = 64;
    recipe.files = {archive::fileOf("A.TXT", makeContent(Content::Random, 100, 1)),
                    archive::fileOf("GHOST.BIN", makeContent(Content::Random, 200, 2)),
                    archive::fileOf("(listfile)", archive::listfileBytes({"A.TXT"}))};
    writeAll(dir / "game.mpq", archive::buildArchive(recipe).bytes);
    layOutTree(dir / "mod", {{"a.txt", makeContent(Content::Random, 100, 1)}});
    ChildResult run = sync(dir, "game.mpq");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(hasLine(run.out,
                        "1 entry without a known name kept: no listfile names it, so no "
                        "file can be matched to it (give --listfile)"))
        << run.out;
    // a.txt is the same file: only the listfile's spelling of it changes.
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 0 added, 0 replaced, 0 removed, 1 kept; updated in place");
    archive::Archive archive = opened(dir / "game.mpq");
    EXPECT_GE(archive::findFileSlot(archive, "GHOST.BIN", 0), 0);
    Bytes listfile;
    std::string error;
    ASSERT_TRUE(archive::readArchiveListfileBytes(archive, listfile, error));
    EXPECT_EQ(std::string(listfile.begin(), listfile.end()), "a.txt\r\n");

    // Named by a listfile given, it is matched to no file of the tree: it goes.
    writeAll(dir / "names.txt", archive::listfileBytes({"ghost.bin"}));
    run = sync(dir, "game.mpq", {"--listfile", "names.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(hasLine(run.out, "removed ghost.bin")) << run.out;
    archive = opened(dir / "game.mpq");
    EXPECT_LT(archive::findFileSlot(archive, "GHOST.BIN", 0), 0);
    expectHolds(dir, "game.mpq", {{"a.txt", makeContent(Content::Random, 100, 1)}});
}

// A table can only grow when every name is known: with an entry no listfile names, a sync that
// would fill the table more than three quarters is done in place where that fits, and says so.
TEST(Sync, WithoutEveryNameTheTableCannotGrowAndTheUpdateGoesInPlace) {
    TempDir dir;
    archive::ArchiveRecipe recipe;
    recipe.hashTableEntries = 16;
    recipe.files = {archive::fileOf("GHOST.BIN", makeContent(Content::Random, 200, 1))};
    writeAll(dir / "game.mpq", archive::buildArchive(recipe).bytes);
    Tree tree;
    for (std::uint32_t i = 0; i < 11; ++i) {
        std::string name = "a";
        name += std::to_string(i);
        tree[name] = makeContent(Content::Compressible, 50 + i, i);
    }
    layOutTree(dir / "mod", tree);
    const ChildResult run = sync(dir, "game.mpq", {"--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(hasLine(run.out,
                        "game.mpq is updated in place: it cannot be written anew (1 used slots "
                        "have no known name, and only names let entries move to a table of "
                        "another size: give a listfile)"))
        << run.out;
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 11 added, 0 replaced, 0 removed, 0 kept; updated in place");
    const archive::Archive archive = opened(dir / "game.mpq");
    EXPECT_EQ(archive.header.hashTableEntries, 16u);
    EXPECT_GE(archive::findFileSlot(archive, "GHOST.BIN", 0), 0);
    expectHolds(dir, "game.mpq", tree);
}

TEST(Sync, ALocaleOfItsOwnLeavesTheOthersAlone) {
    TempDir dir;
    layOutTree(dir / "mod", {{"text.txt", makeContent(Content::Compressible, 500, 1)},
                             {"only.txt", makeContent(Content::Compressible, 400, 2)}});
    ASSERT_EQ(sync(dir, "game.mpq").exitCode, 0);
    layOutTree(dir / "mod", {{"text.txt", makeContent(Content::Compressible, 600, 3)}});
    const ChildResult run = sync(dir, "game.mpq", {"--locale", "409"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 1 added, 0 replaced, 0 removed, 0 kept; updated in place");
    const archive::Archive archive = opened(dir / "game.mpq");
    Bytes out;
    std::string error;
    ASSERT_TRUE(archive::extractFile(archive, "text.txt", 0x409, out, error)) << error;
    EXPECT_EQ(out, makeContent(Content::Compressible, 600, 3));
    ASSERT_TRUE(archive::extractFile(archive, "text.txt", 0, out, error)) << error;
    EXPECT_EQ(out, makeContent(Content::Compressible, 500, 1));
    EXPECT_GE(archive::findFileSlot(archive, "only.txt", 0), 0);
    Bytes listfile;
    ASSERT_TRUE(archive::readArchiveListfileBytes(archive, listfile, error));
    EXPECT_EQ(std::string(listfile.begin(), listfile.end()), "only.txt\r\ntext.txt\r\n");
}

// A file of a few bytes synced (added, left alone, replaced) and added beside it, in archives
// whose header gives sectors of 512 MiB to 2 GiB, each run under an address-space limit of
// 256 MiB: what the commands hold follows the files, not the sector size. The limit counts every
// allocation and mapping, touched or not; a run that needs more fails its allocation.
TEST(Sync, MemoryFollowsTheFilesNotTheSectorSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
#endif
    ChildSetup limited;
    limited.addressSpaceLimit = 256u << 20;
    for (const char* shift : {"20", "21", "22"}) {
        for (const char* mode : {"0", "23"}) {
            SCOPED_TRACE(std::string("sector shift ") + shift + ", mode " + mode);
            TempDir dir;
            ASSERT_EQ(companion({"new", "game.mpq", "--sector-shift", shift}, dir).exitCode, 0);
            Tree tree{{"a.txt", textBytes("hello\n")}};
            layOutTree(dir / "mod", tree);
            const std::vector<std::string> args{"sync", "game.mpq", "mod", "--mode",
                                                mode,   "--jobs",   "4"};
            const char* const outcomes[] = {"1 added, 0 replaced, 0 removed, 0 kept",
                                            "0 added, 0 replaced, 0 removed, 1 kept",
                                            "0 added, 1 replaced, 0 removed, 0 kept"};
            for (std::size_t step = 0; step < 3; ++step) {
                const std::string outcome = outcomes[step];
                // The same size, another byte: compared, then stored again.
                if (step == 2) {
                    tree["a.txt"] = textBytes("hellO\n");
                    layOutTree(dir / "mod", tree);
                }
                const ChildResult run = companion(args, dir, limited);
                ASSERT_TRUE(run.exited) << outcome << ": signal " << run.signal << " " << run.err;
                EXPECT_EQ(run.exitCode, 0) << outcome << ": " << run.err;
                EXPECT_EQ(closingLine(run.out).rfind("synced game.mpq: " + outcome, 0), 0u)
                    << run.out;
            }
            tree["b.txt"] = textBytes("world\n");
            layOutTree(dir / "mod", tree);
            const ChildResult added = companion(
                {"add", "game.mpq", "--mode", mode, "--jobs", "4", "--root", "mod", "mod/b.txt"},
                dir, limited);
            ASSERT_TRUE(added.exited) << "add: signal " << added.signal << " " << added.err;
            EXPECT_EQ(added.exitCode, 0) << added.err;
            expectHolds(dir, "game.mpq", tree);
        }
    }
}

TEST(Sync, RefusalsWriteNothing) {
    struct Row {
        const char* label;
        Tree tree;
        std::vector<std::string> args;  // the whole command line; empty: sync game.mpq mod
        const char* error;
        int status;
    };
    const Bytes one{1};
    const Row rows[] = {
        {"names that differ only in case",
         {{"Units/Foo.txt", one}, {"units/foo.txt", one}},
         {},
         "names that differ only in case",
         1},
        {"a name the listfile cannot carry",
         {{"a;b.txt", one}},
         {},
         "the listfile cannot carry",
         1},
        {"the listfile's own name",
         {{"(listfile)", one}},
         {},
         "the name of the archive's own listfile",
         1},
        {"no such folder", {}, {"sync", "game.mpq", "missing"}, "missing: no such folder", 1},
        {"one word only", {}, {"sync", "game.mpq"}, "sync takes an archive and a folder", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TempDir dir;
        layOutTree(dir / "mod", {{"x.txt", one}});
        ASSERT_EQ(sync(dir, "game.mpq").exitCode, 0);
        const Bytes before = readAll(dir / "game.mpq");
        layOutTree(dir / "mod", row.tree);
        const ChildResult run = row.args.empty() ? sync(dir, "game.mpq") : companion(row.args, dir);
        EXPECT_EQ(run.exitCode, row.status) << run.err;
        EXPECT_NE(run.err.find(row.error), std::string::npos) << run.err;
        EXPECT_EQ(readAll(dir / "game.mpq"), before);
    }
    // A link out of the root, and a missing archive is not made when anything is refused.
    TempDir dir;
    layOutTree(dir / "mod", {{"x.txt", one}});
    writeAll(dir / "secret.txt", one);
    fs::create_symlink("../secret.txt", dir / "mod/innocent.txt");
    const ChildResult run = sync(dir, "game.mpq");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("outside the root"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "game.mpq"));
}

// A folder that goes while the walk is under way, or whose entries cannot be looked at, is
// no folder that holds nothing: the run is refused, naming it, and the archive stays as it was
// (a dry run said it would remove the folder's files).
TEST(Sync, AFolderThatChangesUnderTheWalkIsRefused) {
    const Tree tree = {{"a.txt", makeContent(Content::Compressible, 300, 1)},
                       {"sub/b.txt", makeContent(Content::Random, 200, 2)},
                       {"sub/deeper/c.txt", makeContent(Content::Random, 100, 3)}};
    const std::vector<std::vector<std::string>> runs = {
        {"sync", "game.mpq", "mod", "--dry-run"},
        {"sync", "game.mpq", "mod"},
        {"add", "game.mpq", "--root", "mod", "mod"},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args[0] + " " + args.back());
        TempDir dir;
        layOutTree(dir / "mod", tree);
        ASSERT_EQ(sync(dir, "game.mpq").exitCode, 0);
        const Bytes before = readAll(dir / "game.mpq");
        // The fault-injecting build stops itself once the tree's folder is listed, and the
        // folder sub goes before the walk comes to it.
        std::vector<std::string> argv{"env", "QUENTAR_FAULTS=listed=0:" + std::to_string(SIGSTOP),
                                      QUENTAR_COMPANION_FAULTY_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildSetup setup;
        setup.watchdogSeconds = 60;
        int stops = 0;
        setup.onStop = [&] {
            ++stops;
            fs::rename(dir / "mod/sub", dir / "elsewhere");
        };
        const ChildResult run = runChild(argv, dir.path, setup);
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_EQ(run.err, "quentar-archive: " + fs::canonical(dir.path).string() +
                               "/mod/sub: gone while its folder was walked\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readAll(dir / "game.mpq"), before);
    }

    // A folder that may be read but not searched: its entries are named, none can be looked at.
    TempDir dir;
    layOutTree(dir / "mod", tree);
    ASSERT_EQ(sync(dir, "game.mpq").exitCode, 0);
    const Bytes before = readAll(dir / "game.mpq");
    ChildSetup setup;
    if (::geteuid() == 0) {
        // Root searches any folder: the run is another user's, who may enter the test's folder.
        ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
        setup.userId = 65534;
    }
    ASSERT_EQ(::chmod((dir / "mod/sub").c_str(), 0444), 0);
    const ChildResult run =
        runChild({QUENTAR_ARCHIVE_PATH, "sync", "game.mpq", "mod", "--dry-run"}, dir.path, setup);
    ::chmod((dir / "mod/sub").c_str(), 0755);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    const std::string sub = fs::canonical(dir.path).string() + "/mod/sub/";
    EXPECT_EQ(run.err, "quentar-archive: " + sub + "b.txt: cannot be looked at\nquentar-archive: " +
                           sub + "deeper: cannot be looked at\n");
    EXPECT_EQ(readAll(dir / "game.mpq"), before);
}

// A file of the tree that this process may not read, met by the walk under its own name or
// through a link, is refused by the name it was met under before anything is read or written;
// the others it may read are not named.
TEST(Sync, AFileThatMayNotBeReadIsRefusedByName) {
    TempDir dir;
    layOutTree(dir / "mod", {{"a.txt", makeContent(Content::Compressible, 300, 1)},
                             {"sub/b.txt", makeContent(Content::Random, 200, 2)}});
    fs::create_symlink("sub/b.txt", dir / "mod/link.txt");
    ASSERT_EQ(sync(dir, "game.mpq").exitCode, 0);
    const Bytes before = readAll(dir / "game.mpq");
    ChildSetup setup;
    if (::geteuid() == 0) {
        // Root reads any file: the run is another user's, who may read the rest of the tree.
        ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
        for (const auto& entry : fs::recursive_directory_iterator(dir.path)) {
            if (!entry.is_symlink())
                fs::permissions(entry.path(), fs::perms::others_read, fs::perm_options::add);
        }
        setup.userId = 65534;
    }
    ASSERT_EQ(::chmod((dir / "mod/sub/b.txt").c_str(), 0200), 0);
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "--dry-run" : "a run");
        std::vector<std::string> argv = {QUENTAR_ARCHIVE_PATH, "sync", "game.mpq", "mod"};
        if (dryRun) argv.push_back("--dry-run");
        const ChildResult run = runChild(argv, dir.path, setup);
        EXPECT_EQ(run.exitCode, 1) << run.out;
        const std::string mod = fs::canonical(dir.path).string() + "/mod/";
        EXPECT_EQ(run.err, "quentar-archive: cannot open " + mod +
                               "link.txt\nquentar-archive: cannot open " + mod + "sub/b.txt\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readAll(dir / "game.mpq"), before);
    }
    ::chmod((dir / "mod/sub/b.txt").c_str(), 0600);
}

// An archive kept inside the tree it is made of is passed over wherever the walk meets it,
// under its own name or another (a hard link), with a line; given by name it is refused.
TEST(Sync, AnArchiveInsideItsOwnTreeIsPassedOver) {
    TempDir dir;
    Tree tree = {{"a.txt", makeContent(Content::Compressible, 300, 1)},
                 {"sub/b.txt", makeContent(Content::Random, 200, 2)}};
    layOutTree(dir / "mod", tree);
    const auto selfSync = [&] { return companion({"sync", "mod/self.mpq", "mod"}, dir); };
    ChildResult run = selfSync();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");  // made after the walk: not met
    const std::string passedOver = "quentar-archive: " + fs::canonical(dir.path).string() +
                                   "/mod/self.mpq: the archive itself: skipped\n";
    run = selfSync();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, passedOver);
    EXPECT_EQ(closingLine(run.out),
              "synced mod/self.mpq: 0 added, 0 replaced, 0 removed, 2 kept; nothing to write");
    tree["c.txt"] = makeContent(Content::Compressible, 700, 3);
    writeAll(dir / "mod/c.txt", tree["c.txt"]);
    fs::create_hard_link(dir / "mod/self.mpq", dir / "mod/sub/copy.mpq");
    run = selfSync();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, passedOver + "quentar-archive: " + fs::canonical(dir.path).string() +
                           "/mod/sub/copy.mpq: the archive itself: skipped\n");
    EXPECT_EQ(closingLine(run.out).rfind(
                  "synced mod/self.mpq: 1 added, 0 replaced, 0 removed, 2 kept; ", 0),
              0u)
        << run.out;
    fs::remove(dir / "mod/sub/copy.mpq");
    expectHolds(dir, "mod/self.mpq", tree);

    // add passes it over the same way, and refuses it given by name.
    run = companion({"add", "mod/self.mpq", "--root", "mod", "mod", "--quiet"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, passedOver);
    const Bytes before = readAll(dir / "mod/self.mpq");
    run = companion({"add", "mod/self.mpq", "--root", "mod", "mod/self.mpq"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quentar-archive: " + fs::canonical(dir.path).string() +
                           "/mod/self.mpq: the archive itself\n");
    EXPECT_EQ(readAll(dir / "mod/self.mpq"), before);
}

// What an exclude leaves out is never walked nor judged: a link out of the tree, a folder holding
// one or a loop, left out by their own names or by a pattern that takes every name below them.
// What it leaves in is judged as ever.
TEST(Sync, WhatAnExcludeLeavesOutIsNeitherWalkedNorJudged) {
    TempDir dir;
    const Tree tree = {{"a.txt", makeContent(Content::Compressible, 300, 1)},
                       {"scratch/keep.txt", makeContent(Content::Random, 200, 2)},
                       {"sub/b.txt", makeContent(Content::Random, 100, 3)}};
    layOutTree(dir / "mod", tree);
    fs::create_directories(dir / "outside");
    writeAll(dir / "outside/secret.txt", makeContent(Content::Random, 50, 4));
    fs::create_symlink("../outside", dir / "mod/linked");
    fs::create_symlink("../../outside/secret.txt", dir / "mod/scratch/secret.txt");
    fs::create_symlink("..", dir / "mod/scratch/up");
    struct Row {
        std::vector<std::string> excludes;
        Tree stored;
    };
    Tree withoutScratch = tree;
    withoutScratch.erase("scratch/keep.txt");
    const Row rows[] = {
        {{"linked\\*", "scratch\\*"}, withoutScratch},
        {{"linked", "SCRATCH"}, withoutScratch},
        {{"link*", "scratch/?*"}, withoutScratch},
        {{"linked", "scratch\\secret.txt", "scratch\\up"}, tree},
    };
    for (const Row& row : rows) {
        std::vector<std::string> excludes;
        for (const std::string& pattern : row.excludes) {
            excludes.insert(excludes.end(), {"--exclude", pattern});
        }
        SCOPED_TRACE(row.excludes[0] + " " + row.excludes[1]);
        fs::remove(dir / "game.mpq");
        const ChildResult synced = sync(dir, "game.mpq", excludes);
        EXPECT_EQ(synced.exitCode, 0) << synced.err;
        EXPECT_EQ(synced.err, "");
        expectHolds(dir, "game.mpq", row.stored);
        fs::remove(dir / "added.mpq");
        ASSERT_EQ(companion({"new", "added.mpq"}, dir).exitCode, 0);
        std::vector<std::string> add{"add", "added.mpq", "--root", "mod", "mod", "--quiet"};
        add.insert(add.end(), excludes.begin(), excludes.end());
        const ChildResult added = companion(add, dir);
        EXPECT_EQ(added.exitCode, 0) << added.err;
        expectHolds(dir, "added.mpq", row.stored);
    }
    // A pattern that leaves in some name below the link: the link is judged, and refused.
    const std::string root = fs::canonical(dir.path).string();
    const ChildResult run =
        sync(dir, "game.mpq", {"--exclude", "linked\\*.txt", "--exclude", "scratch\\*"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quentar-archive: " + root + "/mod/linked: a link to " + root +
                           "/outside, outside the root " + root + "/mod\n");
}

// A file whose name only changed case keeps its entry and its block; the listfile takes the
// tree's spelling, and a line names both.
TEST(Sync, ACaseOnlyRenameKeepsTheBlockAndRespellsTheListfile) {
    TempDir dir;
    Tree tree = {{"Read Me.txt", makeContent(Content::Random, 20000, 1)},
                 {"data/b.bin", makeContent(Content::Random, 30000, 2)}};
    layOutTree(dir / "mod", tree);
    ASSERT_EQ(sync(dir, "game.mpq").exitCode, 0);
    const archive::Archive before = opened(dir / "game.mpq");
    const std::int64_t slot = archive::findFileSlot(before, "READ ME.TXT", 0);
    ASSERT_GE(slot, 0);
    const archive::BlockEntry block = blocksOf(before, tree).at("Read Me.txt");
    tree["READ ME.TXT"] = tree["Read Me.txt"];
    tree.erase("Read Me.txt");
    layOutTree(dir / "mod", tree);

    ChildResult run = sync(dir, "game.mpq", {"--dry-run"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "would rename Read Me.txt to READ ME.TXT\n"
              "would keep READ ME.TXT\n"
              "would keep data\\b.bin\n"
              "would sync game.mpq: 0 added, 0 replaced, 0 removed, 2 kept; would update it in "
              "place\n");
    run = sync(dir, "game.mpq");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "renamed Read Me.txt to READ ME.TXT\n"
              "synced game.mpq: 0 added, 0 replaced, 0 removed, 2 kept; updated in place\n");
    expectHolds(dir, "game.mpq", tree);
    const archive::Archive after = opened(dir / "game.mpq");
    EXPECT_EQ(archive::findFileSlot(after, "READ ME.TXT", 0), slot);
    const archive::BlockEntry now = blocksOf(after, tree).at("READ ME.TXT");
    EXPECT_EQ(now.filePos, block.filePos);
    EXPECT_EQ(now.compressedSize, block.compressedSize);
    // Spelled so now: nothing more to write.
    run = sync(dir, "game.mpq");
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 0 added, 0 replaced, 0 removed, 2 kept; nothing to write");
}

// An archive with a second name (a hard link) cannot be put in its place by a new file without
// parting the names: a rewrite wanted for dead space gives way to the update in place, which the
// line says; where only a rewrite could hold the update, sync refuses in its own words.
TEST(Sync, AHardLinkedArchiveIsUpdatedInPlaceWhereThatFitsElseRefused) {
    const std::string parted =
        "it cannot be written anew (it has 2 names (hard links), which a new file in its place "
        "would part)";
    {
        TempDir dir;
        Tree tree = {{"big.bin", makeContent(Content::Random, 100000, 1)},
                     {"small.txt", makeContent(Content::Compressible, 3000, 2)}};
        layOutTree(dir / "mod", tree);
        ASSERT_EQ(sync(dir, "game.mpq").exitCode, 0);
        fs::create_hard_link(dir / "game.mpq", dir / "other.mpq");
        tree["big.bin"] = makeContent(Content::Random, 100000, 3);
        layOutTree(dir / "mod", tree);
        const Bytes before = readAll(dir / "game.mpq");
        ChildResult run = sync(dir, "game.mpq", {"--dry-run", "--quiet"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "game.mpq would be updated in place: " + parted +
                               "\nwould sync game.mpq: 0 added, 1 replaced, 0 removed, 1 kept; "
                               "would update it in place\n");
        EXPECT_EQ(readAll(dir / "game.mpq"), before);
        run = sync(dir, "game.mpq", {"--quiet"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "game.mpq is updated in place: " + parted +
                               "\nsynced game.mpq: 0 added, 1 replaced, 0 removed, 1 kept; "
                               "updated in place\n");
        expectHolds(dir, "game.mpq", tree);
        // Both names still name the one archive.
        EXPECT_EQ(fs::hard_link_count(dir / "game.mpq"), 2u);
        EXPECT_EQ(readAll(dir / "other.mpq"), readAll(dir / "game.mpq"));
    }
    TempDir dir;
    Tree tree;
    for (std::uint32_t i = 0; i < 30; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        tree[name] = makeContent(Content::Compressible, 100 + i, i);
    }
    layOutTree(dir / "mod", tree);
    ASSERT_EQ(companion({"new", "game.mpq", "--entries", "16"}, dir).exitCode, 0);
    fs::create_hard_link(dir / "game.mpq", dir / "other.mpq");
    const Bytes before = readAll(dir / "game.mpq");
    for (const char* dryRun : {"--dry-run", "--quiet"}) {
        SCOPED_TRACE(dryRun);
        const ChildResult run = sync(dir, "game.mpq", {dryRun});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "quentar-archive: cannot sync game.mpq: its tables cannot hold the update, and "
                  "it cannot be written anew: it has 2 names (hard links), which a new file in "
                  "its place would part\n");
        EXPECT_EQ(readAll(dir / "game.mpq"), before);
    }
}

// What --exclude leaves out is counted in the closing line, and a dry run names each file.
TEST(Sync, ExcludedFilesAreCountedAndNamedInADryRun) {
    using enum Content;
    TempDir dir;
    Tree tree = {{"a.txt", makeContent(Compressible, 500, 1)},
                 {"skip.tmp", makeContent(Random, 10, 2)},
                 {"sub/skip2.TMP", makeContent(Random, 20, 3)},
                 {"sub/e.txt", makeContent(Compressible, 300, 4)}};
    layOutTree(dir / "mod", tree);
    const std::vector<std::string> exclude = {"--exclude", "*.tmp"};
    ChildResult run = sync(dir, "game.mpq", {"--exclude", "*.tmp", "--dry-run"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "would add a.txt\n"
              "would add sub\\e.txt\n"
              "would exclude skip.tmp\n"
              "would exclude sub\\skip2.TMP\n"
              "would sync game.mpq: 2 added, 0 replaced, 0 removed, 0 kept, 2 files excluded; "
              "would make it with 1024 hash entries\n");
    run = sync(dir, "game.mpq", exclude);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 2 added, 0 replaced, 0 removed, 0 kept, 2 files excluded; made "
              "with 1024 hash entries");
    EXPECT_EQ(run.out.find("skip"), std::string::npos) << run.out;
    // In place, with an empty file besides: stored.
    tree["sub/skip3.tmp"] = makeContent(Random, 30, 5);
    tree["empty.txt"] = {};
    layOutTree(dir / "mod", tree);
    run = sync(dir, "game.mpq", {"--exclude", "*.tmp", "--dry-run", "--quiet"});
    EXPECT_EQ(run.out,
              "would sync game.mpq: 1 added, 0 replaced, 0 removed, 2 kept, 3 files excluded; "
              "would update it in place\n");
    run = sync(dir, "game.mpq", exclude);
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 1 added, 0 replaced, 0 removed, 2 kept, 3 files excluded; "
              "updated in place");
    tree.erase("skip.tmp");
    tree.erase("sub/skip2.TMP");
    tree.erase("sub/skip3.tmp");
    expectHolds(dir, "game.mpq", tree);
}

// A folder (or a link to one) that --exclude leaves out whole is not walked: it is counted once
// and named once, by its name and a backslash, beside the files left out, by sync and by add.
TEST(Sync, AFolderLeftOutWholeIsCountedAndNamedOnce) {
    using enum Content;
    TempDir dir;
    const Tree tree = {{"a.txt", makeContent(Compressible, 300, 1)},
                       {"scratch/keep.txt", makeContent(Random, 200, 2)},
                       {"scratch/deep/x.txt", makeContent(Random, 100, 3)},
                       {"sub/b.tmp", makeContent(Random, 50, 4)}};
    layOutTree(dir / "mod", tree);
    fs::create_directories(dir / "outside");
    writeAll(dir / "outside/secret.txt", makeContent(Random, 50, 5));
    fs::create_symlink("../outside", dir / "mod/linked");
    struct Row {
        std::vector<std::string> excludes;
        std::vector<std::string> named;  // the dry run's "would exclude" lines, in order
        const char* counted;
    };
    const Row rows[] = {
        {{"linked"}, {"linked\\"}, "1 folder excluded"},
        {{"link*", "SCRATCH"}, {"linked\\", "scratch\\"}, "2 folders excluded"},
        {{"linked", "scratch\\*", "*.tmp"},
         {"linked\\", "scratch\\", "sub\\b.tmp"},
         "1 file and 2 folders excluded"},
        {{"linked\\*", "scratch\\deep", "*.TMP", "*\\keep.txt"},
         {"linked\\", "scratch\\deep\\", "scratch\\keep.txt", "sub\\b.tmp"},
         "2 files and 2 folders excluded"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> excludes;
        for (const std::string& pattern : row.excludes) {
            excludes.insert(excludes.end(), {"--exclude", pattern});
        }
        SCOPED_TRACE(row.counted);
        std::vector<std::string> dry = excludes;
        dry.push_back("--dry-run");
        const ChildResult run = sync(dir, "game.mpq", dry);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> named;
        std::size_t at = 0;
        while ((at = run.out.find("would exclude ", at)) != std::string::npos) {
            const std::size_t end = run.out.find('\n', at);
            named.push_back(run.out.substr(at + 14, end - at - 14));
            at = end;
        }
        EXPECT_EQ(named, row.named) << run.out;
        const std::string closing = closingLine(run.out);
        EXPECT_NE(closing.find(std::string(" kept, ") + row.counted + "; would make it"),
                  std::string::npos)
            << closing;
        // add counts the same on its closing line.
        fs::remove(dir / "added.mpq");
        ASSERT_EQ(companion({"new", "added.mpq"}, dir).exitCode, 0);
        std::vector<std::string> add{"add", "added.mpq", "--root", "mod", "mod", "--quiet"};
        add.insert(add.end(), excludes.begin(), excludes.end());
        const ChildResult added = companion(add, dir);
        ASSERT_EQ(added.exitCode, 0) << added.err;
        EXPECT_EQ(added.err, std::string("quentar-archive: ") + row.counted + "\n");
    }
}

}  // namespace
}  // namespace quentar::testing
