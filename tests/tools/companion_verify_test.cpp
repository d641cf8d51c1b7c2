// verify --against DIR through the companion: an archive that add made from a tree matches it;
// a changed file (of the same size, deep in a file of many batches, or of another size), a
// missing and an extra one are each named on a line of their own, the same on one thread as on
// many; an entry that no listfile names is found by its hashes or named by its slot; what add
// would refuse below DIR stops the comparison from passing. And extract and extract --all of
// the same archive give the same files and lines on every thread count, also over sectors
// longer than the reader's batches. verify names an entry that extract cannot read by its name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/archive/builder/archive_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/companion_runner.h"

namespace quentar::archive {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::companion;
using testing::Content;
using testing::makeContent;
using testing::readAll;
using testing::TempDir;
using testing::writeAll;

const std::string kReclaim =
    "compacting would reclaim 0 bytes (0 unreachable blocks), 0 free block entries and 0 deleted "
    "slots\n";

// A tree, and an archive that add made of it in mode 23 (compressed and encrypted).
class VerifyAgainst : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "tree/sub/deep");
        writeAll(dir_ / "tree/a.txt", makeContent(Content::Compressible, 700, 1));
        writeAll(dir_ / "tree/big.txt", makeContent(Content::Compressible, (3u << 20) + 5, 2));
        writeAll(dir_ / "tree/sub/b.txt", makeContent(Content::Compressible, 1000, 3));
        writeAll(dir_ / "tree/sub/deep/c.bin", makeContent(Content::Random, 200000, 4));
        ASSERT_EQ(companion({"new", "game.mpq"}, dir_).exitCode, 0);
        const ChildResult added = companion(
            {"add", "game.mpq", "--root", "tree", "--mode", "23", "--quiet", "tree"}, dir_);
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    ChildResult verify(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"verify", "game.mpq", "--against", "tree"};
        args.insert(args.end(), more.begin(), more.end());
        return companion(args, dir_);
    }
    TempDir dir_;
};

TEST_F(VerifyAgainst, PassesTheTreeTheArchiveWasMadeOf) {
    const ChildResult run = verify();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "compared with tree: 4 the same, 0 different, 0 missing, 0 extra\n" +
                           kReclaim + "game.mpq: ok\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(VerifyAgainst, NamesEachMissingExtraAndChangedFileOnALineOfItsOwn) {
    // One byte far behind the first batch of the file, the size kept.
    Bytes big = readAll(dir_ / "tree/big.txt");
    big[(5u << 19) + 77] ^= 0x20;
    writeAll(dir_ / "tree/big.txt", big);
    writeAll(dir_ / "tree/sub/b.txt", makeContent(Content::Compressible, 999, 3));
    fs::remove(dir_ / "tree/sub/deep/c.bin");
    writeAll(dir_ / "tree/new.txt", makeContent(Content::Compressible, 10, 5));
    writeAll(dir_ / "tree/sub/New2.txt", makeContent(Content::Compressible, 10, 6));
    const std::string expected =
        "different: big.txt\n"
        "missing: new.txt\n"
        "missing: sub\\New2.txt\n"  // the tree's names in byte order, as add takes them
        "different: sub\\b.txt\n"
        "extra: sub\\deep\\c.bin\n"  // as the listfile spells it
        "compared with tree: 1 the same, 2 different, 2 missing, 1 extra\n" +
        kReclaim;
    for (const char* jobs : {"1", "2", "16"}) {
        SCOPED_TRACE(jobs);
        const ChildResult run = verify({"--jobs", jobs});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(VerifyAgainst, ExtractGivesTheSameFilesAndLinesOnEveryThreadCount) {
    for (int i = 0; i < 40; ++i) {
        writeAll(
            dir_ / ("tree/sub/f" + std::to_string(i) + ".txt"),
            makeContent(i % 2 == 0 ? Content::Compressible : Content::Random,
                        static_cast<std::size_t>(100 + i * 997), static_cast<std::uint32_t>(i)));
    }
    ASSERT_EQ(
        companion({"add", "game.mpq", "--root", "tree", "--mode", "23", "--quiet", "tree/sub"},
                  dir_)
            .exitCode,
        0);
    std::string firstOut;
    for (const char* jobs : {"1", "2", "8", "16"}) {
        SCOPED_TRACE(jobs);
        const std::string out = std::string("out") + jobs;
        const ChildResult all =
            companion({"extract", "game.mpq", "--all", out, "--jobs", jobs}, dir_);
        EXPECT_EQ(all.exitCode, 0) << all.err;
        EXPECT_EQ(all.err, "");
        if (firstOut.empty()) firstOut = all.out;
        EXPECT_EQ(all.out, firstOut);
        EXPECT_EQ(all.out,
                  "44 extracted, 0 refused, 0 failed, 0 skipped in other locales, 0 "
                  "without a name in any listfile\n");
        // Each file under the name the listfile spells it with, as it was given to add.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_ / "tree")) {
            if (entry.is_directory()) continue;
            const std::string name = fs::relative(entry.path(), dir_ / "tree").string();
            EXPECT_EQ(readAll(dir_ / (out + "/" + name)), readAll(entry.path().string())) << name;
        }
        const ChildResult one =
            companion({"extract", "game.mpq", "BIG.TXT", out + ".txt", "--jobs", jobs}, dir_);
        EXPECT_EQ(one.exitCode, 0) << one.err;
        EXPECT_EQ(readAll(dir_ / (out + ".txt")), readAll(dir_ / "tree/big.txt"));
    }
}

// A file of the tree whose name no listfile gives is found by its hashes; an entry that no name
// reaches is told by its slot.
TEST(VerifyAgainstUnnamed, FindsAFileByItsHashesAndNamesAnEntryByItsSlot) {
    TempDir dir;
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 16;
    recipe.files = {fileOf("UNITS\\A.TXT", Bytes{'a', 'b', 'c'}), fileOf("B.TXT", Bytes{'b'})};
    const BuiltArchive built = buildArchive(recipe);
    writeAll(dir / "game.mpq", built.bytes);
    fs::create_directories(dir / "tree/units");
    writeAll(dir / "tree/units/a.txt", Bytes{'a', 'b', 'c'});
    const ChildResult run = companion({"verify", "game.mpq", "--against", "tree"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "extra: slot " + std::to_string(built.fileSlots[1]) +
                           ", which no listfile names\n"
                           "compared with tree: 1 the same, 0 different, 0 missing, 1 extra\n" +
                           kReclaim);
}

TEST_F(VerifyAgainst, TellsWhatAddWouldRefuseAndWhatIsNoFolder) {
    fs::create_directory_symlink(fs::temp_directory_path(), dir_ / "tree/outside");
    ChildResult run = verify();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("outside the root"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("game.mpq: ok"), std::string::npos) << run.out;

    run = companion({"verify", "game.mpq", "--against", "tree/a.txt"}, dir_);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quentar-archive: tree/a.txt is not a folder\n");
    EXPECT_EQ(run.out, "");
}

// An encrypted file that extract cannot read by its name is a problem of verify, though its
// offset table tells a key under which it reads: the adjusted-key flag cleared on a file stored
// under the adjusted key, or set on one stored under the plain key, or a slot pointed at another
// file's block. The line names the entry and gives what extract of it fails with.
TEST(VerifyKeys, NamesAnEntryThatExtractCannotReadByItsName) {
    const std::uint32_t plainKey = BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_COMPRESSED;  // mode 21
    // Three sectors of 4096 each, stored as read.
    const Bytes content = testing::makeContent(Content::Random, 9000, 1);
    ArchiveRecipe recipe;
    recipe.files = {fileOf("UNITS\\A.TXT", content, PACKED),
                    fileOf("B.TXT", testing::makeContent(Content::Random, 5000, 2), plainKey),
                    fileOf("(listfile)", listfileBytes({"units\\a.txt", "b.txt"}))};
    const BuiltArchive sound = buildArchive(recipe);
    Archive opened;
    ASSERT_TRUE(openArchive(sound.bytes, opened));
    const auto blockOf = [&](std::size_t file) { return sound.fileBlocks[file]; };
    struct Row {
        const char* label;
        std::function<void(ArchiveRecipe&)> damage;
        const char* name;   // the entry that cannot be read, as the listfile spells it
        std::size_t file;   // its file
        std::size_t block;  // the file whose block it then names
    };
    const Row rows[] = {
        {"the adjusted-key flag cleared",
         [&](ArchiveRecipe& r) {
             BlockEntry entry = opened.blockTable[blockOf(0)];
             entry.flags &= ~BLOCK_KEY_ADJUSTED;
             r.files[0].blockOverride = entry;
         },
         "units\\a.txt", 0, 0},
        {"the adjusted-key flag set",
         [&](ArchiveRecipe& r) {
             BlockEntry entry = opened.blockTable[blockOf(1)];
             entry.flags |= BLOCK_KEY_ADJUSTED;
             r.files[1].blockOverride = entry;
         },
         "b.txt", 1, 1},
        {"a slot pointed at another file's block",
         [&](ArchiveRecipe& r) {
             const auto slot = static_cast<std::uint32_t>(sound.fileSlots[0]);
             HashEntry entry = opened.hashTable[slot];
             entry.blockIndex = blockOf(1);
             r.rawHashEntries.emplace_back(slot, entry);
         },
         "units\\a.txt", 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TempDir dir;
        ArchiveRecipe damaged = recipe;
        row.damage(damaged);
        writeAll(dir / "game.mpq", buildArchive(damaged).bytes);
        const ChildResult extract = companion({"extract", "game.mpq", row.name, "out.bin"}, dir);
        EXPECT_EQ(extract.exitCode, 1);
        const std::string lead = "quentar-archive: block " + std::to_string(blockOf(row.block)) +
                                 ": offset table entry 0 is ";
        ASSERT_EQ(extract.err.rfind(lead, 0), 0u) << extract.err;
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(jobs);
            const ChildResult verify = companion({"verify", "game.mpq", "--jobs", jobs}, dir);
            EXPECT_EQ(verify.exitCode, 1) << verify.out;
            // The entry's line, with extract's reason, and nothing else wrong.
            const std::string line = "hash slot " + std::to_string(sound.fileSlots[row.file]) +
                                     " (" + row.name + "): under the key its name gives, " +
                                     extract.err.substr(std::string("quentar-archive: ").size());
            EXPECT_EQ(verify.out.rfind(line, 0), 0u) << verify.out;
            EXPECT_EQ(verify.out.find("hash slot", line.size()), std::string::npos) << verify.out;
            EXPECT_EQ(verify.out.find("game.mpq: ok"), std::string::npos) << verify.out;
            EXPECT_EQ(verify.err, "");
        }
    }
    // Undamaged, both entries read by their names.
    TempDir dir;
    writeAll(dir / "game.mpq", sound.bytes);
    const ChildResult verify = companion({"verify", "game.mpq"}, dir);
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    EXPECT_EQ(verify.out, kReclaim + "game.mpq: ok\n");
}

// With sectors longer than the reader's batches, a file of one long sector followed by a small
// one: verify, verify --against and extract --all read both, on one thread and on several.
TEST(VerifyLargeSectors, ReadsTheFilesBehindALongSector) {
    for (const char* shift : {"14", "17", "20"}) {
        SCOPED_TRACE(shift);
        TempDir dir;
        fs::create_directories(dir / "tree");
        const Bytes big = makeContent(Content::Compressible, (3u << 19) + 5, 1);
        const Bytes small = makeContent(Content::Compressible, 15, 2);
        writeAll(dir / "tree/big.bin", big);
        writeAll(dir / "tree/small.txt", small);
        ASSERT_EQ(
            companion({"new", "p.mpq", "--sector-shift", shift, "--entries", "16"}, dir).exitCode,
            0);
        const ChildResult synced =
            companion({"sync", "p.mpq", "tree", "--mode", "20", "--quiet"}, dir);
        ASSERT_EQ(synced.exitCode, 0) << synced.err;
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(jobs);
            const ChildResult alone = companion({"verify", "p.mpq", "--jobs", jobs}, dir);
            EXPECT_EQ(alone.exitCode, 0) << alone.out << alone.err;
            EXPECT_EQ(alone.out, kReclaim + "p.mpq: ok\n");
            EXPECT_EQ(alone.err, "");
            const ChildResult against =
                companion({"verify", "p.mpq", "--against", "tree", "--jobs", jobs}, dir);
            EXPECT_EQ(against.exitCode, 0) << against.out << against.err;
            EXPECT_EQ(against.out,
                      "compared with tree: 2 the same, 0 different, 0 missing, 0 "
                      "extra\n" +
                          kReclaim + "p.mpq: ok\n");
            const std::string out = std::string("out") + jobs;
            const ChildResult all =
                companion({"extract", "p.mpq", "--all", out, "--jobs", jobs}, dir);
            EXPECT_EQ(all.exitCode, 0) << all.err;
            EXPECT_EQ(readAll(dir / (out + "/big.bin")), big);
            EXPECT_EQ(readAll(dir / (out + "/small.txt")), small);
        }
    }
}

}  // namespace
}  // namespace quentar::archive
