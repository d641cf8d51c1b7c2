// The companion's compact on archives made by the builder: what it keeps around the archive,
// the hash table sizes it takes, the file's permission bits, and what it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/read/archive_verify.h"
#include "archive/read/listfile.h"
#include "archive/rewrite/compaction.h"
#include "platform/file_api.h"
#include "platform/replacement_file.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/archive_checks.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/companion_runner.h"

namespace quentar::testing {
namespace {

using archive::BLOCK_COMPRESSED;
using archive::BLOCK_ENCRYPTED;
using archive::BLOCK_EXISTS;
using archive::BLOCK_KEY_ADJUSTED;

// Builds small archives in memory, writes each to a temporary folder, runs the companion's compact
// on it as a child process and compares the file left behind with what the builder put in. Most
// tests start from made(), whose result carries the archive's bytes together with the contents
// that must still be found, so the same value serves as input and as expectation. Successful runs
// are checked by opening the new archive and looking the files up. Refusals are checked by exit
// code, by message and by the file being byte for byte what it was.
const char* const kArchive = "game.mpq";

// A block no entry reaches ahead of files in several key forms, bytes before the archive and
// behind it.
struct Made {
    // The whole file image: prefix, archive and behind, in that order. held lists only the files a
    // lookup should find, so the unreachable block is not in it.
    Bytes bytes;
    HeldFiles held;
    Bytes prefix = makeContent(Content::Pattern, 768, 1);
    Bytes behind = makeContent(Content::Random, 333, 2);
};

// With lostFirst, lost.bin takes block 0 and first.bin becomes block 1, so dropping the lost block
// moves everything after it. Without it, first.bin is block 0 and can stay where it is. firstFlags
// applies to first.bin alone.
Made made(std::uint32_t firstFlags = BLOCK_EXISTS, bool lostFirst = true) {
    Made m;
    archive::ArchiveRecipe recipe;
    recipe.prefix = m.prefix;
    recipe.sectorShift = 0;
    recipe.hashTableEntries = 16;
    if (lostFirst) {
        archive::FileRecipe lost =
            archive::fileOf("lost.bin", makeContent(Content::Random, 1500, 3));
        // Gives the block no hash table entry, which makes its 1500 bytes space that compaction
        // can reclaim.
        lost.hashed = false;
        recipe.files.push_back(lost);
    }
    // Three ways a block can depend on its place. first.bin is plain unless the caller says
    // otherwise; units\key.txt has a key adjusted to its position, but being compressed it has an
    // offset table to find the key from; plain.txt is encrypted under a key that does not change
    // with position.
    const std::vector<archive::FileRecipe> files = {
        archive::fileOf("first.bin", makeContent(Content::Random, 1201, 4), firstFlags),
        archive::fileOf("units\\key.txt", makeContent(Content::Random, 2002, 5),
                        BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED | BLOCK_COMPRESSED),
        archive::fileOf("plain.txt", makeContent(Content::Random, 903, 6),
                        BLOCK_EXISTS | BLOCK_ENCRYPTED)};
    for (const archive::FileRecipe& file : files) {
        recipe.files.push_back(file);
        m.held[{upper(file.name), 0}] = file.content;
    }
    m.bytes = archive::buildArchive(recipe).bytes;
    // Appended after the archive is built, so the size in the archive's header does not count
    // these 333 bytes.
    m.bytes.insert(m.bytes.end(), m.behind.begin(), m.behind.end());
    return m;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. If opening fails, the
// test is marked failed and the caller goes on with whatever the archive holds.
archive::Archive opened(const Bytes& bytes) {
    archive::Archive archive;
    EXPECT_TRUE(archive::openArchive(bytes, archive));
    return archive;
}

TEST(Compact, KeepsTheBytesBeforeTheArchiveAndBehindIt) {
    TempDir dir;
    const Made m = made();
    writeAll(dir / kArchive, m.bytes);
    const ChildResult run = companion({"compact", kArchive}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The first 20 characters are the fixed part of the message, up to and including the space
    // after the colon.
    EXPECT_EQ(run.out.substr(0, 20), "compacted game.mpq: ");
    const Bytes after = readAll(dir / kArchive);
    // Guards the iterator arithmetic below: with 768 + 333 = 1101 bytes or fewer, the two ranges
    // would overlap or run outside the buffer.
    ASSERT_GT(after.size(), m.prefix.size() + m.behind.size());
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 768), m.prefix);
    EXPECT_EQ(Bytes(after.end() - 333, after.end()), m.behind);
    const archive::Archive archive = opened(after);
    EXPECT_EQ(archive.archiveStart, 768u);
    // Start, header size and trailing bytes must add up to the file's length, which proves that
    // the header was given the new size and no gap was left ahead of the trailing bytes.
    EXPECT_EQ(std::uint64_t{archive.archiveStart} + archive.header.archiveSize + 333, after.size());
    EXPECT_EQ(checkHeld(archive, m.held), "");
    EXPECT_EQ(archive::verifyArchive(archive), std::vector<std::string>{});
    const archive::ReclaimableSpace space = reclaimable(archive);
    EXPECT_EQ(space.bytes + space.unreachableBlocks + space.deletedSlots, 0u);
}

TEST(Compact, BuildsTheHashTableOfTheSizeGiven) {
    TempDir dir;
    const Made m = made();
    writeAll(dir / kArchive, m.bytes);
    // All three files are named because a slot in a table of another size can be computed only
    // from the name. The names are separated by semicolons here, not by line ends.
    const std::string names = "first.bin;plain.txt;units\\key.txt";
    writeAll(dir / "names.txt", Bytes(names.begin(), names.end()));
    // Both rounds work on the same file: the table grows from 16 entries to 64, and that result is
    // then shrunk to 4, which leaves one slot free beside the three files.
    for (const char* entries : {"64", "4"}) {
        SCOPED_TRACE(entries);
        const ChildResult run =
            companion({"compact", kArchive, "--entries", entries, "--listfile", "names.txt"}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const archive::Archive archive = opened(readAll(dir / kArchive));
        EXPECT_EQ(archive.header.hashTableEntries, std::stoul(entries));
        EXPECT_EQ(checkHeld(archive, m.held), "");
        EXPECT_EQ(archive::verifyArchive(archive), std::vector<std::string>{});
    }
}

TEST(Compact, KeepsThePermissionBits) {
    TempDir dir;
    writeAll(dir / kArchive, made().bytes);
    ASSERT_EQ(::chmod((dir / kArchive).c_str(), 0640), 0);
    ASSERT_EQ(companion({"compact", kArchive}, dir).exitCode, 0);
    struct stat info {};
    ASSERT_EQ(::stat((dir / kArchive).c_str(), &info), 0);
    // The mask drops the file type from st_mode and keeps the permission bits along with
    // set-user-ID, set-group-ID and sticky, so none of those may appear either.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(Compact, KeepsTheOwnerAndGroupWhereTheSystemAllows) {
    if (::geteuid() != 0) GTEST_SKIP() << "only a privileged run can give a file away";
    TempDir dir;
    writeAll(dir / kArchive, made().bytes);
    // Two different numbers, so that an owner and group passed on in the wrong order would be
    // noticed.
    ASSERT_EQ(::chown((dir / kArchive).c_str(), 4321, 5432), 0);
    ASSERT_EQ(companion({"compact", kArchive}, dir).exitCode, 0);
    struct stat info {};
    ASSERT_EQ(::stat((dir / kArchive).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 5432u);
}

// The archive a link leads to is compacted beside itself; the link stays a link, so that `add`
// through it and `compact` through it go on meaning one archive.
TEST(Compact, FollowsASymbolicLinkToTheArchive) {
    TempDir dir;
    const Made m = made();
    std::filesystem::create_directory(dir / "real");
    writeAll(dir / "real/game.mpq", m.bytes);
    ASSERT_EQ(::chmod((dir / "real/game.mpq").c_str(), 0600), 0);
    // A relative target is resolved from the folder the link lies in, so this one leads to
    // real/game.mpq whatever the working directory.
    std::filesystem::create_symlink("real/game.mpq", dir / "link.mpq");
    const ChildResult run = companion({"compact", "link.mpq"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.mpq"));
    const Bytes after = readAll(dir / "real/game.mpq");
    EXPECT_LT(after.size(), m.bytes.size());
    EXPECT_EQ(checkHeld(opened(after), m.held), "");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "real/game.mpq").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Looks in the link's folder as well as the archive's for names that begin with .quentar-,
    // since a temporary file could have been left in either.
    for (const char* folder : {".", "real"}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir / folder)) {
            EXPECT_EQ(entry.path().filename().string().rfind(".quentar-", 0), std::string::npos)
                << entry.path();
        }
    }
}

// Replacing a file with other names would leave them on the old archive.
TEST(Compact, RefusesAnArchiveWithMoreThanOneName) {
    TempDir dir;
    const Made m = made();
    writeAll(dir / kArchive, m.bytes);
    std::filesystem::create_hard_link(dir / kArchive, dir / "other.mpq");
    const ChildResult run = companion({"compact", kArchive}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "quentar-archive: game.mpq has 2 names (hard links), and replacing it by the "
              "compacted archive would part them: not compacted; game.mpq is unchanged\n");
    EXPECT_EQ(readAll(dir / kArchive), m.bytes);
    // The count shows that both names still lead to one file; equal bytes alone would not tell
    // that from a replaced copy.
    EXPECT_EQ(std::filesystem::hard_link_count(dir / kArchive), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir / platform::temporaryBeside(kArchive)));
}

TEST(Compact, TakesAnArchiveWhoseNameFillsTheSystemsLimit) {
    TempDir dir;
    const Made m = made();
    // The name has 241 + 4 = 245 characters. With the usual limit of 255 bytes for a file name, a
    // temporary name made by adding more than ten characters to it could not be created.
    const std::string name = std::string(241, 'a') + ".mpq";
    writeAll(dir / name, m.bytes);
    const ChildResult run = companion({"compact", name}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes after = readAll(dir / name);
    EXPECT_LT(after.size(), m.bytes.size());
    EXPECT_EQ(checkHeld(opened(after), m.held), "");
}

TEST(Compact, MovesNoBlockThatNeedsANameUnlessItMoves) {
    // Uncompressed under an adjusted key, with no name known: fine where it stays, refused
    // where it would move.
    for (const bool lostFirst : {false, true}) {
        SCOPED_TRACE(lostFirst ? "moved" : "in place");
        TempDir dir;
        // The flags leave out BLOCK_COMPRESSED, so first.bin has no offset table from which its
        // key could be found.
        const Made m = made(BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED, lostFirst);
        writeAll(dir / kArchive, m.bytes);
        const ChildResult run = companion({"compact", kArchive}, dir);
        if (!lostFirst) {
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(checkHeld(opened(readAll(dir / kArchive)), m.held), "");
            continue;
        }
        EXPECT_EQ(run.exitCode, 1);
        // The message names block 1 because lost.bin holds block 0. The slot is computed, not
        // written out, and is the home slot of first.bin in the table of 16 entries that made()
        // builds.
        EXPECT_EQ(run.err,
                  "quentar-archive: cannot compact game.mpq: block 1 (slot " +
                      std::to_string(archive::homeSlot("first.bin", 16)) +
                      ") is encrypted with a key adjusted to its position and stored without "
                      "compression: its name is needed to move it (give a listfile that names "
                      "it); game.mpq is unchanged\n");
        EXPECT_EQ(readAll(dir / kArchive), m.bytes);
    }
}

TEST(Compact, RefusesWhatItCannotDoAndWritesNothing) {
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* error;  // the first line on standard error
    };
    // Status 2 stands for a command line that is wrong in itself, 1 for a request that fails on
    // the files. 12 is no power of two; 2 is one, but three files do not fit; 32 would be large
    // enough, but the slots cannot be computed anew without names.
    const Row rows[] = {
        {{"compact", kArchive, "--entries", "12"},
         2,
         "quentar-archive: --entries 12: a power of two from 1 to 16777216"},
        {{"compact", kArchive, "--entries", "2"},
         1,
         "quentar-archive: cannot compact game.mpq: a hash table of 2 entries cannot hold"},
        {{"compact", kArchive, "--entries", "32"},
         1,
         "quentar-archive: cannot compact game.mpq: 3 used slots have no known name"},
        {{"compact", kArchive, "--listfile", "none.txt"},
         1,
         "quentar-archive: cannot open none.txt"},
        {{"compact", "none.mpq"}, 1, "quentar-archive: cannot open none.mpq: no such file"},
        {{"compact", kArchive, "extra"}, 2, "quentar-archive: compact takes one archive path"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        // Each row gets its own folder and archive, so no row depends on what an earlier one did.
        TempDir dir;
        const Made m = made();
        writeAll(dir / kArchive, m.bytes);
        const ChildResult run = companion(row.args, dir);
        EXPECT_EQ(run.exitCode, row.status);
        // Compares only as many characters as the row gives, so a row may stop before the details
        // of a message. An output shorter than that simply fails the comparison.
        EXPECT_EQ(run.err.substr(0, std::string(row.error).size()), row.error) << run.err;
        EXPECT_EQ(readAll(dir / kArchive), m.bytes);
        EXPECT_FALSE(std::filesystem::exists(dir / platform::temporaryBeside("game.mpq")));
    }
}

TEST(Compact, WaitsForNobodyWhoHoldsTheArchive) {
    TempDir dir;
    const Made m = made();
    writeAll(dir / kArchive, m.bytes);
    // The handle has to stay open until the child process has ended. The companion is expected to
    // give up at once; if it waited for the handle, this test would never reach the close below.
    const platform::FileHandle held = platform::openForReading((dir / kArchive).c_str());
    ASSERT_TRUE(platform::isOpen(held));
    const ChildResult run = companion({"compact", kArchive}, dir);
    platform::closeFile(held);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "quentar-archive: cannot open game.mpq for write access (another program holds "
              "it); game.mpq is unchanged\n");
    EXPECT_EQ(readAll(dir / kArchive), m.bytes);
}

// A listfile that names what no lookup reaches, names an entry twice or leaves out what a
// --listfile names is written anew behind the kept blocks, in its own mode; an exact one is
// kept as it is.
TEST(Compact, MakesTheListfileExact) {
    TempDir dir;
    // No block is lost here and nothing surrounds the archive, so the listfile is the only thing
    // compact has to change.
    archive::ArchiveRecipe recipe;
    recipe.hashTableEntries = 16;
    recipe.files = {
        archive::fileOf("A.TXT", makeContent(Content::Random, 300, 1)),
        archive::fileOf("B.TXT", makeContent(Content::Random, 400, 2)),
        archive::fileOf("(listfile)", archive::listfileBytes({"a.txt", "GONE.TXT", "A.TXT"}),
                        BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED | BLOCK_COMPRESSED)};
    writeAll(dir / kArchive, archive::buildArchive(recipe).bytes);
    writeAll(dir / "more.txt", archive::listfileBytes({"b.txt"}));
    ChildResult run = companion({"compact", kArchive, "--listfile", "more.txt"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(", its listfile made exact"), std::string::npos) << run.out;
    archive::Archive archive;
    ASSERT_TRUE(archive::openArchive(readAll(dir / kArchive), archive));
    EXPECT_EQ(archive::verifyArchive(archive), std::vector<std::string>{});
    Bytes listfile;
    std::string error;
    ASSERT_TRUE(archive::readArchiveListfileBytes(archive, listfile, error)) << error;
    // Names are matched without regard to case and the first spelling stays: A.TXT repeats a.txt
    // and is dropped, GONE.TXT has no entry and is dropped, and b.txt comes from more.txt as
    // spelled there.
    EXPECT_EQ(std::string(listfile.begin(), listfile.end()), "a.txt\r\nb.txt\r\n");
    const std::int64_t slot = archive::findFileSlot(archive, "(listfile)", 0);
    // A negative slot means not found, and cast to std::size_t it would index far outside the hash
    // table, so the test has to stop here.
    ASSERT_GE(slot, 0);
    const archive::BlockEntry& block =
        archive.blockTable[archive.hashTable[static_cast<std::size_t>(slot)].blockIndex];
    EXPECT_EQ(block.flags, BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED | BLOCK_COMPRESSED);
    // Behind the kept blocks, the last block of the table.
    EXPECT_EQ(archive.hashTable[static_cast<std::size_t>(slot)].blockIndex, 2u);
    EXPECT_EQ(checkHeld(archive, {{{"A.TXT", 0}, makeContent(Content::Random, 300, 1)},
                                  {{"B.TXT", 0}, makeContent(Content::Random, 400, 2)}}),
              "");
    const Bytes compacted = readAll(dir / kArchive);
    // No --listfile this time: the archive's own listfile now names both files, so the output must
    // not mention it and the bytes must stay the same.
    run = companion({"compact", kArchive}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("listfile"), std::string::npos) << run.out;
    EXPECT_EQ(readAll(dir / kArchive), compacted);
}

}  // namespace
}  // namespace quentar::testing
