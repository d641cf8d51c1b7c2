// The companion's remove and rename: in-place updates of the hash table (and, for a rename
// that changes a key, one new block), the refusals that write nothing, and every encrypted mode
// reading back under the new name only; a rename to another spelling of the same entry, which
// only respells it in the listfile; the lines naming entries as the listfile spells them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/format/storage_mode.h"
#include "archive/format/text_format.h"
#include "archive/read/archive_verify.h"
#include "archive/read/listfile.h"
#include "archive/rewrite/compaction.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/archive_checks.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/companion_runner.h"
#include "tests/tools/tool_runner.h"

namespace quentar::testing {
namespace {

const char* const kArchive = "game.mpq";

archive::Archive opened(const TempDir& dir) {
    archive::Archive archive;
    EXPECT_TRUE(archive::openArchive(readAll(dir / kArchive), archive));
    return archive;
}

// Three names of one probe chain and one other, uncompressed, in a table of 16.
struct ChainArchive {
    std::vector<std::string> chain = namesOfOneChain(3, 16, "c");
    archive::BuiltArchive built;
};

ChainArchive chainArchive(const TempDir& dir) {
    ChainArchive made;
    archive::ArchiveRecipe recipe;
    for (std::size_t i = 0; i < made.chain.size(); ++i) {
        recipe.files.push_back(archive::fileOf(
            made.chain[i], makeContent(Content::Pattern, 900, static_cast<std::uint32_t>(i))));
    }
    recipe.files.push_back(archive::fileOf("other.bin", makeContent(Content::Random, 700, 9),
                                           archive::BLOCK_EXISTS | archive::BLOCK_ENCRYPTED));
    archive::FileRecipe german =
        archive::fileOf(made.chain[0], makeContent(Content::Random, 500, 7));
    german.locale = 0x407;
    recipe.files.push_back(german);
    made.built = archive::buildArchive(recipe);
    writeAll(dir / kArchive, made.built.bytes);
    return made;
}

TEST(Remove, ReleasesEveryNameThereAndNamesTheOneThatIsNot) {
    TempDir dir;
    const ChainArchive made = chainArchive(dir);
    const ChildResult run =
        companion({"remove", kArchive, made.chain[0], "missing.bin", made.chain[1]}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quentar-archive: MISSING.BIN is not in game.mpq\n");
    EXPECT_EQ(run.out, "removed " + upper(made.chain[0]) + " from game.mpq\nremoved " +
                           upper(made.chain[1]) + " from game.mpq\n");
    const archive::Archive archive = opened(dir);
    // The released slots stay deleted, so the entry behind them is still found.
    for (std::size_t i : {0u, 1u}) {
        EXPECT_EQ(archive.hashTable[static_cast<std::size_t>(made.built.fileSlots[i])].blockIndex,
                  archive::HASH_ENTRY_DELETED);
        EXPECT_LT(archive::findFileSlot(archive, made.chain[i].c_str(), 0), 0);
    }
    EXPECT_EQ(
        checkHeld(archive, {{{upper(made.chain[2]), 0}, makeContent(Content::Pattern, 900, 2)},
                            {{upper(made.chain[0]), 0x407}, makeContent(Content::Random, 500, 7)},
                            {{"OTHER.BIN", 0}, makeContent(Content::Random, 700, 9)}}),
        "");
    // The data stays until compact: the same blocks, two of them unreachable now.
    EXPECT_EQ(archive.blockTable.size(), 5u);
    std::vector<std::string> names = made.chain;
    names.push_back("other.bin");
    EXPECT_EQ(reclaimable(archive, names).unreachableBlocks, 2u);
    EXPECT_EQ(reclaimable(archive, names).deletedSlots, 2u);
    EXPECT_EQ(archive::verifyArchive(archive), std::vector<std::string>{});
}

TEST(Remove, TakesTheLocaleGiven) {
    TempDir dir;
    const ChainArchive made = chainArchive(dir);
    const ChildResult run = companion({"remove", kArchive, made.chain[0], "--locale", "407"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const archive::Archive archive = opened(dir);
    EXPECT_LT(archive::findFileSlot(archive, made.chain[0].c_str(), 0x407), 0);
    EXPECT_EQ(
        checkHeld(archive, {{{upper(made.chain[0]), 0}, makeContent(Content::Pattern, 900, 0)}}),
        "");
}

TEST(RemoveAndRename, RefusalsWriteNothing) {
    struct Row {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<std::string> chain = namesOfOneChain(3, 16, "c");
    const Row rows[] = {
        {{"remove", kArchive, "missing.bin", "gone.bin"},
         "quentar-archive: MISSING.BIN is not in game.mpq\n"
         "quentar-archive: GONE.BIN is not in game.mpq\n"},
        {{"remove", kArchive, "other.bin", "--locale", "409"},
         "quentar-archive: OTHER.BIN is not in game.mpq in locale 0x409\n"},
        {{"rename", kArchive, "missing.bin", "new.bin"},
         "quentar-archive: MISSING.BIN is not in game.mpq\n"},
        {{"rename", kArchive, chain[0], "Other.bin"},
         "quentar-archive: OTHER.BIN is in game.mpq already; nothing was renamed\n"},
        {{"rename", kArchive, "other.bin", chain[1]},
         "quentar-archive: " + upper(chain[1]) + " is in game.mpq already; nothing was renamed\n"},
        {{"rename", kArchive, chain[1], "x.bin", "--locale", "407"},
         "quentar-archive: " + upper(chain[1]) + " is not in game.mpq in locale 0x407\n"},
        // Another spelling of the same entry, which no listfile could keep.
        {{"rename", kArchive, "other.bin", "Other.bin"},
         "quentar-archive: OTHER.BIN and Other.bin name the same entry: only a listfile keeps a "
         "name's spelling, and game.mpq has none for it; nothing was renamed\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[2]);
        TempDir dir;
        const ChainArchive made = chainArchive(dir);
        const ChildResult run = companion(row.args, dir);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, row.error);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readAll(dir / kArchive), made.built.bytes);
    }
}

// A block whose stored size reaches past the end of the file, which a rename to another last
// part of the name would copy under the new key: refused before anything is written, the block
// named as compact names it (which refuses it too), every file left as it was. Without the check
// the copy took 2 GiB of memory and grew the archive by as much, from a few KiB.
TEST(Rename, RefusesToCopyABlockThatReachesPastTheEndOfTheFile) {
    using archive::BLOCK_COMPRESSED;
    using archive::BLOCK_ENCRYPTED;
    using archive::BLOCK_EXISTS;
    using archive::BLOCK_KEY_ADJUSTED;
    constexpr std::uint32_t kClaimed = 0x7FFFFFFF;
    struct Row {
        const char* label;
        std::uint32_t flags;
    };
    const Row rows[] = {
        {"stored as read, its key adjusted", BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED},
        {"stored as read", BLOCK_EXISTS | BLOCK_ENCRYPTED},
        {"compressed", BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_COMPRESSED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        archive::ArchiveRecipe recipe;
        recipe.files = {archive::fileOf("keep.txt", makeContent(Content::Random, 30000, 1)),
                        archive::fileOf("units\\bad.bin", {'x'}, row.flags)};
        // The block where the file's data lies, claiming kClaimed stored bytes.
        const archive::BuiltArchive sound = archive::buildArchive(recipe);
        archive::Archive laid;
        ASSERT_TRUE(archive::openArchive(sound.bytes, laid));
        recipe.files[1].blockOverride = archive::BlockEntry{
            laid.blockTable[sound.fileBlocks[1]].filePos, kClaimed, 1, row.flags};
        const archive::BuiltArchive built = archive::buildArchive(recipe);
        const std::string block = "block " + std::to_string(built.fileBlocks[1]) + " (slot " +
                                  std::to_string(built.fileSlots[1]) + ")";
        TempDir dir;
        writeAll(dir / kArchive, built.bytes);
        const std::map<std::string, std::string> before = snapshotFiles(dir.path);
        // Without the check a copy of kClaimed bytes would be written: the limit cuts it short.
        ChildSetup setup;
        setup.fileSizeLimit = 64u << 20;
        const ChildResult renamed =
            companion({"rename", kArchive, "units\\bad.bin", "maps\\renamed.bin"}, dir, setup);
        EXPECT_EQ(renamed.exitCode, 1);
        EXPECT_EQ(renamed.err, "quentar-archive: cannot read UNITS\\BAD.BIN: " + block +
                                   ": its data reaches past the end of the file\n");
        EXPECT_EQ(renamed.out, "");
        EXPECT_EQ(snapshotFiles(dir.path), before);
        const ChildResult compacted = companion({"compact", kArchive}, dir, setup);
        EXPECT_EQ(compacted.exitCode, 1);
        EXPECT_EQ(compacted.err, "quentar-archive: cannot compact game.mpq: " + block +
                                     ": its data reaches past the end of the file; game.mpq is "
                                     "unchanged\n");
        EXPECT_EQ(snapshotFiles(dir.path), before);
    }
}

class RenameInMode : public ::testing::TestWithParam<const char*> {};

std::uint32_t modeOf(const char* text) {
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

TEST_P(RenameInMode, ReadsBackUnderTheNewNameOnly) {
    TempDir dir;
    ASSERT_EQ(companion({"new", kArchive, "--entries", "16", "--sector-shift", "0"}, dir).exitCode,
              0);
    std::filesystem::create_directories(dir / "units");
    const Bytes content = makeContent(Content::Compressible, 2901, 5);
    writeAll(dir / "units/old.bin", content);
    ASSERT_EQ(tool({kArchive, "units\\old.bin", GetParam()}, dir).exitCode, 0);
    writeAll(dir / "units/keep.bin", content);
    ASSERT_EQ(tool({kArchive, "units\\keep.bin", GetParam()}, dir).exitCode, 0);
    const archive::Archive before = opened(dir);
    const bool encrypted = (modeOf(GetParam()) & 0x03) != 0;

    // A new last part of the name: an encrypted file is stored again under its new key.
    ChildResult run = companion({"rename", kArchive, "units\\old.bin", "maps\\new.bin"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    archive::Archive archive = opened(dir);
    EXPECT_EQ(
        checkHeld(archive, {{{"MAPS\\NEW.BIN", 0}, content}, {{"UNITS\\KEEP.BIN", 0}, content}},
                  {{"units\\old.bin", 0}}),
        "");
    EXPECT_EQ(archive.blockTable.size(), before.blockTable.size() + (encrypted ? 1 : 0));
    EXPECT_EQ(reclaimable(archive, {"maps\\new.bin", "units\\keep.bin"}).unreachableBlocks,
              encrypted ? 1u : 0u);
    EXPECT_EQ(archive::verifyArchive(archive), std::vector<std::string>{});

    // The same last part: the key stays, only the entry moves.
    run = companion({"rename", kArchive, "units\\keep.bin", "keep.bin"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const archive::Archive moved = opened(dir);
    EXPECT_EQ(checkHeld(moved, {{{"KEEP.BIN", 0}, content}, {{"MAPS\\NEW.BIN", 0}, content}},
                        {{"units\\keep.bin", 0}}),
              "");
    EXPECT_EQ(moved.blockTable.size(), archive.blockTable.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, RenameInMode,
                         ::testing::Values("0", "1", "2", "3", "10", "20", "21", "23"),
                         [](const ::testing::TestParamInfo<const char*>& mode) {
                             return std::string("Mode") + mode.param;
                         });

TEST(Rename, MovesTheEntryOfTheLocaleGiven) {
    TempDir dir;
    const ChainArchive made = chainArchive(dir);
    const ChildResult run =
        companion({"rename", kArchive, made.chain[0], "moved.bin", "--locale", "407"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "renamed " + upper(made.chain[0]) + " to MOVED.BIN in game.mpq\n");
    const archive::Archive archive = opened(dir);
    EXPECT_EQ(checkHeld(archive,
                        {{{"MOVED.BIN", 0x407}, makeContent(Content::Random, 500, 7)},
                         {{upper(made.chain[0]), 0}, makeContent(Content::Pattern, 900, 0)}},
                        {{made.chain[0], 0x407}, {"moved.bin", 0}}),
              "");
}

// `/` in a typed name is the folder separator, as in the commands that read: OLD is found with
// `\` first and as typed only when no such name is there, NEW is stored with `\`.
TEST(Rename, ReadsSlashAsTheFolderSeparator) {
    TempDir dir;
    archive::ArchiveRecipe recipe;
    recipe.files.push_back(archive::fileOf("units\\a.bin", makeContent(Content::Random, 300, 1)));
    recipe.files.push_back(archive::fileOf("odd/b.bin", makeContent(Content::Random, 200, 2)));
    writeAll(dir / kArchive, archive::buildArchive(recipe).bytes);
    ChildResult run = companion({"rename", kArchive, "units/a.bin", "maps/c.bin"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "renamed UNITS\\A.BIN to MAPS\\C.BIN in game.mpq\n");
    run = companion({"rename", kArchive, "odd/b.bin", "d.bin"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "renamed ODD/B.BIN to D.BIN in game.mpq\n");
    EXPECT_EQ(checkHeld(opened(dir),
                        {{{"MAPS\\C.BIN", 0}, makeContent(Content::Random, 300, 1)},
                         {{"D.BIN", 0}, makeContent(Content::Random, 200, 2)}},
                        {{"units\\a.bin", 0}, {"maps/c.bin", 0}, {"odd/b.bin", 0}}),
              "");
}

// ---- the listfile through remove and rename ---------------------------------------------------

std::string listfileOf(const TempDir& dir) {
    const archive::Archive archive = opened(dir);
    Bytes content;
    std::string error;
    EXPECT_TRUE(archive::readArchiveListfileBytes(archive, content, error)) << error;
    return std::string(content.begin(), content.end());
}

// An archive of the companion with its listfile, in `mode`.
void addedTree(const TempDir& dir, const char* mode) {
    ASSERT_EQ(companion({"new", kArchive, "--entries", "64"}, dir).exitCode, 0);
    std::filesystem::create_directories(dir / "mod/units");
    writeAll(dir / "mod/units/Old.bin", makeContent(Content::Compressible, 2000, 1));
    writeAll(dir / "mod/keep.txt", makeContent(Content::Random, 700, 2));
    writeAll(dir / "mod/gone.txt", makeContent(Content::Random, 300, 3));
    ASSERT_EQ(companion({"add", kArchive, "--root", "mod", "--mode", mode, "--quiet", "mod"}, dir)
                  .exitCode,
              0);
    ASSERT_EQ(listfileOf(dir), "gone.txt\r\nkeep.txt\r\nunits\\Old.bin\r\n");
}

// A rename records the new name as typed and a removal drops the name, in the same update; so
// extract --all gives back every file under its name, and compact of an encrypted archive needs
// no listfile of its own.
TEST(RemoveAndRename, KeepTheListfileExact) {
    for (const char* mode : {"0", "3", "23"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        addedTree(dir, mode);
        ChildResult run = companion({"rename", kArchive, "units\\Old.bin", "Maps\\New.bin"}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(listfileOf(dir), "gone.txt\r\nkeep.txt\r\nMaps\\New.bin\r\n");
        run = companion({"remove", kArchive, "gone.txt"}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(listfileOf(dir), "keep.txt\r\nMaps\\New.bin\r\n");
        // The listfile keeps the mode it had.
        const archive::Archive archive = opened(dir);
        const std::int64_t slot = archive::findFileSlot(archive, "(listfile)", 0);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(
            archive.blockTable[archive.hashTable[static_cast<std::size_t>(slot)].blockIndex].flags,
            archive::decodeMode(static_cast<std::uint32_t>(std::stoul(mode, nullptr, 16)))
                .blockFlags);
        run = companion({"extract", kArchive, "--all", "out"}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readAll(dir / "out/Maps/New.bin"), makeContent(Content::Compressible, 2000, 1));
        EXPECT_EQ(readAll(dir / "out/keep.txt"), makeContent(Content::Random, 700, 2));
        EXPECT_FALSE(std::filesystem::exists(dir / "out/gone.txt"));
        run = companion({"compact", kArchive}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(checkHeld(opened(dir),
                            {{{"MAPS\\NEW.BIN", 0}, makeContent(Content::Compressible, 2000, 1)},
                             {{"KEEP.TXT", 0}, makeContent(Content::Random, 700, 2)}}),
                  "");
        EXPECT_EQ(listfileOf(dir), "keep.txt\r\nMaps\\New.bin\r\n");
    }
}

// A listfile that cannot be read cannot be kept exact: the commands that keep it refuse before
// anything is written, and say how to take it out, which then works.
TEST(RemoveAndRename, AListfileThatCannotBeReadRefusesUntilItIsTakenOut) {
    TempDir dir;
    archive::ArchiveRecipe recipe;
    recipe.hashTableEntries = 16;
    archive::FileRecipe listfile =
        archive::fileOf("(listfile)", archive::listfileBytes({"a.bin", "b.bin"}),
                        archive::BLOCK_EXISTS | archive::BLOCK_COMPRESSED);
    listfile.offsetTable = {8, 4, 12};  // entries that run backwards
    recipe.files = {archive::fileOf("a.bin", Bytes{1}), archive::fileOf("b.bin", Bytes{2}),
                    listfile};
    const Bytes start = archive::buildArchive(recipe).bytes;
    writeAll(dir / kArchive, start);
    std::filesystem::create_directories(dir / "mod");
    writeAll(dir / "mod/a.bin", Bytes{1});
    const std::vector<std::vector<std::string>> refused = {
        {"remove", kArchive, "a.bin"},
        {"rename", kArchive, "a.bin", "c.bin"},
        {"sync", kArchive, "mod"},
    };
    for (const std::vector<std::string>& args : refused) {
        SCOPED_TRACE(args[0]);
        const ChildResult run = companion(args, dir);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("game.mpq: its listfile cannot be read ("), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("); take it out first with: quentar-archive remove game.mpq "
                               "(listfile)\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(readAll(dir / kArchive), start);
    }
    ASSERT_EQ(companion({"remove", kArchive, "(listfile)"}, dir).exitCode, 0);
    const ChildResult run = companion({"sync", kArchive, "mod", "--listfile", "names.txt"}, dir);
    EXPECT_EQ(run.exitCode, 1);  // no such listfile given
    writeAll(dir / "names.txt", archive::listfileBytes({"a.bin", "b.bin"}));
    ASSERT_EQ(companion({"sync", kArchive, "mod", "--listfile", "names.txt"}, dir).exitCode, 0);
    EXPECT_EQ(listfileOf(dir), "a.bin\r\n");
    EXPECT_EQ(checkHeld(opened(dir), {{{"A.BIN", 0}, Bytes{1}}}, {{"b.bin", 0}}), "");
}

// Without a listfile neither writes one; a name the listfile could not carry is refused.
TEST(RemoveAndRename, AnArchiveWithoutAListfileGetsNone) {
    TempDir dir;
    const ChainArchive made = chainArchive(dir);
    ASSERT_EQ(companion({"rename", kArchive, "other.bin", "moved.bin"}, dir).exitCode, 0);
    ASSERT_EQ(companion({"remove", kArchive, made.chain[0]}, dir).exitCode, 0);
    EXPECT_LT(archive::findFileSlot(opened(dir), "(listfile)", 0), 0);
    const Bytes before = readAll(dir / kArchive);
    const ChildResult run = companion({"rename", kArchive, "moved.bin", "a;b.bin"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "quentar-archive: a;b.bin: a name the listfile cannot carry (it holds a ; or a line "
              "break)\n");
    EXPECT_EQ(readAll(dir / kArchive), before);
}

// Where a listfile spells a name, the lines spell it so, however it was typed; NEW as typed.
TEST(RemoveAndRename, NameEntriesAsTheListfileSpellsThem) {
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Row rows[] = {
        {{"rename", kArchive, "UNITS/OLD.BIN", "Maps/New.bin"},
         0,
         "renamed units\\Old.bin to Maps\\New.bin in game.mpq, its data encrypted again for the "
         "new name\n",
         ""},
        {{"rename", kArchive, "keep.txt", "MAPS\\NEW.BIN"},
         1,
         "",
         "quentar-archive: Maps\\New.bin is in game.mpq already; nothing was renamed\n"},
        {{"remove", kArchive, "GONE.TXT", "Keep.Txt"},
         0,
         "removed gone.txt from game.mpq\nremoved keep.txt from game.mpq\n",
         ""},
    };
    TempDir dir;
    addedTree(dir, "23");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[2]);
        const ChildResult run = companion(row.args, dir);
        EXPECT_EQ(run.exitCode, row.status) << run.err;
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, row.err);
    }
    EXPECT_EQ(listfileOf(dir), "Maps\\New.bin\r\n");
}

// A NEW that names OLD's own entry (in another case, or with `/` for `\`) only spells it anew in
// the listfile, in one update: the entry keeps its slot and its block, under every key form.
TEST(Rename, AnotherSpellingOfTheSameEntryOnlyRespellsIt) {
    struct Row {
        const char* label;
        const char* from;
        const char* to;
        std::string out;      // empty: the line of a rename from the listfile's to `spelled`
        const char* spelled;  // in the listfile afterwards
    };
    const Row rows[] = {
        {"another case", "units\\Old.bin", "UNITS\\OLD.BIN", "", "UNITS\\OLD.BIN"},
        {"typed in other cases, with /", "Units/OLD.bin", "units/old.BIN", "", "units\\old.BIN"},
        {"the same spelling, / for \\", "units\\Old.bin", "units/Old.bin",
         "units\\Old.bin is spelled so in game.mpq already; nothing was written\n",
         "units\\Old.bin"},
    };
    for (const char* mode : {"0", "3", "23"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(mode) + " " + row.label);
            TempDir dir;
            addedTree(dir, mode);
            const Bytes before = readAll(dir / kArchive);
            const archive::Archive old = opened(dir);
            const std::int64_t slot = archive::findFileSlot(old, "units\\old.bin", 0);
            ASSERT_GE(slot, 0);
            const archive::HashEntry entry = old.hashTable[static_cast<std::size_t>(slot)];
            const ChildResult run = companion({"rename", kArchive, row.from, row.to}, dir);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, row.out.empty() ? std::string("renamed units\\Old.bin to ") +
                                                     row.spelled + " in game.mpq\n"
                                               : row.out);
            if (!row.out.empty()) {
                EXPECT_EQ(readAll(dir / kArchive), before);
                continue;
            }
            EXPECT_EQ(listfileOf(dir),
                      std::string("gone.txt\r\nkeep.txt\r\n") + row.spelled + "\r\n");
            const archive::Archive now = opened(dir);
            EXPECT_EQ(archive::findFileSlot(now, row.spelled, 0), slot);
            const archive::HashEntry& kept = now.hashTable[static_cast<std::size_t>(slot)];
            EXPECT_EQ(kept.hashA, entry.hashA);
            EXPECT_EQ(kept.hashB, entry.hashB);
            ASSERT_EQ(kept.blockIndex, entry.blockIndex);
            const archive::BlockEntry& block = now.blockTable[kept.blockIndex];
            EXPECT_EQ(block.filePos, old.blockTable[entry.blockIndex].filePos);
            EXPECT_EQ(block.compressedSize, old.blockTable[entry.blockIndex].compressedSize);
            EXPECT_EQ(block.flags, old.blockTable[entry.blockIndex].flags);
            // Only the listfile was stored anew: one block more, the old listfile's unreached.
            EXPECT_EQ(now.blockTable.size(), old.blockTable.size() + 1);
            EXPECT_EQ(checkHeld(now, {{{"UNITS\\OLD.BIN", 0},
                                       makeContent(Content::Compressible, 2000, 1)}}),
                      "");
            EXPECT_EQ(archive::verifyArchive(now), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace quentar::testing
