// The companion's remove and rename: in-place updates of the hash table (and, for a rename
// that changes a key, one new block), the refusals that write nothing, and every encrypted mode
// reading back under the new name only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/archive/builder/archive_builder.h"
#include "archive/read/archive_verify.h"
#include "archive/rewrite/compaction.h"
#include "archive/format/text_format.h"
#include "tests/cli/test_data.h"
#include "tests/tools/archive_edits.h"

namespace quentar::testing {
namespace {

// Runs the companion on a small archive in a temporary folder, then opens the file again from disk
// and checks its tables and contents, so that only what was really written counts. The tests
// outside RenameInMode start from chainArchive, which writes known bytes and returns their layout
// for comparing slots and bytes afterwards; RenameInMode builds its archive with the tools
// themselves. Contents put in by chainArchive are not kept but made again from the same kind, size
// and seed, so these three must agree between the recipe and each expectation.
const char* const kArchive = "game.mpq";

// Uses EXPECT because ASSERT returns without a value and does not compile in a function that
// returns one. After a failed open the test therefore goes on with whatever openArchive left in
// the result.
archive::Archive opened(const TempDir& dir) {
    archive::Archive archive;
    EXPECT_TRUE(archive::openArchive(readAll(dir / kArchive), archive));
    return archive;
}

// Three names of one probe chain and one other, uncompressed, in a table of 16.
struct ChainArchive {
    std::vector<std::string> chain = namesOfOneChain(3, 16, "c");
    // The bytes as first written and the slot of each file, indexed in the order of the recipe:
    // the chain at 0 to 2, then other.bin, then the second locale of chain[0].
    archive::BuiltArchive built;
};

ChainArchive chainArchive(const TempDir& dir) {
    ChainArchive made;
    archive::ArchiveRecipe recipe;
    for (std::size_t i = 0; i < made.chain.size(); ++i) {
        // The index is also the seed, so chain[2] must read back as Pattern, 900, 2; an entry that
        // led to a neighbour's block would show as wrong content.
        recipe.files.push_back(archive::fileOf(
            made.chain[i], makeContent(Content::Pattern, 900, static_cast<std::uint32_t>(i))));
    }
    recipe.files.push_back(archive::fileOf("other.bin", makeContent(Content::Random, 700, 9),
                                       archive::BLOCK_EXISTS | archive::BLOCK_ENCRYPTED));
    // Shares its name with the first file and differs in locale and content, so a command that
    // ignored the locale would hit the wrong entry and be noticed.
    archive::FileRecipe german = archive::fileOf(made.chain[0], makeContent(Content::Random, 500, 7));
    german.locale = 0x407;
    recipe.files.push_back(german);
    made.built = archive::buildArchive(recipe);
    writeAll(dir / kArchive, made.built.bytes);
    return made;
}

TEST(Remove, ReleasesEveryNameThereAndNamesTheOneThatIsNot) {
    TempDir dir;
    const ChainArchive made = chainArchive(dir);
    // The missing name stands between two that exist: the second removal shows that the command
    // carries on past it, though the exit code is still 1.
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
        // chain[0] is still held in locale 0x407, so this also checks that a lookup in locale 0
        // does not fall back on that entry.
        EXPECT_LT(archive::findFileSlot(archive, made.chain[i].c_str(), 0), 0);
    }
    EXPECT_EQ(
        checkHeld(archive, {{{upper(made.chain[2]), 0}, makeContent(Content::Pattern, 900, 2)},
                            {{upper(made.chain[0]), 0x407}, makeContent(Content::Random, 500, 7)},
                            {{"OTHER.BIN", 0}, makeContent(Content::Random, 700, 9)}}),
        "");
    // The data stays until compact: the same blocks, two of them unreachable now.
    EXPECT_EQ(archive.blockTable.size(), 5u);
    // Five blocks were written: three of the chain, other.bin and the second locale of chain[0].
    // Only those of chain[0] in locale 0 and of chain[1] lose their entries, which gives two
    // unreachable blocks and two deleted slots.
    std::vector<std::string> names = made.chain;
    names.push_back("other.bin");
    EXPECT_EQ(reclaimable(archive, names).unreachableBlocks, 2u);
    EXPECT_EQ(reclaimable(archive, names).deletedSlots, 2u);
    EXPECT_EQ(archive::verifyArchive(archive), std::vector<std::string>{});
}

TEST(Remove, TakesTheLocaleGiven) {
    TempDir dir;
    const ChainArchive made = chainArchive(dir);
    // The option is read as hexadecimal: 407 selects the entry stored with locale 0x407.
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
    // Must take the same arguments as the chain in ChainArchive, since the rows name files of
    // archives that are built only later, in the loop.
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
    };
    for (const Row& row : rows) {
        // Index 1 is the archive in each row, so the command and the first file name tell the rows
        // apart.
        SCOPED_TRACE(row.args[0] + " " + row.args[2]);
        TempDir dir;
        const ChainArchive made = chainArchive(dir);
        const ChildResult run = companion(row.args, dir);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, row.error);
        EXPECT_EQ(run.out, "");
        // Comparing the whole file also catches a rewrite that would leave the archive valid but
        // changed.
        EXPECT_EQ(readAll(dir / kArchive), made.built.bytes);
    }
}

class RenameInMode : public ::testing::TestWithParam<const char*> {};

// Modes are hexadecimal digits. Read as decimal, "10" would be ten, which has bit 2 set, and the
// test would wrongly expect an encrypted file; as 0x10 its two low bits are clear.
std::uint32_t modeOf(const char* text) {
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

TEST_P(RenameInMode, ReadsBackUnderTheNewNameOnly) {
    TempDir dir;
    // Shift 0 means sectors of 512 bytes in the MPQ format, so the 2901 bytes below take five full
    // sectors and one of 341, and a new key has to be right for more than one sector.
    ASSERT_EQ(companion({"new", kArchive, "--entries", "16", "--sector-shift", "0"}, dir).exitCode,
              0);
    std::filesystem::create_directories(dir / "units");
    const Bytes content = makeContent(Content::Compressible, 2901, 5);
    writeAll(dir / "units/old.bin", content);
    ASSERT_EQ(tool(kArchive, "units\\old.bin", GetParam(), dir).exitCode, 0);
    writeAll(dir / "units/keep.bin", content);
    ASSERT_EQ(tool(kArchive, "units\\keep.bin", GetParam(), dir).exitCode, 0);
    const archive::Archive before = opened(dir);
    // Either of the two low bits means encryption: modes 1, 2, 3, 21 and 23 here, but not 0, 10
    // and 20.
    const bool encrypted = (modeOf(GetParam()) & 0x03) != 0;

    // A new last part of the name: an encrypted file is stored again under its new key.
    ChildResult run = companion({"rename", kArchive, "units\\old.bin", "maps\\new.bin"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    archive::Archive archive = opened(dir);
    EXPECT_EQ(
        checkHeld(archive, {{{"MAPS\\NEW.BIN", 0}, content}, {{"UNITS\\KEEP.BIN", 0}, content}},
                  {{"units\\old.bin", 0}}),
        "");
    // The newly encrypted copy is one block more, and the old one stays behind unreachable until
    // the archive is compacted. Without encryption the new entry can use the old block, so both
    // counts stay as they were.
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
    // Compared with the state after the first rename, not with the start, so that the block added
    // there is not counted again. No mode may add one here.
    EXPECT_EQ(moved.blockTable.size(), archive.blockTable.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, RenameInMode,
                         ::testing::Values("0", "1", "2", "3", "10", "20", "21", "23"),
                         [](const ::testing::TestParamInfo<const char*>& mode) {
                             // GoogleTest needs unique names of plain characters for the
                             // instances; "21" becomes Mode21, which tells the failing mode.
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
    // The locale moves along with the entry: the new name is held in 0x407 and must not be found
    // in locale 0, while the old name keeps its locale 0 file and loses only the other one.
    EXPECT_EQ(checkHeld(archive,
                        {{{"MOVED.BIN", 0x407}, makeContent(Content::Random, 500, 7)},
                         {{upper(made.chain[0]), 0}, makeContent(Content::Pattern, 900, 0)}},
                        {{made.chain[0], 0x407}, {"moved.bin", 0}}),
              "");
}

}  // namespace
}  // namespace quentar::testing
