// sync when a write fails, over the fault-injecting backend and under a real file size limit: on
// each of its ways (the update in place, the archive written anew beside the old one, a missing
// archive made) a write that fails for a full disk (ENOSPC) or a file size limit (EFBIG) is told
// with the system's reason, and one that fails otherwise with its line as it was; the archive is
// as it was (or not made) and no temporary is left. A rewrite whose file cannot be made beside
// the archive gives way to the update in place where that fits, and says so; where only a
// rewrite could hold the update, sync refuses and says why.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/replacement_file.h"
#include "tests/platform/fault_log.h"
#include "tests/safety/safety_support.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

namespace quentar::testing {
namespace {

namespace fs = std::filesystem;

const char* const kArchive = "game.mpq";
const char* const kDiskFull = ": no space left on the disk";
const char* const kSizeLimit = ": the file would exceed the file size limit";

std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".quentar-", 0) == 0) found.push_back(name);
    }
    return found;
}

enum class Way { InPlace, Rewrite, Make };

const char* wayName(Way way) {
    return way == Way::InPlace ? "in place" : way == Way::Rewrite ? "written anew" : "made";
}

// A sync of the given way: the archive it starts from (none for Make) and its command line.
struct SyncRun {
    Bytes start;
    std::vector<AddedFile> tree;
    std::vector<std::string> args;
};

SyncRun syncRunOf(Way way) {
    if (way == Way::Make) return SyncRun{{}, syncTree(), {"sync", kArchive, "mod", "--mode", "23"}};
    const bool rewritten = way == Way::Rewrite;
    const std::unique_ptr<Addition> sync =
        companionCommand("sync", "23", QUENTAR_COMPANION_PATH, rewritten);
    return SyncRun{sync->fixture().bytes,
                   changedSyncTree(rewritten),
                   {"sync", kArchive, "mod", "--mode", "23", "--jobs", "3"}};
}

void prepare(const TempDir& dir, const SyncRun& run) {
    if (!run.start.empty()) writeAll(dir / kArchive, run.start);
    layOutFiles(dir.path, run.tree);
}

ChildResult companionRun(const std::string& companion, const std::vector<std::string>& args,
                         const std::string& faults, const TempDir& dir,
                         const ChildSetup& setup = {}) {
    std::vector<std::string> argv{"env", "QUENTAR_FAULTS=" + faults, companion};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, dir.path, setup);
}

// "on=T fail=N" for the first and the last write or copy into the file the way writes: the
// archive opened for writing in place, else the file made beside it.
std::vector<std::string> writesOf(const std::vector<LoggedOp>& log, Way way) {
    std::int64_t handle = -1;
    std::vector<std::string> writes;
    for (const LoggedOp& op : log) {
        const bool opened =
            way == Way::InPlace
                ? op.op() == FaultOp::OpenWrite && op.data == kArchive
                : op.op() == FaultOp::CreateNew && op.data.find(".quentar-") != std::string::npos;
        if (handle < 0 && opened && op.record.result == 1) {
            handle = op.record.handle;
            continue;
        }
        if (handle >= 0 && op.record.handle == handle &&
            (op.op() == FaultOp::Write || op.op() == FaultOp::Copy)) {
            const std::string at = "on=" + std::to_string(op.record.thread) +
                                   " fail=" + std::to_string(op.record.index);
            if (writes.size() == 2) writes.pop_back();
            writes.push_back(at);
        }
    }
    EXPECT_EQ(writes.size(), 2u) << "writes into the file of the sync " << wayName(way);
    return writes;
}

// The archive as it was (or still missing), and nothing left beside it.
void expectUnchanged(const TempDir& dir, const SyncRun& run) {
    if (run.start.empty()) {
        EXPECT_FALSE(fs::exists(dir / kArchive));
    } else {
        EXPECT_EQ(readAll(dir / kArchive), run.start);
    }
    EXPECT_EQ(temporariesIn(dir.path), std::vector<std::string>{});
}

TEST(SyncWriteFailure, AFullDiskOrAFileSizeLimitIsToldWithTheSystemsReason) {
    struct Reason {
        const char* label;
        int code;            // the system's error of the failed write; 0: any other
        const char* reason;  // what the line says of it; null: nothing of either
    };
    const Reason reasons[] = {
        {"full disk", ENOSPC, kDiskFull},
        {"file size limit", EFBIG, kSizeLimit},
        {"another failure", EIO, nullptr},
    };
    for (const Way way : {Way::InPlace, Way::Rewrite, Way::Make}) {
        SCOPED_TRACE(wayName(way));
        const SyncRun run = syncRunOf(way);
        TempDir counted;
        prepare(counted, run);
        const ChildResult clean = companionRun(QUENTAR_COMPANION_FAULTY_PATH, run.args,
                                               "log=" + counted / "log", counted);
        ASSERT_EQ(clean.exitCode, 0) << clean.err;
        for (const std::string& at : writesOf(readFaultLog(counted / "log"), way)) {
            for (const Reason& reason : reasons) {
                SCOPED_TRACE(std::string(reason.label) + " at " + at);
                TempDir dir;
                prepare(dir, run);
                const ChildResult failed =
                    companionRun(QUENTAR_COMPANION_FAULTY_PATH, run.args,
                                 at + " errno=" + std::to_string(reason.code), dir);
                ASSERT_TRUE(failed.exited);
                EXPECT_EQ(failed.exitCode, 1);
                if (reason.reason != nullptr) {
                    EXPECT_NE(failed.err.find(reason.reason), std::string::npos) << failed.err;
                } else {
                    EXPECT_EQ(failed.err.find(kDiskFull), std::string::npos) << failed.err;
                    EXPECT_EQ(failed.err.find(kSizeLimit), std::string::npos) << failed.err;
                    EXPECT_NE(failed.err.find("quentar-archive: "), std::string::npos)
                        << failed.err;
                }
                expectUnchanged(dir, run);
            }
        }
    }
}

// The system's own EFBIG, from a file size limit below what the sync would write.
TEST(SyncWriteFailure, ARealFileSizeLimitIsToldSo) {
    for (const Way way : {Way::InPlace, Way::Make}) {
        SCOPED_TRACE(wayName(way));
        const SyncRun run = syncRunOf(way);
        TempDir dir;
        prepare(dir, run);
        ChildSetup setup;
        setup.fileSizeLimit = run.start.empty() ? 4096 : run.start.size() + 512;
        const ChildResult limited = companionRun(QUENTAR_COMPANION_PATH, run.args, "", dir, setup);
        ASSERT_TRUE(limited.exited) << "ended by signal " << limited.signal;
        EXPECT_EQ(limited.exitCode, 1);
        EXPECT_NE(limited.err.find(kSizeLimit), std::string::npos) << limited.err;
        expectUnchanged(dir, run);
    }
}

// The rewrite's file cannot be made beside the archive (its create fails): the update goes in
// place where it fits, else nothing is written.
TEST(SyncWriteFailure, ARewriteWhoseFileCannotBeMadeGivesWayToTheUpdateInPlace) {
    struct Row {
        const char* label;
        bool fits;  // an update in place fits the tables
    };
    for (const Row& row : {Row{"dead space", true}, Row{"full tables", false}}) {
        SCOPED_TRACE(row.label);
        SyncRun run;
        std::unique_ptr<Addition> sync;
        if (row.fits) {
            sync = companionCommand("sync", "23", QUENTAR_COMPANION_PATH, true);
            run = SyncRun{sync->fixture().bytes,
                          changedSyncTree(true),
                          {"sync", kArchive, "mod", "--mode", "23", "--jobs", "3"}};
        } else {
            TempDir made;
            ASSERT_EQ(
                runChild({QUENTAR_COMPANION_PATH, "new", kArchive, "--entries", "4"}, made.path)
                    .exitCode,
                0);
            run = SyncRun{readAll(made / kArchive), syncTree(), {"sync", kArchive, "mod"}};
        }
        TempDir counted;
        prepare(counted, run);
        const ChildResult clean = companionRun(QUENTAR_COMPANION_FAULTY_PATH, run.args,
                                               "log=" + counted / "log", counted);
        ASSERT_EQ(clean.exitCode, 0) << clean.err;
        ASSERT_NE(clean.out.find("; written anew ("), std::string::npos) << clean.out;
        std::string at;
        for (const LoggedOp& op : readFaultLog(counted / "log")) {
            if (op.op() == FaultOp::CreateNew && op.record.result == 1) {
                at = "on=" + std::to_string(op.record.thread) +
                     " fail=" + std::to_string(op.record.index);
                break;
            }
        }
        ASSERT_FALSE(at.empty());
        TempDir dir;
        prepare(dir, run);
        const ChildResult result = companionRun(QUENTAR_COMPANION_FAULTY_PATH, run.args, at, dir);
        ASSERT_TRUE(result.exited);
        const std::string cannot =
            "it cannot be written anew: no new file can be made beside it: cannot create a file "
            "beside game.mpq";
        if (row.fits) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_NE(result.out.find("game.mpq is updated in place: it cannot be written anew "
                                      "(no new file can be made beside it: cannot create a file "
                                      "beside game.mpq)\n"),
                      std::string::npos)
                << result.out;
            EXPECT_NE(result.out.find("; updated in place\n"), std::string::npos) << result.out;
            std::string why;
            EXPECT_TRUE(sync->holdsCompletedFiles(readAll(dir / kArchive), &why)) << why;
            EXPECT_EQ(temporariesIn(dir.path), std::vector<std::string>{});
        } else {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err,
                      "quentar-archive: cannot sync game.mpq: its tables cannot hold "
                      "the update, and " +
                          cannot + "\n");
            expectUnchanged(dir, run);
        }
    }
}

}  // namespace
}  // namespace quentar::testing
