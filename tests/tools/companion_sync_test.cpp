// The companion's sync: a tree synced, changed in every way (files changed, gone, new, moved,
// spelled in another case, empty), synced again, matches file for file through extract --all,
// and the listfile names exactly its files as the tree spells them; an unchanged tree writes
// nothing; rules and excludes give the modes asked; the archive is written anew when the update
// would leave much dead space (unreached blocks, room no block holds) or its tables cannot hold it,
// made whole when it is missing; entries without a known name are kept and counted; refusals write
// nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
#include "tests/cli/child_process.h"
#include "tests/cli/test_data.h"
#include "tests/cli/test_files.h"
#include "tests/tools/companion_runner.h"

namespace quentar::testing {
namespace {

namespace fs = std::filesystem;
using archive::Bytes;

// A tree by path (with slashes, as below its root) and content.
using Tree = std::map<std::string, Bytes>;

void layOut(const std::string& root, const Tree& tree) {
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& [path, content] : tree) {
        fs::create_directories(fs::path(root + "/" + path).parent_path());
        writeAll(root + "/" + path, content);
    }
}

// The tree without its empty files, which an archive cannot hold.
Tree storable(const Tree& tree) {
    Tree kept;
    for (const auto& [path, content] : tree) {
        if (!content.empty()) kept[path] = content;
    }
    return kept;
}

std::string archiveName(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

archive::Archive opened(const std::string& path) {
    archive::Archive archive;
    EXPECT_TRUE(archive::openArchive(readAll(path), archive)) << path;
    return archive;
}

// The archive in `dir` holds exactly `tree` (its non-empty files), read back byte for byte under
// the tree's own spelling by extract --all, and its listfile names each of them once and
// nothing else.
void expectHolds(const TempDir& dir, const std::string& name, const Tree& tree) {
    const archive::Archive archive = opened(dir / name);
    EXPECT_EQ(archive::verifyArchive(archive), std::vector<std::string>{});
    fs::remove_all(dir / "out");
    const ChildResult extracted = companion({"extract", name, "--all", "out"}, dir);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    const Tree expected = storable(tree);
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
    const std::size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1,
                      end + 1 - (start == std::string::npos ? 0 : start + 1));
}

bool hasLine(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// Where each file's data lies: what must not move when a file is left as it is.
std::map<std::string, archive::BlockEntry> blocksOf(const archive::Archive& archive,
                                                    const Tree& tree) {
    std::map<std::string, archive::BlockEntry> blocks;
    for (const auto& [path, content] : tree) {
        const std::int64_t slot = archive::findFileSlot(archive, archiveName(path).c_str(), 0);
        if (slot < 0) continue;
        blocks[path] =
            archive.blockTable[archive.hashTable[static_cast<std::size_t>(slot)].blockIndex];
    }
    return blocks;
}

std::uint32_t flagsOf(const archive::Archive& archive, const std::string& name,
                      std::uint32_t locale = 0) {
    const std::int64_t slot = archive::findFileSlot(archive, name.c_str(), locale);
    if (slot < 0) return 0;
    return archive.blockTable[archive.hashTable[static_cast<std::size_t>(slot)].blockIndex].flags;
}

std::uint32_t flagsOfMode(std::uint32_t mode) {
    return archive::decodeMode(mode).blockFlags;
}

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

const std::vector<std::string> kRules = {"--mode", "23", "--rule", "*.gz=0", "--rule", "*.png=0"};

ChildResult sync(const TempDir& dir, const std::string& archive,
                 const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"sync", archive, "mod"};
    args.insert(args.end(), more.begin(), more.end());
    return companion(args, dir);
}

TEST(Sync, ATreeChangedInEveryWayMatchesFileForFile) {
    TempDir dir;
    Tree tree = firstTree();
    layOut(dir / "mod", tree);
    ChildResult run = sync(dir, "game.mpq", kRules);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("units/.gitkeep: an empty file, which the archive cannot hold: skipped"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 10 added, 0 replaced, 0 removed, 0 kept, 1 empty file skipped; "
              "made with 1024 hash entries");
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
    layOut(dir / "mod", tree);
    run = sync(dir, "game.mpq", kRules);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* line : {"replaced units\\human\\Footman.txt", "replaced units\\orc\\grunt.mdx",
                             "removed readme.txt", "removed Maps\\one.w3m",
                             "added units\\undead\\ghoul.mdx", "added maps\\two.w3m"}) {
        EXPECT_TRUE(hasLine(run.out, line)) << line << " in\n" << run.out;
    }
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 2 added, 2 replaced, 2 removed, 6 kept, 2 empty files skipped; "
              "updated in place");
    expectHolds(dir, "game.mpq", tree);
    // What was left as it was did not move: no new data for it.
    const std::map<std::string, archive::BlockEntry> now = blocksOf(opened(dir / "game.mpq"), tree);
    for (const char* path : {"units/human/peasant.mdx", "sounds/horn.gz", "art/icon.png",
                             "tiny/bb.txt", "tiny/ccc.txt"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(now.count(path), 1u);
        EXPECT_EQ(now.at(path).filePos, placed.at(path).filePos);
        EXPECT_EQ(now.at(path).compressedSize, placed.at(path).compressedSize);
    }
    EXPECT_EQ(now.at("tiny/A.txt").filePos, placed.at("tiny/a.txt").filePos);

    run = sync(dir, "game.mpq", kRules);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 0 added, 0 replaced, 0 removed, 10 kept, 2 empty files skipped; "
              "nothing to write");
}

TEST(Sync, AnUnchangedTreeWritesNothing) {
    TempDir dir;
    layOut(dir / "mod", firstTree());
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
        EXPECT_NE(closingLine(run.out).find("0 added, 0 replaced, 0 removed, 10 kept"),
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
    layOut(dir / "mod", tree);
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
    layOut(dir / "mod", tree);
    ChildResult run = sync(dir, "game.mpq", {"--dry-run", "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "would sync game.mpq: 10 added, 0 replaced, 0 removed, 0 kept, 1 empty file "
              "skipped; would make it with 1024 hash entries\n");
    EXPECT_FALSE(fs::exists(dir / "game.mpq"));
    ASSERT_EQ(sync(dir, "game.mpq").exitCode, 0);
    const Bytes before = readAll(dir / "game.mpq");
    tree["new.txt"] = makeContent(Content::Compressible, 100, 20);
    tree["readme.txt"] = makeContent(Content::Compressible, 6, 21);
    tree.erase("art/icon.png");
    layOut(dir / "mod", tree);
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
              "would keep units\\human\\Footman.txt\n"
              "would keep units\\human\\peasant.mdx\n"
              "would keep units\\orc\\grunt.mdx\n"
              "would sync game.mpq: 1 added, 1 replaced, 1 removed, 8 kept, 1 empty file "
              "skipped; would update it in place\n");
    EXPECT_EQ(readAll(dir / "game.mpq"), before);
}

TEST(Sync, WritesTheArchiveAnewWhenMuchWouldBeDead) {
    TempDir dir;
    Tree tree = {{"big.bin", makeContent(Content::Random, 100000, 1)},
                 {"small.txt", makeContent(Content::Compressible, 3000, 2)},
                 {"keep/other.bin", makeContent(Content::Random, 20000, 3)}};
    layOut(dir / "mod", tree);
    ASSERT_EQ(sync(dir, "game.mpq").exitCode, 0);
    tree["big.bin"] = makeContent(Content::Random, 100000, 4);
    layOut(dir / "mod", tree);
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
    layOut(dir / "mod", tree);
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
    layOut(dir / "mod", tree);
    ASSERT_EQ(companion({"new", "game.mpq", "--entries", "16"}, dir).exitCode, 0);
    const ChildResult run = sync(dir, "game.mpq", {"--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(closingLine(run.out),
              "synced game.mpq: 30 added, 0 replaced, 0 removed, 0 kept; written anew (its tables "
              "cannot hold the update) with 64 hash entries");
    expectHolds(dir, "game.mpq", tree);
    // --entries gives the size of a table made anew.
    tree["f0.txt"] = makeContent(Content::Random, 5000, 99);
    layOut(dir / "mod", tree);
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
    layOut(dir / "mod", tree);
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
    layOut(dir / "mod", {{"a.txt", makeContent(Content::Random, 100, 1)}});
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
    layOut(dir / "mod", tree);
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
    layOut(dir / "mod", {{"text.txt", makeContent(Content::Compressible, 500, 1)},
                         {"only.txt", makeContent(Content::Compressible, 400, 2)}});
    ASSERT_EQ(sync(dir, "game.mpq").exitCode, 0);
    layOut(dir / "mod", {{"text.txt", makeContent(Content::Compressible, 600, 3)}});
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
        layOut(dir / "mod", {{"x.txt", one}});
        ASSERT_EQ(sync(dir, "game.mpq").exitCode, 0);
        const Bytes before = readAll(dir / "game.mpq");
        layOut(dir / "mod", row.tree);
        const ChildResult run = row.args.empty() ? sync(dir, "game.mpq") : companion(row.args, dir);
        EXPECT_EQ(run.exitCode, row.status) << run.err;
        EXPECT_NE(run.err.find(row.error), std::string::npos) << run.err;
        EXPECT_EQ(readAll(dir / "game.mpq"), before);
    }
    // A link out of the root, and a missing archive is not made when anything is refused.
    TempDir dir;
    layOut(dir / "mod", {{"x.txt", one}});
    writeAll(dir / "secret.txt", one);
    fs::create_symlink("../secret.txt", dir / "mod/innocent.txt");
    const ChildResult run = sync(dir, "game.mpq");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("outside the root"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "game.mpq"));
}

}  // namespace
}  // namespace quentar::testing
