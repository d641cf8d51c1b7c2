// compact, remove, rename, extract and new over the fault-injecting backend, stopped at every
// file operation in turn. compact, killed (SIGKILL) before or behind an operation, sent a stop
// request (SIGINT) or failing there, leaves the old archive or the new one; a run that fails or
// is stopped removes its temporary file, the next compact removes the one a killed run left,
// and no temporary is ever readable by others. A killed remove or rename leaves an archive
// that reads as before or as after. extract leaves its output as it was or complete, never
// part of it, whatever signal or failure meets it, and a new file of extract --all leaves not
// even a temporary; only extract of one file and extract --all --sync flush. new leaves no file
// or the whole archive, and killed, not even a temporary. sync writing the archive anew leaves the
// old archive or the new one, each reading back whole with its listfile (or, where the new one
// cannot be made, updates it in place and says so), and sync making a missing one leaves none or
// all of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/read/archive_reader.h"
#include "platform/replacement_file.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/platform/fault_log.h"
#include "tests/safety/safety_support.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

namespace quentar::testing {
namespace {

using archive::Bytes;

const char* const kArchive = "game.mpq";
const std::string kTemporary = platform::temporaryBeside(kArchive);

// Reclaimable space ahead of every block, blocks under every key form (one compressed one
// whose name no listfile gives), a block of several MiB, one under the adjusted key longer than
// a piece of its transfer (read by a thread of its own), bytes before and behind the archive.
Bytes fixture() {
    using archive::BLOCK_COMPRESSED;
    using archive::BLOCK_ENCRYPTED;
    using archive::BLOCK_EXISTS;
    using archive::BLOCK_KEY_ADJUSTED;
    archive::ArchiveRecipe recipe;
    recipe.prefix = makeContent(Content::Pattern, 512, 3);
    recipe.sectorShift = 0;
    recipe.hashTableEntries = 32;
    archive::FileRecipe lost = archive::fileOf("lost.bin", makeContent(Content::Random, 3000, 1));
    lost.hashed = false;
    recipe.files.push_back(lost);
    recipe.files.push_back(archive::fileOf("units\\adjusted.txt",
                                           makeContent(Content::Random, 5001, 2),
                                           BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED));
    recipe.files.push_back(
        archive::fileOf("units\\packed.txt", makeContent(Content::Random, 4003, 3),
                        BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED | BLOCK_COMPRESSED));
    recipe.files.push_back(archive::fileOf("plain.txt", makeContent(Content::Random, 3002, 4),
                                           BLOCK_EXISTS | BLOCK_ENCRYPTED));
    recipe.files.push_back(archive::fileOf("big.bin", makeContent(Content::Random, 2600000, 5)));
    recipe.files.push_back(archive::fileOf("units\\large.bin",
                                           makeContent(Content::Random, 2400000, 6),
                                           BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED));
    const std::string names = "units\\adjusted.txt\r\nplain.txt\r\nbig.bin\r\nunits\\large.bin\r\n";
    recipe.files.push_back(archive::fileOf("(listfile)", Bytes(names.begin(), names.end())));
    recipe.deletedSlots = {3, 7};
    Bytes bytes = archive::buildArchive(recipe).bytes;
    const Bytes behind = makeContent(Content::Pattern, 700, 8);
    bytes.insert(bytes.end(), behind.begin(), behind.end());
    return bytes;
}

ChildResult compact(const TempDir& dir, const std::string& faults) {
    return runChild(
        {"env", "QUENTAR_FAULTS=" + faults, QUENTAR_COMPANION_FAULTY_PATH, "compact", kArchive},
        dir.path);
}

class CompactionCrash : public ::testing::Test {
  protected:
    void SetUp() override {
        original_ = fixture();
        TempDir dir;
        writeAll(dir / kArchive, original_);
        const ChildResult run = compact(dir, "log=" + dir / "log");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        compacted_ = readAll(dir / kArchive);
        log_ = readFaultLog(dir / "log");
        operations_ = static_cast<std::uint32_t>(log_.size());
        ASSERT_LT(compacted_.size(), original_.size());
        archive::Archive archive;
        ASSERT_TRUE(archive::openArchive(compacted_, archive));
        Bytes out;
        std::string error;
        ASSERT_TRUE(archive::extractFile(archive, "units\\packed.txt", 0, out, error)) << error;
        EXPECT_EQ(out, makeContent(Content::Random, 4003, 3));
        ASSERT_TRUE(archive::extractFile(archive, "units\\adjusted.txt", 0, out, error)) << error;
        EXPECT_EQ(out, makeContent(Content::Random, 5001, 2));
        ASSERT_TRUE(archive::extractFile(archive, "units\\large.bin", 0, out, error)) << error;
        EXPECT_EQ(out, makeContent(Content::Random, 2400000, 6));
        // The large block's pieces were read by a thread of its own.
        bool threadRead = false;
        for (const LoggedOp& op : log_) threadRead = threadRead || op.record.thread != 0;
        EXPECT_TRUE(threadRead);
        // Some writes of the new file and the replacement among them.
        ASSERT_GT(operations_, 20u);
    }

    // Which of the two the archive is now; fails the test for anything else.
    bool isCompacted(const TempDir& dir) {
        const Bytes now = readAll(dir / kArchive);
        EXPECT_TRUE(now == original_ || now == compacted_);
        return now == compacted_;
    }

    // The plan word `kind` aimed at operation `n` of the clean run by its thread and its number
    // there: each thread numbers its own operations, so that the same one is met in every run.
    std::string at(std::uint32_t n, const std::string& kind, const std::string& rest = "") const {
        const FaultRecord& record = log_[n].record;
        return "on=" + std::to_string(record.thread) + " " + kind + std::to_string(record.index) +
               rest;
    }

    Bytes original_;
    Bytes compacted_;
    std::vector<LoggedOp> log_;
    std::uint32_t operations_ = 0;
};

TEST_F(CompactionCrash, AKillLeavesTheOldOrTheNewArchiveAndTheNextRunCleansUp) {
    std::uint32_t outcomes[2] = {0, 0};
    // Killed before each operation, and right behind it (behind part of a write).
    for (std::uint32_t run = 0; run < 2 * operations_; ++run) {
        const std::string faults = at(run / 2, run % 2 == 0 ? "stop=" : "tear=");
        SCOPED_TRACE(faults);
        TempDir dir;
        writeAll(dir / kArchive, original_);
        // A private archive: nothing of it may be readable by others at any moment.
        ASSERT_EQ(::chmod((dir / kArchive).c_str(), 0600), 0);
        const ChildResult killed = compact(dir, faults);
        EXPECT_FALSE(killed.exited);
        const bool done = isCompacted(dir);
        ++outcomes[done ? 1 : 0];
        const bool leftover = std::filesystem::exists(dir / kTemporary);
        if (leftover) {
            EXPECT_EQ(permissionBits(dir / kTemporary) & 077, 0u);
        }
        EXPECT_EQ(permissionBits(dir / kArchive), 0600u);
        const ChildResult again = compact(dir, "");
        ASSERT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.out.find("left behind by a compaction") != std::string::npos, leftover);
        EXPECT_EQ(readAll(dir / kArchive), compacted_);
        EXPECT_FALSE(std::filesystem::exists(dir / kTemporary));
    }
    EXPECT_GT(outcomes[0], 0u);
    EXPECT_GT(outcomes[1], 0u);
}

TEST_F(CompactionCrash, AStopRequestOrAFailureLeavesNoTemporaryFile) {
    for (const bool signal : {true, false}) {
        std::uint32_t failed = 0;
        for (std::uint32_t n = 0; n < operations_; ++n) {
            const std::string faults = signal ? at(n, "signal=", ":2") : at(n, "fail=");
            SCOPED_TRACE(faults);
            TempDir dir;
            writeAll(dir / kArchive, original_);
            const ChildResult run = compact(dir, faults);
            ASSERT_TRUE(run.exited);
            EXPECT_EQ(run.exitCode == 0, isCompacted(dir)) << run.err;
            EXPECT_FALSE(std::filesystem::exists(dir / kTemporary));
            if (run.exitCode != 0) {
                ++failed;
                EXPECT_NE(run.err.find("game.mpq is unchanged"), std::string::npos) << run.err;
            }
        }
        EXPECT_GT(failed, operations_ / 2);
    }
}

// What a reader finds: every name of `present` with its content, none of `absent`.
bool holds(const Bytes& image, const std::vector<std::pair<std::string, Bytes>>& present,
           const std::vector<std::string>& absent) {
    archive::Archive archive;
    if (!archive::openArchive(image, archive)) return false;
    for (const auto& [name, content] : present) {
        Bytes out;
        std::string error;
        if (!archive::extractFile(archive, name.c_str(), 0, out, error) || out != content)
            return false;
    }
    for (const std::string& name : absent) {
        if (archive::findFileSlot(archive, name.c_str(), 0) >= 0) return false;
    }
    return true;
}

TEST(UpdateCrash, RemoveAndRenameKilledAnywhereLeaveTheOldOrTheNewEntries) {
    const Bytes original = fixture();
    const Bytes adjusted = makeContent(Content::Random, 5001, 2);
    const Bytes plain = makeContent(Content::Random, 3002, 4);
    struct Row {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, Bytes>> before;
        std::vector<std::pair<std::string, Bytes>> after;
        std::vector<std::string> gone;
    };
    const Row rows[] = {
        {{"remove", kArchive, "plain.txt", "units\\adjusted.txt"},
         {{"plain.txt", plain}, {"units\\adjusted.txt", adjusted}},
         {},
         {"plain.txt", "units\\adjusted.txt"}},
        {{"rename", kArchive, "units\\adjusted.txt", "maps\\moved.txt"},
         {{"units\\adjusted.txt", adjusted}},
         {{"maps\\moved.txt", adjusted}},
         {"units\\adjusted.txt"}},
    };
    for (const Row& row : rows) {
        TempDir counted;
        writeAll(counted / kArchive, original);
        std::vector<std::string> argv{"env", "QUENTAR_FAULTS=log=" + counted / "log",
                                      QUENTAR_COMPANION_FAULTY_PATH};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        ASSERT_EQ(runChild(argv, counted.path).exitCode, 0);
        const auto operations = static_cast<std::uint32_t>(readFaultLog(counted / "log").size());
        std::uint32_t outcomes[2] = {0, 0};
        for (std::uint32_t run = 0; run < 2 * operations; ++run) {
            const std::string faults = (run % 2 == 0 ? "stop=" : "tear=") + std::to_string(run / 2);
            SCOPED_TRACE(row.args[0] + " " + faults);
            TempDir dir;
            writeAll(dir / kArchive, original);
            argv[1] = "QUENTAR_FAULTS=" + faults;
            runChild(argv, dir.path);
            const Bytes image = readAll(dir / kArchive);
            std::vector<std::string> newNames;
            for (const auto& entry : row.after) newNames.push_back(entry.first);
            const bool old = holds(image, row.before, newNames);
            const bool done = holds(image, row.after, row.gone);
            EXPECT_TRUE(old || done);
            ++outcomes[done ? 1 : 0];
        }
        EXPECT_GT(outcomes[0], 0u);
        EXPECT_GT(outcomes[1], 0u);
    }
}

// ---- extract and new --------------------------------------------------------------------------

std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".quentar-", 0) == 0) found.push_back(name);
    }
    return found;
}

ChildResult faultyCompanion(const std::vector<std::string>& args, const std::string& faults,
                            const TempDir& dir) {
    std::vector<std::string> argv{"env", "QUENTAR_FAULTS=" + faults, QUENTAR_COMPANION_FAULTY_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, dir.path);
}

const Bytes kOld = {'o', 'l', 'd'};

// One extraction and where its output lies: a file replaced by `extract NAME OUT`, or one below
// the folder of `extract --all`, which is there with old content before each run unless the
// run makes it new (then without any name until it is whole: no temporary is ever seen).
struct ExtractRun {
    const char* label;
    std::vector<std::string> args;
    std::string output;  // relative to the run's folder
    std::string folder;  // where its temporary is made
    bool existing = true;
};

void PrintTo(const ExtractRun& run, std::ostream* os) {
    *os << run.label;
}

class ExtractCrash : public ::testing::TestWithParam<ExtractRun> {
  protected:
    void SetUp() override {
        using archive::BLOCK_COMPRESSED;
        using archive::BLOCK_ENCRYPTED;
        using archive::BLOCK_EXISTS;
        using archive::BLOCK_KEY_ADJUSTED;
        archive::ArchiveRecipe recipe;
        recipe.sectorShift = 4;
        recipe.hashTableEntries = 16;
        content_ = makeContent(Content::Random, 300000, 11);
        recipe.files.push_back(archive::fileOf(
            "units\\big.bin", content_, BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED));
        recipe.files.push_back(archive::fileOf("packed.txt",
                                               makeContent(Content::Random, 20000, 12),
                                               BLOCK_EXISTS | BLOCK_COMPRESSED));
        const std::string names = "units\\big.bin\r\npacked.txt\r\n";
        recipe.files.push_back(archive::fileOf("(listfile)", Bytes(names.begin(), names.end())));
        archive_ = archive::buildArchive(recipe).bytes;
        TempDir dir;
        prepare(dir);
        const ChildResult clean = faultyCompanion(GetParam().args, "log=" + dir / "log", dir);
        ASSERT_EQ(clean.exitCode, 0) << clean.err;
        ASSERT_EQ(readAll(dir / GetParam().output), content_);
        const std::vector<LoggedOp> log = readFaultLog(dir / "log");
        operations_ = static_cast<std::uint32_t>(log.size());
        ASSERT_GT(operations_, 10u);
        while (firstCreate_ < operations_ && log[firstCreate_].op() != FaultOp::CreateNew) {
            ++firstCreate_;
        }
        ASSERT_LT(firstCreate_, operations_);
    }

    // The archive, and the output with old content that only its owner may read.
    void prepare(const TempDir& dir) const {
        writeAll(dir / kArchive, archive_);
        std::filesystem::create_directories(dir / GetParam().folder);
        if (!GetParam().existing) return;
        writeAll(dir / GetParam().output, kOld);
        ASSERT_EQ(::chmod((dir / GetParam().output).c_str(), 0600), 0);
    }

    // The output is the old file (none, for a new one) or the whole new one, and still private.
    void expectWholeOrOld(const TempDir& dir, bool done) const {
        const std::string output = dir / GetParam().output;
        if (!GetParam().existing) {
            if (done) {
                EXPECT_EQ(readAll(output), content_);
            } else if (std::filesystem::exists(output)) {
                EXPECT_EQ(readAll(output), content_);
            }
            return;
        }
        const Bytes now = readAll(output);
        EXPECT_TRUE(now == kOld || now == content_) << now.size() << " bytes";
        if (done) {
            EXPECT_EQ(now, content_);
        }
        EXPECT_EQ(permissionBits(output), 0600u);
    }

    bool written(const TempDir& dir) const {
        const std::string output = dir / GetParam().output;
        return std::filesystem::exists(output) && readAll(output) == content_;
    }

    Bytes archive_;
    Bytes content_;
    std::uint32_t operations_ = 0;
    // The first step of writing an output: the failures before it are the reader's, whose
    // sweeps are those of the reading commands.
    std::uint32_t firstCreate_ = 0;
};

TEST_P(ExtractCrash, AKillLeavesTheOldOrTheWholeFileAndTheNextRunCleansUp) {
    std::uint32_t outcomes[2] = {0, 0};
    for (std::uint32_t run = 0; run < 2 * operations_; ++run) {
        const std::string faults = (run % 2 == 0 ? "stop=" : "tear=") + std::to_string(run / 2);
        SCOPED_TRACE(faults);
        TempDir dir;
        prepare(dir);
        const ChildResult killed = faultyCompanion(GetParam().args, faults, dir);
        EXPECT_FALSE(killed.exited);
        expectWholeOrOld(dir, false);
        ++outcomes[written(dir) ? 1 : 0];
        for (const std::string& leftover : temporariesIn(dir / GetParam().folder)) {
            EXPECT_TRUE(GetParam().existing) << "a new file left " << leftover;
            EXPECT_EQ(permissionBits(dir / GetParam().folder + "/" + leftover) & 077, 0u)
                << leftover;
        }
        // What a kill left does not stand in the way of the next run, which removes it.
        const ChildResult again = faultyCompanion(GetParam().args, "", dir);
        ASSERT_EQ(again.exitCode, 0) << again.err;
        expectWholeOrOld(dir, true);
        EXPECT_EQ(temporariesIn(dir / GetParam().folder), std::vector<std::string>{});
    }
    EXPECT_GT(outcomes[0], 0u);
    EXPECT_GT(outcomes[1], 0u);
}

TEST_P(ExtractCrash, AFailureOrAStopRequestLeavesTheOldFileAndSaysSo) {
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    std::uint32_t failed = 0;
    std::uint32_t interrupted = 0;
    for (std::uint32_t at = 0; at < 2 * operations_; ++at) {
        const bool signal = at % 2 == 1;
        if (!signal && at / 2 < firstCreate_) continue;
        const std::string faults =
            signal ? "signal=" + std::to_string(at / 2) + ":" + std::to_string(signals[at / 2 % 4])
                   : "fail=" + std::to_string(at / 2);
        SCOPED_TRACE(faults);
        TempDir dir;
        prepare(dir);
        const ChildResult run = faultyCompanion(GetParam().args, faults, dir);
        ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
        expectWholeOrOld(dir, run.exitCode == 0);
        EXPECT_EQ(temporariesIn(dir / GetParam().folder), std::vector<std::string>{});
        if (run.exitCode == 0) continue;
        EXPECT_EQ(run.exitCode, 1);
        // extract --all may have written this file whole before another one failed.
        if (GetParam().folder == ".") {
            EXPECT_EQ(readAll(dir / GetParam().output), kOld);
        }
        if (!GetParam().existing && !written(dir)) {
            EXPECT_FALSE(std::filesystem::exists(dir / GetParam().output));
        }
        EXPECT_NE(run.err, "");
        if (signal) {
            ++interrupted;
            EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
        } else {
            ++failed;
        }
    }
    EXPECT_GT(failed, (operations_ - firstCreate_) / 2);
    EXPECT_GT(interrupted, operations_ / 2);
}

INSTANTIATE_TEST_SUITE_P(
    , ExtractCrash,
    ::testing::Values(
        ExtractRun{"one", {"extract", kArchive, "units\\big.bin", "out.bin"}, "out.bin", "."},
        ExtractRun{"all", {"extract", kArchive, "--all", "out"}, "out/units/big.bin", "out/units"},
        // One thread, so that every operation of the sweep is the calling thread's.
        ExtractRun{"all_new",
                   {"extract", kArchive, "--all", "out", "--jobs", "1"},
                   "out/units/big.bin",
                   "out/units",
                   false},
        ExtractRun{"all_new_sync",
                   {"extract", kArchive, "--all", "out", "--sync", "--jobs", "1"},
                   "out/units/big.bin",
                   "out/units",
                   false}),
    [](const auto& param) { return std::string(param.param.label); });

// extract of one file flushes it before it takes its place; extract --all flushes nothing, as tar
// does, unless given --sync, and then each file.
TEST(ExtractFlushes, OneFileAlwaysAndTheFilesOfAllOnlyWithSync) {
    archive::ArchiveRecipe recipe;
    recipe.hashTableEntries = 16;
    const std::string names = "a.txt\r\nsub\\b.txt\r\nsub\\c.txt\r\n";
    for (const char* name : {"a.txt", "sub\\b.txt", "sub\\c.txt"}) {
        recipe.files.push_back(archive::fileOf(name, makeContent(Content::Compressible, 9000, 3),
                                               archive::BLOCK_EXISTS | archive::BLOCK_COMPRESSED));
    }
    recipe.files.push_back(archive::fileOf("(listfile)", Bytes(names.begin(), names.end())));
    const Bytes built = archive::buildArchive(recipe).bytes;
    struct Row {
        std::vector<std::string> args;
        std::size_t flushes;
    };
    const Row rows[] = {
        {{"extract", kArchive, "a.txt", "out.bin"}, 1},
        {{"extract", kArchive, "--all", "out"}, 0},
        {{"extract", kArchive, "--all", "out", "--sync"}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.back());
        TempDir dir;
        writeAll(dir / kArchive, built);
        const ChildResult run = faultyCompanion(row.args, "log=" + dir / "log", dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::size_t flushes = 0;
        for (const LoggedOp& op : readFaultLog(dir / "log")) {
            if (op.op() == FaultOp::Flush) ++flushes;
        }
        EXPECT_EQ(flushes, row.flushes);
    }
}

TEST(NewCrash, LeavesNoFileOrTheWholeArchiveAndNeverAPartOfIt) {
    const std::vector<std::string> args = {"new", kArchive, "--entries", "4096"};
    TempDir counted;
    ASSERT_EQ(faultyCompanion(args, "log=" + counted / "log", counted).exitCode, 0);
    const Bytes made = readAll(counted / kArchive);
    const std::vector<LoggedOp> log = readFaultLog(counted / "log");
    // Written through a temporary that is flushed and put in place.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log.front().op(), FaultOp::CreateNew);
    EXPECT_EQ(log.back().op(), FaultOp::Replace);
    const auto operations = static_cast<std::uint32_t>(log.size());
    for (std::uint32_t run = 0; run < 3 * operations; ++run) {
        const char* kinds[] = {"stop=", "tear=", "fail="};
        const std::string faults = kinds[run % 3] + std::to_string(run / 3);
        SCOPED_TRACE(faults);
        TempDir dir;
        const ChildResult result = faultyCompanion(args, faults, dir);
        const bool exists = std::filesystem::exists(dir / kArchive);
        if (exists) {
            EXPECT_EQ(readAll(dir / kArchive), made);
        }
        if (result.exited) {
            EXPECT_EQ(result.exitCode == 0, exists) << result.err;
        }
        if (result.exited && result.exitCode != 0) {
            // A line that names the archive, and no temporary, which has no name to give.
            EXPECT_NE(result.err.find(kArchive), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find(".quentar-"), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("  "), std::string::npos) << result.err;
        }
        // Killed or not: the archive has no name until it is whole, so no temporary is left.
        EXPECT_EQ(temporariesIn(dir.path), std::vector<std::string>{});
    }
}

// ---- sync written anew, and sync making the archive --------------------------------------------

// sync over the fault-injecting backend, killed before or behind every operation, failing at it or
// sent a stop request ahead of it: the archive is the old one or the new one, byte for byte, and
// reads back whole with its listfile either way; a run that ends removes its temporary file, one
// a kill left is private, and the next sync finishes the job and removes it.
TEST(SyncCrash, WrittenAnewItLeavesTheOldOrTheNewArchive) {
    // The last with (attributes), which the rewrite makes for the new block table.
    for (const auto& [mode, attributes] :
         {std::pair{"0", false}, std::pair{"23", false}, std::pair{"23", true}}) {
        SCOPED_TRACE(std::string("mode ") + mode + (attributes ? " with (attributes)" : ""));
        const std::unique_ptr<Addition> sync =
            companionCommand("sync", mode, QUENTAR_COMPANION_PATH, true, attributes);
        TempDir counted;
        sync->prepare(counted.path);
        const ChildResult clean =
            sync->run(counted.path, QUENTAR_COMPANION_FAULTY_PATH, "log=" + counted / "log");
        ASSERT_EQ(clean.exitCode, 0) << clean.err;
        ASSERT_EQ(readAll(counted / kArchive), sync->completed());
        const std::vector<LoggedOp> log = readFaultLog(counted / "log");
        const auto operations = static_cast<std::uint32_t>(log.size());
        // The new archive is written beside the old one and put in its place.
        ASSERT_TRUE(std::any_of(log.begin(), log.end(),
                                [](const LoggedOp& op) { return op.op() == FaultOp::Replace; }));
        std::uint32_t outcomes[2] = {0, 0};
        for (std::uint32_t run = 0; run < 4 * operations; ++run) {
            const std::uint32_t at = run / 4;
            const char* kinds[] = {"stop=", "tear=", "fail=", "signal="};
            std::string faults = kinds[run % 4] + std::to_string(at);
            if (run % 4 == 3) faults += at % 2 == 0 ? ":2" : ":15";
            SCOPED_TRACE(faults);
            TempDir dir;
            sync->prepare(dir.path);
            // A private archive: nothing of it may be readable by others at any moment.
            ASSERT_EQ(::chmod((dir / kArchive).c_str(), 0600), 0);
            const ChildResult result = sync->run(dir.path, QUENTAR_COMPANION_FAULTY_PATH, faults);
            const Bytes image = readAll(dir / kArchive);
            std::string why;
            // The file of the rewrite could not be made (or the archive looked at) while the
            // archive was still held: the update went in place instead, and says so.
            if (result.exited && result.out.find("game.mpq is updated in place: it cannot be "
                                                 "written anew") != std::string::npos) {
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_TRUE(sync->holdsCompletedFiles(image, &why)) << why;
                EXPECT_FALSE(std::filesystem::exists(dir / kTemporary));
                continue;
            }
            const bool done = image == sync->completed();
            EXPECT_TRUE(done || image == sync->fixture().bytes);
            EXPECT_NE(sync->judge(image, &why), Verdict::Lost) << why;
            ++outcomes[done ? 1 : 0];
            const bool leftover = std::filesystem::exists(dir / kTemporary);
            if (result.exited) {
                EXPECT_EQ(result.exitCode == 0, done) << result.err;
                EXPECT_FALSE(leftover);
                continue;
            }
            if (leftover) {
                EXPECT_EQ(permissionBits(dir / kTemporary) & 077, 0u);
            }
            const ChildResult again = sync->run(dir.path, QUENTAR_COMPANION_PATH);
            ASSERT_EQ(again.exitCode, 0) << again.err;
            EXPECT_EQ(again.out.find("left behind by a rewrite") != std::string::npos, leftover)
                << again.out;
            EXPECT_EQ(readAll(dir / kArchive), sync->completed());
            EXPECT_FALSE(std::filesystem::exists(dir / kTemporary));
        }
        EXPECT_GT(outcomes[0], 0u);
        EXPECT_GT(outcomes[1], 0u);
    }
}

TEST(SyncCrash, MakingTheArchiveLeavesNoneOrAllOfIt) {
    const std::vector<AddedFile> tree = syncTree();
    const auto layOut = [&](const TempDir& dir) { layOutFiles(dir.path, tree); };
    const std::vector<std::string> args = {"sync", kArchive, "mod", "--mode", "23"};
    TempDir counted;
    layOut(counted);
    ASSERT_EQ(faultyCompanion(args, "log=" + counted / "log", counted).exitCode, 0);
    const Bytes made = readAll(counted / kArchive);
    const auto operations = static_cast<std::uint32_t>(readFaultLog(counted / "log").size());
    ASSERT_GT(operations, 10u);
    for (std::uint32_t run = 0; run < 4 * operations; ++run) {
        const char* kinds[] = {"stop=", "tear=", "fail=", "signal="};
        std::string faults = kinds[run % 4] + std::to_string(run / 4);
        if (run % 4 == 3) faults += ":2";
        SCOPED_TRACE(faults);
        TempDir dir;
        layOut(dir);
        const ChildResult result = faultyCompanion(args, faults, dir);
        const bool exists = std::filesystem::exists(dir / kArchive);
        if (exists) {
            EXPECT_EQ(readAll(dir / kArchive), made);
        }
        if (result.exited) {
            EXPECT_EQ(result.exitCode == 0, exists) << result.err;
            EXPECT_EQ(temporariesIn(dir.path), std::vector<std::string>{});
            continue;
        }
        // What a kill left stands not in the way of the next run.
        ASSERT_EQ(faultyCompanion(args, "", dir).exitCode, 0);
        EXPECT_EQ(readAll(dir / kArchive), made);
        EXPECT_EQ(temporariesIn(dir.path), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace quentar::testing
