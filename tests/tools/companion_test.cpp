// The companion program run as a child process: new, list, extract and verify, and its
// refusals, each one line on standard error with exit status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive/read/archive_reader.h"
#include "archive/read/listfile.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/companion_runner.h"

namespace quentar::archive {
namespace {

using testing::ChildResult;
using testing::companion;
using testing::Content;
using testing::readAll;
using testing::TempDir;
using testing::writeAll;

// Only the opening is tried and no byte is read, so an empty file counts as existing, while a file
// that cannot be opened for reading counts as missing.
bool exists(const std::string& path) { return std::ifstream(path).good(); }

TEST(CompanionNew, WritesAnEmptyArchiveWithTheDefaults) {
    TempDir dir;
    ChildResult run = companion({"new", "game.mpq"}, dir);
    // A child ended by a signal has no exit status of its own, so this has to hold before the
    // status means anything.
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    // The three numbers are the entries of the hash table, the sector shift and the offset, as the
    // next test shows with 16, 0 and 512. Comparing all bytes also pins the contents of the empty
    // tables.
    EXPECT_EQ(readAll(dir / "game.mpq"), emptyArchive(1024, 3, 0));
}

TEST(CompanionNew, TakesEntriesSectorShiftAndOffset) {
    TempDir dir;
    // Each value differs from its default, so an option that was ignored would show in the
    // comparison.
    ChildResult run = companion(
        {"new", "game.mpq", "--offset", "512", "--entries", "16", "--sector-shift", "0"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    Bytes bytes = readAll(dir / "game.mpq");
    EXPECT_EQ(bytes, emptyArchive(16, 0, 512));
    Archive archive;
    ASSERT_TRUE(openArchive(bytes, archive));
    EXPECT_EQ(archive.archiveStart, 512u);
    EXPECT_EQ(archive.header.hashTableEntries, 16u);
    // The sector size is 512 shifted left by the sector shift: 512 for shift 0, and 4096 for the
    // default of 3.
    EXPECT_EQ(archive.sectorSize, 512u);
}

TEST(CompanionNew, RefusesBadOptionsAndExistingFiles) {
    struct Row {
        std::vector<std::string> args;
        int status;         // 1 refused, 2 wrong usage
        const char* error;  // the start of the line on standard error
    };
    const char* usageOfNew = "usage: quentar-archive new ARCHIVE [--entries N]";
    // Several values lie just past a limit: 33554432 is a power of two, but twice the largest
    // table of 16777216 entries, and 23 is one more than the largest sector shift. An unknown
    // command and a missing one give the general usage, so their rows include its start.
    const Row rows[] = {
        {{"new", "old.mpq"}, 1, "quentar-archive: cannot create old.mpq: File exists\n"},
        {{"new", "a.mpq", "--entries", "12"}, 2, "quentar-archive: --entries 12: a power of two"},
        {{"new", "a.mpq", "--entries", "0"}, 2, "quentar-archive: --entries 0: a power of two"},
        {{"new", "a.mpq", "--entries", "33554432"}, 2, "quentar-archive: --entries 33554432: a power of two"},
        {{"new", "a.mpq", "--entries", "x"}, 2, "quentar-archive: --entries x: a power of two"},
        {{"new", "a.mpq", "--offset", "100"}, 2, "quentar-archive: --offset 100: a multiple of 256"},
        {{"new", "a.mpq", "--sector-shift", "23"}, 2, "quentar-archive: --sector-shift 23: a number from 0 to 22"},
        {{"new", "a.mpq", "--offset", "x"}, 2, "quentar-archive: --offset x: a multiple of 256"},
        {{"new", "a.mpq", "--entries"}, 2, "quentar-archive: --entries needs a value\n"},
        {{"new", "a.mpq", "--entries", ""}, 2, "quentar-archive: --entries needs a value, not an empty text\n"},
        {{"new", "a.mpq", "-n"}, 2, "quentar-archive: unknown option -n\n"},
        {{"new", "a.mpq", "--colour", "red"}, 2, "quentar-archive: unknown option --colour\n"},
        {{"new"}, 2, "quentar-archive: new takes one archive path\n"},
        {{"new", "a.mpq", "b.mpq"}, 2, "quentar-archive: new takes one archive path\n"},
        {{"create", "a.mpq"}, 2, "quentar-archive: unknown command create\nusage: quentar-archive new"},
        {{}, 2, "quentar-archive: no command given\nusage: quentar-archive new"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        // These three bytes are no archive, yet new must leave them alone: it refuses any existing
        // file and does not look at what is in it.
        writeAll(dir / "old.mpq", Bytes{1, 2, 3});
        ChildResult run = companion(row.args, dir);
        std::string label = row.args.empty() ? "(none)" : row.args.back();
        EXPECT_EQ(run.exitCode, row.status) << label;
        EXPECT_EQ(run.out, "") << label;
        // Searching backwards from position 0 can only match at the very start, so this checks the
        // beginning of the text.
        EXPECT_EQ(run.err.rfind(row.error, 0), 0u) << label << ": " << run.err;
        // Wrong usage of a command ends with that command's usage.
        if (row.status == 2 && !row.args.empty() && row.args[0] == "new") {
            // The newline in front makes sure that the usage starts a line of its own after the
            // error.
            EXPECT_NE(run.err.find(std::string("\n") + usageOfNew), std::string::npos) << label << ": " << run.err;
        }
        EXPECT_EQ(readAll(dir / "old.mpq"), (Bytes{1, 2, 3})) << label;
        // Checked for each row: an option found wrong late on the command line must not leave a
        // half-made archive behind.
        EXPECT_FALSE(exists(dir / "a.mpq")) << label;
    }
}

// Two files at known slots: one plain, one encrypted with the adjusted key and compressed.
BuiltArchive sampleArchive() {
    ArchiveRecipe recipe;
    // The archive starts behind 256 other bytes. Positions in its header and tables count from the
    // archive's start, so code that takes them for positions in the file goes wrong with this
    // sample.
    recipe.prefix.assign(256, 0);
    recipe.files = {
        fileOf("WAR3\\MAP.W3E", testing::makeContent(Content::Random, 5000)),
        fileOf("Units\\a.mdx", testing::makeContent(Content::Pattern, 9000),
               archive::BLOCK_EXISTS | archive::BLOCK_ENCRYPTED | archive::BLOCK_KEY_ADJUSTED |
                   archive::BLOCK_COMPRESSED)};
    // The archive is built twice. The first build only tells which slots the two names fall into,
    // so that a deleted mark can be put where neither of them is.
    BuiltArchive first = buildArchive(recipe);
    // One more slot marked deleted, away from the files' own.
    std::uint32_t deleted = 0;
    while (deleted == first.fileSlots[0] || deleted == first.fileSlots[1]) ++deleted;
    // Fixing both files to the slots just found keeps the second build from moving one of them
    // onto, or past, the slot that is now marked deleted.
    recipe.files[0].slot = first.fileSlots[0];
    recipe.files[1].slot = first.fileSlots[1];
    recipe.rawHashEntries = {{deleted, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, archive::HASH_ENTRY_DELETED}}};
    // Callers must take slots and positions from this result, as the first build lacks the deleted
    // entry.
    return buildArchive(recipe);
}

TEST(CompanionList, TheSlotViewShowsTheHeaderAndEveryUsedSlot) {
    TempDir dir;
    BuiltArchive built = sampleArchive();
    writeAll(dir / "game.mpq", built.bytes);
    ChildResult run = companion({"list", "game.mpq", "--slots"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string& out = run.out;
    // The whole output is added to the failure message, since a missing piece of text alone does
    // not show what was printed in its place.
    auto has = [&](const std::string& text) {
        EXPECT_NE(out.find(text), std::string::npos) << "missing: " << text << "\n" << out;
    };
    has("archive at offset 256 of a " + std::to_string(built.bytes.size()) + "-byte file\n");
    has("sector shift 0x0003 (4096-byte sectors)");
    has("hash table: position " + std::to_string(built.header.hashTablePos) + ", 16 entries\n");
    has("block table: position " + std::to_string(built.header.blockTablePos) + ", 2 entries\n");
    const std::string plain = "slot " + std::to_string(built.fileSlots[0]) + ": hashA ";
    const std::string packed = "slot " + std::to_string(built.fileSlots[1]) + ": hashA ";
    has(plain);
    // The data begins right behind the 32-byte header. An uncompressed file takes as many bytes as
    // its size, so the next block starts at 32 + 5000 = 5032.
    has("block 0: position 32, stored 5000, size 5000, flags 0x80000000 (exists)\n");
    has(packed);
    // 9000 bytes fill three sectors of 4096, the last one in part. A compressed file starts with a
    // table of sector offsets, one more than the sectors and 4 bytes each: 4 x 4 = 16, and 9000 +
    // 16 = 9016. The flags are 0x80000000 + 0x20000 + 0x10000 + 0x200.
    has("block 1: position 5032, stored 9016, size 9000, flags 0x80030200 (exists encrypted "
        "key-adjusted compressed)\n");
    // The same search as in sampleArchive, so it arrives at the same slot: the lowest one that
    // neither file uses, which is 0, 1 or 2.
    std::int64_t deleted = 0;
    while (deleted == built.fileSlots[0] || deleted == built.fileSlots[1]) ++deleted;
    has("slot " + std::to_string(deleted) + ": deleted\n");
    // The texts above would also be found in longer output; the count makes sure that empty slots
    // are not printed.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7) << out;  // 4 header lines, 3 slots
}

// The archive's own listfile is known by its name whether or not it lists itself; extract --all
// leaves it out and does not count it among the names no listfile gives.
TEST(CompanionList, TheListfileIsKnownByItsName) {
    TempDir dir;
    ArchiveRecipe recipe;
    // The listfile names A.TXT without a line end and does not name itself, so its own name can
    // only come from the program.
    recipe.files = {fileOf("A.TXT", Bytes{1}), fileOf("(listfile)", Bytes{'A', '.', 'T', 'X', 'T'})};
    const BuiltArchive built = buildArchive(recipe);
    writeAll(dir / "game.mpq", built.bytes);
    ChildResult list = companion({"list", "game.mpq", "--slots"}, dir);
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("slot " + std::to_string(built.fileSlots[1]) + ": (listfile), "),
              std::string::npos)
        << list.out;
    ChildResult files = companion({"list", "game.mpq"}, dir);
    EXPECT_EQ(files.exitCode, 0) << files.err;
    EXPECT_NE(files.out.find("  uncompressed  (listfile)\n"), std::string::npos) << files.out;
    ChildResult all = companion({"extract", "game.mpq", "--all", "out"}, dir);
    EXPECT_EQ(all.exitCode, 0) << all.err;
    // One file is extracted out of two entries, and no other count takes in the listfile, not even
    // the one for entries without a name.
    EXPECT_EQ(all.out,
              "1 extracted, 0 refused, 0 failed, 0 skipped in other locales, 0 without a name in "
              "any listfile\n");
    EXPECT_FALSE(exists(dir / "out/(listfile)"));
}

// A listfile can come through a pipe, as a shell's process substitution gives it.
TEST(CompanionList, ReadsAListfileFromAPipe) {
    TempDir dir;
    const BuiltArchive built = sampleArchive();
    writeAll(dir / "game.mpq", built.bytes);
    // The command needs bash, as a plain POSIX shell has no <(...). The backslashes are read by
    // C++ first and by printf second: the four in the source are two in the command and one in the
    // name, Units\a.mdx, followed by CR LF.
    ChildResult run = testing::runChild(
        {"bash", "-c",
         std::string("'") + QUENTAR_ARCHIVE_PATH +
             "' list game.mpq --slots --listfile <(printf 'Units\\\\a.mdx\\r\\n')"},
        dir.path);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Without the listfile this slot is shown with its hashes only, so the name proves that the
    // pipe was read.
    EXPECT_NE(run.out.find("slot " + std::to_string(built.fileSlots[1]) + ": Units\\a.mdx, "),
              std::string::npos)
        << run.out;
}

// What a pipe fed `limit` zero bytes (or fewer, when its reader goes first) gave the companion
// run with it as standard input: what it took, and what the pipe held when it went.
std::uint64_t fedThroughStandardInput(const std::vector<std::string>& args, const TempDir& dir,
                                      std::uint64_t limit, ChildResult& run) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return UINT64_MAX;
    std::uint64_t fed = 0;
    std::thread feeder([&] {
        // A reader that goes ends the writes with EPIPE; the signal stays with this thread.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const std::vector<char> zeros(1 << 16, 0);
        while (fed < limit) {
            const ssize_t wrote = ::write(ends[1], zeros.data(), zeros.size());
            if (wrote <= 0) break;
            fed += static_cast<std::uint64_t>(wrote);
        }
        ::close(ends[1]);
    });
    testing::ChildSetup setup;
    setup.standardInput = ends[0];
    std::vector<std::string> argv{QUENTAR_ARCHIVE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    run = testing::runChild(argv, dir.path, setup);
    // The last reader goes: a write that waits for room fails.
    ::close(ends[0]);
    feeder.join();
    return fed;
}

// A listfile larger than the commands read (a pipe that does not end, /dev/zero) is refused by
// every command that takes --listfile once that much has come, read no further, and nothing is
// written.
TEST(Companion, EveryCommandRefusesAListfileLargerThanTheyRead) {
    const std::vector<std::vector<std::string>> commands = {
        {"list", "game.mpq"},
        {"extract", "game.mpq", "--all", "out"},
        {"verify", "game.mpq"},
        {"remove", "game.mpq", "war3\\*"},  // a pattern takes names from the listfiles
        {"compact", "game.mpq"},
        {"sync", "game.mpq", "tree"},
    };
    const std::string refusal = "quentar-archive: /dev/stdin: more than the " +
                                std::to_string(MAX_LISTFILE_BYTES) +
                                " bytes that the commands read of a listfile\n";
    const BuiltArchive built = sampleArchive();
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0]);
        TempDir dir;
        writeAll(dir / "game.mpq", built.bytes);
        ::mkdir((dir / "tree").c_str(), 0755);
        writeAll(dir / "tree/a.txt", Bytes{1, 2, 3});
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--listfile", "/dev/stdin"});
        ChildResult run;
        // Twice what is read: a command that reads on takes it all.
        const std::uint64_t fed =
            fedThroughStandardInput(args, dir, 2 * std::uint64_t{MAX_LISTFILE_BYTES}, run);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
        // The limit, a piece of reading beyond it, and what the pipe held.
        EXPECT_LE(fed, std::uint64_t{MAX_LISTFILE_BYTES} + (1u << 20));
        EXPECT_EQ(readAll(dir / "game.mpq"), built.bytes);
    }
}

TEST(CompanionExtract, WritesTheFileOrStandardOutput) {
    TempDir dir;
    BuiltArchive built = sampleArchive();
    writeAll(dir / "game.mpq", built.bytes);
    Bytes expected = testing::makeContent(Content::Pattern, 9000);

    // The stored name is Units\a.mdx, so this also shows that a lookup ignores case. The file is
    // encrypted with a key that depends on its position and size, so the bytes come out right only
    // if its block entry is read correctly.
    ChildResult toFile = companion({"extract", "game.mpq", "units\\A.MDX", "out.bin"}, dir);
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(readAll(dir / "out.bin"), expected);

    ChildResult toStdout = companion({"extract", "game.mpq", "UNITS\\A.MDX"}, dir);
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
    // The output is compared as bytes over its whole length, so a zero byte in the content does
    // not end it, and any message mixed into standard output would show.
    EXPECT_EQ(Bytes(toStdout.out.begin(), toStdout.out.end()), expected);

    // The folder is part of the name: the last part alone finds nothing, and nothing goes to
    // standard output.
    ChildResult missing = companion({"extract", "game.mpq", "A.MDX"}, dir);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "quentar-archive: A.MDX is not in the archive\n");
    EXPECT_EQ(missing.out, "");

    // A locale that is asked for is taken strictly: the entry the runs above found without the
    // option is not used in its place.
    ChildResult locale = companion({"extract", "game.mpq", "UNITS\\A.MDX", "--locale", "409"}, dir);
    EXPECT_EQ(locale.exitCode, 1);
    EXPECT_EQ(locale.err, "quentar-archive: UNITS\\A.MDX is not in the archive in locale 0x409\n");
}

TEST(CompanionVerify, PassesASoundArchiveAndNamesEachProblem) {
    TempDir dir;
    BuiltArchive built = sampleArchive();
    writeAll(dir / "good.mpq", built.bytes);
    ChildResult good = companion({"verify", "good.mpq"}, dir);
    EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
    // The deleted slot is the one sampleArchive puts in. It is counted, but it takes no bytes from
    // the data and is no problem, so the archive is still ok and the status 0.
    const std::string reclaim =
        "compacting would reclaim 0 bytes (0 unreachable blocks), 0 free block entries and 1 "
        "deleted slot\n";
    EXPECT_EQ(good.out, reclaim + "good.mpq: ok\n");

    Bytes bad = built.bytes;
    bad.insert(bad.end(), 16, 0);  // data behind the tables ...
    // The header starts at 256 in the file. The archive size is a 32-bit field 8 bytes into it,
    // and the sector shift a 16-bit field at 14.
    archive::storeU32(bad.data() + 256 + 8, built.header.archiveSize + 16);  // ... counted in
    archive::storeU16(bad.data() + 256 + 14, 23);                           // and no sector size
    writeAll(dir / "bad.mpq", bad);
    ChildResult run = companion({"verify", "bad.mpq"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    // Both problems are reported in one run, so the check does not stop at the first. They go to
    // standard output as the result of the command, and status 1 tells a script about them. The
    // line on reclaiming gives way to the reason why compacting is not possible.
    EXPECT_EQ(run.out,
              "header: sector shift 0x17 gives no usable sector size\n"
              "layout: the archive size " + std::to_string(built.header.archiveSize + 16) +
                  " is not the block table's end " + std::to_string(built.header.archiveSize) + "\n" +
                  "compacting is not possible as it stands: sector shift 0x17 gives no usable "
                  "sector size\n");
}

// A word that looks like an option but is none, an empty value and a number with a typo in it
// are usage errors of every command: exit 2, the command's usage, and nothing touched.
TEST(Companion, RefusesWordsThatAreNotOptions) {
    struct Row {
        std::vector<std::string> args;
        const char* error;  // the line on standard error, without the program's name
    };
    // The near misses matter most: 4O9 has the letter O in the middle, 23x begins with a valid
    // number, and "1 " ends in a space. A parser that stops at the first character it cannot use
    // would take the last two.
    const Row rows[] = {
        {{"add", "game.mpq", "-n", "a.txt"}, "unknown option -n"},
        {{"add", "game.mpq", "--root", "", "a.txt"}, "--root needs a value, not an empty text"},
        {{"add", "game.mpq", "--mode", "zz", "a.txt"}, "--mode zz: a hexadecimal number, such as 23 or 0x409"},
        {{"add", "game.mpq", "--mode", "23x", "a.txt"}, "--mode 23x: a hexadecimal number, such as 23 or 0x409"},
        {{"add", "game.mpq", "--locale", "4O9", "a.txt"}, "--locale 4O9: a hexadecimal number, such as 23 or 0x409"},
        {{"add", "game.mpq", "--jobs", "0", "a.txt"}, "--jobs 0: a number from 1 to 1024"},
        {{"remove", "game.mpq", "A.TXT", "--locale", "g"}, "--locale g: a hexadecimal number, such as 23 or 0x409"},
        {{"rename", "game.mpq", "A.TXT", "B.TXT", "--locale", "1 "}, "--locale 1 : a hexadecimal number, such as 23 or 0x409"},
        {{"extract", "game.mpq", "A.TXT", "-x"}, "unknown option -x"},
        {{"list", "game.mpq", "--listfile", ""}, "--listfile needs a value, not an empty text"},
        {{"compact", "game.mpq", "--entries", "3"}, "--entries 3: a power of two from 1 to 16777216"},
        {{"verify", "-v", "game.mpq"}, "unknown option -v"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        const Bytes archive = sampleArchive().bytes;
        // Both files exist and are good, so the words on the command line are the only reason to
        // refuse.
        writeAll(dir / "game.mpq", archive);
        writeAll(dir / "a.txt", Bytes{1, 2, 3});
        ChildResult run = companion(row.args, dir);
        const std::string label = row.args[0] + " " + row.error;
        EXPECT_EQ(run.exitCode, 2) << label;
        EXPECT_EQ(run.out, "") << label;
        // The newline belongs to the comparison, so the message has to end there and nothing may
        // follow on its line.
        EXPECT_EQ(run.err.rfind(std::string("quentar-archive: ") + row.error + "\n", 0), 0u)
            << label << ": " << run.err;
        EXPECT_NE(run.err.find("usage: quentar-archive " + row.args[0]), std::string::npos) << label;
        EXPECT_EQ(readAll(dir / "game.mpq"), archive) << label;
    }
    // Behind -- a word that starts with a dash is a name like any other.
    TempDir dir;
    writeAll(dir / "game.mpq", sampleArchive().bytes);
    // Status 1, not 2, shows that -x was accepted as a name and looked up. The message gives the
    // name in capitals, so it reads -X.
    ChildResult run = companion({"extract", "game.mpq", "--", "-x"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quentar-archive: -X is not in the archive\n");
}

// A block table full of replaced files' entries leaves no room however many slots are free:
// the refusal says so and names the compaction that makes room, which then does.
TEST(CompanionAdd, AFullBlockTableIsNamedWithTheCompactionThatMakesRoom) {
    TempDir dir;
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 16;
    for (int i = 0; i < 16; ++i) {
        // Only the entries 0 and 8 get a hash slot; the other fourteen are block entries that no
        // slot names, as replacing a file leaves them. So the block table is full at 16 while 14
        // hash slots are free.
        recipe.files.push_back(fileOf(i % 8 == 0 ? "KEPT" + std::to_string(i) : "OLD", Bytes{1}));
        recipe.files.back().hashed = i % 8 == 0;
    }
    writeAll(dir / "game.mpq", buildArchive(recipe).bytes);
    writeAll(dir / "new.txt", Bytes{7, 7});
    ChildResult refused = companion({"add", "game.mpq", "new.txt"}, dir);
    EXPECT_EQ(refused.exitCode, 1);
    // The numbers follow from the recipe: 16 entries and the new one make 17, and the limit is one
    // less than the size of the hash table, 15.
    EXPECT_EQ(refused.err,
              "quentar-archive: out of hash space in game.mpq: its block table would hold 17 "
              "entries, one for every file stored (replaced and removed ones too, until a "
              "compaction), and a hash table of 16 entries takes at most 15. Make room with: "
              "quentar-archive compact game.mpq\n");
    // Compaction drops the fourteen unreached entries and leaves two, so the same add that was
    // refused now has room.
    ASSERT_EQ(companion({"compact", "game.mpq"}, dir).exitCode, 0);
    ChildResult added = companion({"add", "game.mpq", "new.txt"}, dir);
    EXPECT_EQ(added.exitCode, 0) << added.err;
}

// An archive the user may not write is named so, not blamed on another program.
TEST(CompanionAdd, AnArchiveThatMayNotBeWrittenIsNamedSo) {
    TempDir dir;
    writeAll(dir / "game.mpq", sampleArchive().bytes);
    writeAll(dir / "a.txt", Bytes{1, 2, 3});
    testing::ChildSetup setup;
    // Permission bits do not stop root, so taking away the write permission would have no effect
    // when the tests run as root, as they often do in containers.
    if (::geteuid() == 0) {
        // Root may write anything: the run is another user's, for whom the archive is not
        // writable.
        ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
        // The other user must be able to enter the directory and read the file to add, or the run
        // would fail over one of these and not over the archive.
        ASSERT_EQ(::chmod((dir / "a.txt").c_str(), 0644), 0);
        setup.userId = 65534;
    } else {
        ASSERT_EQ(::chmod((dir / "game.mpq").c_str(), 0444), 0);
    }
    const Bytes before = readAll(dir / "game.mpq");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", "game.mpq", "a.txt"}, {"remove", "game.mpq", "UNITS\\A.MDX"}}) {
        // companion() has no parameter for the setup, so the command line is put together here and
        // given to runChild with the user to run as.
        ChildResult run = testing::runChild(
            [&] {
                std::vector<std::string> argv{QUENTAR_ARCHIVE_PATH};
                argv.insert(argv.end(), args.begin(), args.end());
                return argv;
            }(),
            dir.path, setup);
        EXPECT_EQ(run.exitCode, 1) << args[0];
        EXPECT_EQ(run.err,
                  "quentar-archive: cannot open game.mpq for write access: permission denied\n")
            << args[0];
    }
    // For both commands the opening for writing fails before anything is changed, so one
    // comparison after the loop is enough.
    EXPECT_EQ(readAll(dir / "game.mpq"), before);
}

std::uint64_t reclaimedBytes(const std::string& verifyOut) {
    const std::string lead = "compacting would reclaim ";
    const std::size_t at = verifyOut.find(lead);
    // The number is read up to the first character that is no digit, so "0 bytes" gives 0. The
    // largest value stands for a missing line, because 0 is a valid answer.
    return at == std::string::npos ? UINT64_MAX : std::stoull(verifyOut.substr(at + lead.size()));
}

// What verify says compacting would reclaim is what compact then wins, byte for byte: both come
// from one plan. A name's second entry, which no lookup reaches, counts with the rest.
TEST(CompanionVerify, TellsWhatCompactThenReclaims) {
    struct Row {
        const char* label;
        std::function<void(ArchiveRecipe&)> prepare;
    };
    // In the first row two entries have the same name, and a lookup stops at the earlier one, so
    // the 5000 bytes of the second can never be read. In the second row B.TXT has a block but no
    // slot.
    const Row rows[] = {
        {"a name's entry shadowed by an earlier one",
         [](ArchiveRecipe& r) {
             // An exact listfile, which compact keeps as it is.
             r.files = {fileOf("A.TXT", Bytes(300, 1)), fileOf("A.TXT", Bytes(5000, 2)),
                        fileOf("(listfile)", Bytes{'A', '.', 'T', 'X', 'T', '\r', '\n'})};
         }},
        {"a block no slot reaches and a deleted slot",
         [](ArchiveRecipe& r) {
             r.files = {fileOf("A.TXT", Bytes(300, 1)), fileOf("B.TXT", Bytes(700, 2))};
             r.files[1].hashed = false;
             r.deletedSlots = {3};
         }},
        {"nothing to reclaim",
         [](ArchiveRecipe& r) { r.files = {fileOf("A.TXT", Bytes(300, 1))}; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TempDir dir;
        ArchiveRecipe recipe;
        row.prepare(recipe);
        const Bytes bytes = buildArchive(recipe).bytes;
        writeAll(dir / "game.mpq", bytes);
        ChildResult verify = companion({"verify", "game.mpq"}, dir);
        // Space that could be reclaimed is not a problem of the archive, so verify still has to
        // succeed.
        EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
        const std::uint64_t told = reclaimedBytes(verify.out);
        // Without this the comparison at the end would fail with a huge number and hide that
        // verify printed no such line.
        ASSERT_NE(told, UINT64_MAX) << verify.out;
        ChildResult compact = companion({"compact", "game.mpq"}, dir);
        ASSERT_EQ(compact.exitCode, 0) << compact.err;
        // The difference is unsigned: an archive that grew would wrap around to a very large
        // number, so growth cannot pass as nothing reclaimed.
        EXPECT_EQ(bytes.size() - readAll(dir / "game.mpq").size(), told) << verify.out;
    }
}

// Blocks whose data overlap are a problem; a block table that leaves no room for an addition is
// said, though the archive is sound.
TEST(CompanionVerify, NamesOverlappingBlocksAndAFullBlockTable) {
    TempDir dir;
    ArchiveRecipe overlapping;
    overlapping.files = {fileOf("A.TXT", Bytes(300, 1)), fileOf("B.TXT", Bytes(300, 2))};
    // A.TXT takes 32..332, 300 bytes behind the header. Block 1 is set to start at 132 and ends at
    // 432, so the two share the 200 bytes from 132 to 332.
    overlapping.files[1].blockOverride = archive::BlockEntry{132, 300, 300, archive::BLOCK_EXISTS};
    writeAll(dir / "overlap.mpq", buildArchive(overlapping).bytes);
    ChildResult overlap = companion({"verify", "overlap.mpq"}, dir);
    EXPECT_EQ(overlap.exitCode, 1);
    EXPECT_NE(overlap.out.find("block 1: data 132..432 overlap block 0's 32..332\n"),
              std::string::npos)
        << overlap.out;

    ArchiveRecipe full;
    // A hash table of 2 takes one block entry less than its size, so 1, and two are there already.
    // Nothing stored is damaged by that, so the note comes before an ok and the status stays 0.
    full.hashTableEntries = 2;
    full.files = {fileOf("A.TXT", Bytes(3, 1)), fileOf("B.TXT", Bytes(3, 2))};
    writeAll(dir / "full.mpq", buildArchive(full).bytes);
    ChildResult run = companion({"verify", "full.mpq"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("capacity: the block table's 2 entries leave a hash table of 2 no room "
                           "for an addition\nfull.mpq: ok\n"),
              std::string::npos)
        << run.out;
}

TEST(Companion, EveryCommandSurvivesFilesThatAreNoArchives) {
    TempDir dir;
    writeAll(dir / "noise.bin", testing::makeContent(Content::Random, 3000));
    writeAll(dir / "empty.bin", Bytes{});
    BuiltArchive built = sampleArchive();
    // 256 bytes in front, the 32-byte header and 8 bytes of the first file: the header can be read
    // in full, but everything it points to is gone.
    Bytes cut(built.bytes.begin(), built.bytes.begin() + 256 + 40);
    writeAll(dir / "cut.mpq", cut);
    // missing.bin is never written, so the list covers random bytes, a file of length 0 and no
    // file at all.
    for (const char* file : {"noise.bin", "empty.bin", "missing.bin"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"list", file}, {"verify", file}, {"extract", file, "A"}}) {
            ChildResult run = companion(args, dir);
            ASSERT_TRUE(run.exited) << args[0] << " " << file << " signal " << run.signal;
            EXPECT_EQ(run.exitCode, 1) << args[0] << " " << file;
            // One line on standard error, naming the file.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1)
                << args[0] << " " << file << ": " << run.err;
            EXPECT_NE(run.err.find(file), std::string::npos) << args[0] << ": " << run.err;
        }
    }
    // Only the header is left: the tables lie wholly beyond the end of the file.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "cut.mpq"},
                                                 {"verify", "cut.mpq"},
                                                 {"extract", "cut.mpq", "UNITS\\A.MDX"}}) {
        ChildResult run = companion(args, dir);
        ASSERT_TRUE(run.exited) << args[0];
        EXPECT_EQ(run.exitCode, 1) << args[0];
        EXPECT_NE(run.err.find("cut.mpq: cut short"), std::string::npos)
            << args[0] << ": " << run.err;
    }
}

// A copy that stopped part of the way (the tables, at the archive's end, are the first to go)
// is refused by every command that reads the archive, the archive named, and nothing is
// written; verify still names what it finds, but calls none of what is missing reclaimable.
TEST(Companion, EveryReadingCommandRefusesAnArchiveCutShort) {
    const BuiltArchive built = sampleArchive();
    // The tables are the last thing in the sample, so its full length is also the byte the tables
    // reach to, which verify names below.
    const std::size_t whole = built.bytes.size();
    const std::string fileEnd = ", past the end of the file at ";
    struct Cut {
        const char* label;
        std::size_t size;
    };
    // Each size counts the 256 bytes in front, as hashTablePos is counted from the archive's
    // start. The first cut leaves 2968 of the first file's 5000 bytes; the second ends in the
    // middle of the third hash entry, at 16 bytes an entry; the last is the smallest loss
    // possible.
    const Cut cuts[] = {
        {"within the first file's data", 256 + 3000},
        {"within the hash table", 256 + built.header.hashTablePos + 40},
        {"one byte of the block table", whole - 1},
    };
    struct Command {
        std::vector<std::string> args;  // behind the command's name, the archive first
        const char* output;             // what must not be left behind
    };
    // Both ways to extract are here because they can fail differently: one could leave a partial
    // file, the other could already have sent bytes to standard output.
    const Command commands[] = {
        {{"list", "cut.mpq"}, nullptr},
        {{"list", "cut.mpq", "--json"}, nullptr},
        {{"extract", "cut.mpq", "WAR3\\MAP.W3E", "out.bin"}, "out.bin"},
        {{"extract", "cut.mpq", "WAR3\\MAP.W3E"}, nullptr},
        {{"extract", "cut.mpq", "--all", "out"}, "out"},
        {{"verify", "cut.mpq"}, nullptr},
        {{"compact", "cut.mpq"}, nullptr},
    };
    for (const Cut& cut : cuts) {
        const Bytes bytes(built.bytes.begin(), built.bytes.begin() + static_cast<long>(cut.size));
        for (const Command& command : commands) {
            SCOPED_TRACE(std::string(cut.label) + ": " + command.args[0] + " " +
                         command.args.back());
            // A new directory for each command, so an output left by one cannot be taken for the
            // output of the next.
            TempDir dir;
            writeAll(dir / "cut.mpq", bytes);
            const ChildResult run = companion(command.args, dir);
            ASSERT_TRUE(run.exited);
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_NE(run.err.find("cut.mpq"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("past the end of the file"), std::string::npos) << run.err;
            // verify alone writes to standard output here, as its findings are its result; the
            // refusal still goes to standard error with both byte positions.
            if (command.args[0] == "verify") {
                EXPECT_EQ(run.err,
                          "quentar-archive: cut.mpq: cut short: the archive's tables "
                          "reach to byte " +
                              std::to_string(whole) + fileEnd + std::to_string(cut.size) + "\n");
                EXPECT_NE(run.out.find("reaches past the end of the file"), std::string::npos)
                    << run.out;
                EXPECT_EQ(run.out.find("reclaim"), std::string::npos) << run.out;
            } else {
                // Nothing at all may be printed, so a script that reads the list or its JSON never
                // gets a part that looks complete.
                EXPECT_EQ(run.out, "");
            }
            if (command.output != nullptr) {
                EXPECT_FALSE(exists(dir / command.output));
            }
            // This matters most for compact, the one command here that would replace the archive:
            // it has to refuse before it writes.
            EXPECT_EQ(readAll(dir / "cut.mpq"), bytes);
        }
    }
}

}  // namespace
}  // namespace quentar::archive
