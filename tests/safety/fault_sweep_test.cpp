// Every file operation of a whole addition, one at a time: made to fail, the process stopped
// dead before it or in the middle of it, or a stop request raised ahead of it. A failure must
// leave the archive byte for byte as it was with its own message; a stop must leave either
// the original archive or the completed one, which a later addition can still grow; a stop
// request must cancel the update without a message of its own. The runs that fail are logged,
// and every crash image of their way back is judged too. The same holds for the companion's
// add of several files in one update (the archive holds none of them or all), and for its sync
// in place, remove and rename, each with the listfile it keeps exact: every image is the old
// archive or the complete new one, both reading back whole with their listfile. The add of
// several files and the sync store an empty file among them.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <set>

#include "tests/safety/power_loss.h"
#include "tests/safety/safety_support.h"
#include "tests/support/test_data.h"

namespace quentar::testing {
namespace {

const std::string kTool = QUENTAR_TOOL_PATH;
const std::string kFaulty = QUENTAR_FAULTY_PATH;
const std::string kCompanion = QUENTAR_COMPANION_PATH;
const std::string kCompanionFaulty = QUENTAR_COMPANION_FAULTY_PATH;

const std::string kArchive = kArchiveName;
const std::string kFile = kFileName;

// Messages of failures found before anything is written.
const std::set<std::string> kBeforeWriting = {
    "",  // no header found
    "Error: cannot open " + kFile,
    "Error: invalid filesize of " + kFile,
    "Error: cannot open " + kArchive,
    "Error: invalid mpq file " + kArchive,
    "Error: cannot open " + kArchive + " for write access",
    "Error: " + kArchive + " was changed by another program",
    "Error: cannot open file : " + kFile,
    "Error while reading from " + kFile,
    "Error: " + kArchive + " would grow beyond 4 GB",
};
// Messages of failures found while writing.
const std::set<std::string> kWhileWriting = {
    "Error while writing to " + kArchive,
    "Error while writing mpq header to " + kArchive,
    "Error while writing hash table to " + kArchive,
    "Error while writing block table to " + kArchive,
};

struct Case {
    const char* fixture;
    const char* mode;
    bool batch = false;  // three files in one add of the companion
    // A command of the companion on the synced fixture: "sync" (a changed tree, in place),
    // "remove" or "rename"; null for an addition.
    const char* command = nullptr;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.fixture << " mode " << c.mode << (c.batch ? " batch" : "")
        << (c.command != nullptr ? std::string(" ") + c.command : "");
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.fixture) + "_mode" + info.param.mode +
           (info.param.batch ? "_batch" : "") +
           (info.param.command != nullptr ? std::string("_") + info.param.command : "");
}

Fixture fixtureNamed(const std::string& name) {
    if (name == "builder") return builderFixture();
    if (name == "offset") return offsetFixture();
    return grownFixture(kTool);
}

// Where the phases of a clean run lie in its operation log.
struct Phases {
    std::vector<LoggedOp> log;
    std::int64_t writeHandle = -1;
    std::size_t headerRead = 0;   // the header search's read: short, it reads as the file's end
    std::size_t updateStart = 0;  // the positioning for the first write
    std::size_t firstWrite = 0;   // the first operation that changes the archive
    std::size_t headerSeek = 0;   // the positioning for the final header
    std::size_t headerFlush = 0;  // the flush that makes the final header durable
};

Phases phasesOf(std::vector<LoggedOp> log, std::uint32_t archiveStart) {
    Phases phases;
    phases.log = std::move(log);
    phases.writeHandle = writeHandleOf(phases.log);
    std::size_t lastHeaderWrite = 0;
    bool seenWrite = false;
    for (std::size_t i = 0; i < phases.log.size(); ++i) {
        const LoggedOp& op = phases.log[i];
        if (op.record.handle != phases.writeHandle) continue;
        const bool changes =
            op.op() == FaultOp::Write || op.op() == FaultOp::Copy || op.op() == FaultOp::Truncate;
        if (changes && !seenWrite) {
            phases.firstWrite = i;
            phases.updateStart = phases.log[i - 1].op() == FaultOp::Seek ? i - 1 : i;
            seenWrite = true;
        }
        if (op.op() == FaultOp::Write && op.record.position == archiveStart &&
            op.record.requested == 32) {
            lastHeaderWrite = i;
        }
    }
    phases.headerSeek = lastHeaderWrite - 1;
    while (phases.log[phases.headerRead].op() != FaultOp::Read) ++phases.headerRead;
    for (phases.headerFlush = lastHeaderWrite;
         phases.headerFlush < phases.log.size() &&
         phases.log[phases.headerFlush].op() != FaultOp::Flush;
         ++phases.headerFlush) {
    }
    return phases;
}

// Which handle each operation used, by the path opened on it at that moment.
std::vector<std::string> pathsOf(const std::vector<LoggedOp>& log) {
    std::map<std::int64_t, std::string> open;
    std::vector<std::string> paths;
    for (const LoggedOp& op : log) {
        if ((op.op() == FaultOp::OpenRead || op.op() == FaultOp::OpenWrite) &&
            op.record.result == 1) {
            open[op.record.handle] = op.data;
        }
        paths.push_back(open.count(op.record.handle) ? open[op.record.handle] : op.data);
    }
    return paths;
}

class FaultSweep : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        if (GetParam().command != nullptr) {
            addition_ = companionCommand(GetParam().command, GetParam().mode, kCompanion, false,
                                         std::string(GetParam().fixture) == "attributed");
        } else if (GetParam().batch) {
            // An empty file among them: an entry without data in the same update.
            std::vector<AddedFile> files = batchFiles();
            files.insert(files.begin() + 2, AddedFile{"units\\blank.txt", "UNITS\\BLANK.TXT", {}});
            addition_ = std::make_unique<Addition>(fixtureNamed(GetParam().fixture),
                                                   GetParam().mode, files, kCompanion);
        } else {
            addition_ = std::make_unique<Addition>(fixtureNamed(GetParam().fixture),
                                                   GetParam().mode, additionContent(), kTool);
        }
        tool_ = addition_->isBatch() ? kCompanion : kTool;
        faulty_ = addition_->isBatch() ? kCompanionFaulty : kFaulty;
        TempDir dir;
        addition_->prepare(dir.path);
        const ChildResult clean = addition_->run(dir.path, faulty_, "log=" + dir / "log");
        ASSERT_TRUE(clean.exited && clean.exitCode == 0) << clean.out << clean.err;
        // The test backend writes exactly what the shipped one does.
        ASSERT_EQ(readAll(dir / kArchivePath), addition_->completed());
        archive::Archive archive;
        ASSERT_TRUE(archive::openArchive(addition_->fixture().bytes, archive));
        phases_ = phasesOf(readFaultLog(dir / "log"), archive.archiveStart);
        paths_ = pathsOf(phases_.log);
        ASSERT_GT(phases_.firstWrite, 0u);
        ASSERT_LT(phases_.headerSeek, phases_.headerFlush);
        ASSERT_LT(phases_.headerFlush, phases_.log.size());
    }

    std::string where(std::size_t n) const {
        return "operation " + std::to_string(n) + " (" + faultOpName(phases_.log[n].op()) + " on " +
               paths_[n] + ", thread " + std::to_string(phases_.log[n].record.thread) + ")";
    }

    // The plan word `kind` (fail=, stop=, ...) aimed at the n-th operation of the clean run: each
    // thread numbers its own operations, so that the same operation is met in every run.
    std::string at(std::size_t n, const std::string& kind) const {
        const FaultRecord& record = phases_.log[n].record;
        return "on=" + std::to_string(record.thread) + " " + kind + std::to_string(record.index);
    }

    std::unique_ptr<Addition> addition_;
    std::string tool_;    // the real program
    std::string faulty_;  // the same over the fault-injecting backend
    Phases phases_;
    std::vector<std::string> paths_;
};

TEST_P(FaultSweep, AFailureRestoresTheArchiveByteForByte) {
    const Addition& addition = *addition_;
    CrashTally tally;
    for (std::size_t n = 0; n < phases_.log.size(); ++n) {
        SCOPED_TRACE(where(n));
        TempDir dir;
        addition.prepare(dir.path);
        const ChildResult result =
            addition.run(dir.path, faulty_, at(n, "fail=") + " log=" + dir / "log");
        const Bytes image = readAll(dir / kArchivePath);
        const FaultOp op = phases_.log[n].op();
        ASSERT_TRUE(result.exited) << result.out;
        if (result.exitCode == 0) {
            // Only a lost hint, or a step behind the durable final header, may fail unnoticed;
            // a cut that fails leaves the safety copy behind the complete archive.
            // The companion's first look at the archive (open and stamp) only tells it apart
            // from the files to add.
            const bool identityLook = addition.isBatch() && n <= 1;
            // sync's look for what a rewrite that crashed left beside the archive: nothing there.
            const bool leftoverLook = op == FaultOp::Remove && paths_[n] == kArchivePath;
            EXPECT_TRUE(op == FaultOp::StartFlush || n > phases_.headerFlush ||
                        n == phases_.headerRead || identityLook || leftoverLook)
                << result.out;
            std::string why;
            EXPECT_EQ(addition.judge(image, &why), Verdict::Completed) << why;
            if (op != FaultOp::Truncate) {
                EXPECT_EQ(image, addition.completed());
            }
            continue;
        }
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(image, addition.fixture().bytes) << result.out;
        bool oneLine = false;
        const std::string message = failureMessage(result.out, &oneLine);
        if (addition.isBatch()) {
            // The companion names its failures on standard error, a line each.
            EXPECT_FALSE(result.err.empty());
        } else if (!oneLine) {
            ADD_FAILURE() << result.out;
        } else if (n < phases_.updateStart) {
            EXPECT_TRUE(kBeforeWriting.count(message)) << message;
        } else if (op != FaultOp::Copy && paths_[n] == kFilePath) {
            // Whatever fails on the file to add (its read, position or stamp) is its read.
            EXPECT_EQ(message, "Error while reading from " + kFile);
        } else {
            EXPECT_TRUE(kWhileWriting.count(message)) << message;
        }
        const std::size_t lostBefore = tally.lost.size();
        judgePowerLoss(addition, addition.fixture().bytes, readFaultLog(dir / "log"), tally);
        for (std::size_t i = lostBefore; i < tally.lost.size(); ++i) {
            tally.lost[i] = where(n) + " failed; " + tally.lost[i];
        }
    }
    for (const std::string& lost : tally.lost) ADD_FAILURE() << "lost after a failure: " << lost;
    std::printf(
        "faults injected: %zu; crash images of the restores judged: %zu (%zu original, %zu "
        "completed, %zu lost)\n",
        phases_.log.size(), tally.judged, tally.original, tally.completed, tally.lost.size());
}

TEST_P(FaultSweep, AStopLeavesTheOriginalOrTheCompletedArchive) {
    const Addition& addition = *addition_;
    std::size_t stops = 0;
    std::size_t verdicts[3] = {0, 0, 0};
    for (std::size_t n = 0; n < phases_.log.size(); ++n) {
        for (const char* kind : {"stop=", "tear="}) {
            SCOPED_TRACE(std::string(kind) + " at " + where(n));
            TempDir dir;
            addition.prepare(dir.path);
            const ChildResult result = addition.run(dir.path, faulty_, at(n, kind));
            ASSERT_FALSE(result.exited) << result.out;
            ASSERT_EQ(result.signal, SIGKILL);
            ++stops;
            const Bytes image = readAll(dir / kArchivePath);
            std::string why;
            const Verdict verdict = addition.judge(image, &why);
            ++verdicts[static_cast<int>(verdict)];
            EXPECT_NE(verdict, Verdict::Lost) << why;
            if (n < phases_.firstWrite) {
                EXPECT_EQ(image, addition.fixture().bytes);
            }
            // Whatever the stop left is an archive the tool can add to again (a removal or a
            // rename that completed has nothing left to do).
            if (verdict == Verdict::Completed && !addition.repeatable()) continue;
            const ChildResult again = addition.run(dir.path, tool_);
            EXPECT_TRUE(again.exited && again.exitCode == 0) << again.out << again.err;
            EXPECT_TRUE(addition.holdsCompletedFiles(readAll(dir / kArchivePath), &why)) << why;
        }
    }
    std::printf("stops: %zu (%zu original, %zu completed, %zu lost)\n", stops, verdicts[0],
                verdicts[1], verdicts[2]);
}

TEST_P(FaultSweep, AStopRequestCancelsTheUpdate) {
    const Addition& addition = *addition_;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (std::size_t n = 0; n < phases_.log.size(); ++n) {
        const int signal = signals[n % 3];
        SCOPED_TRACE("signal " + std::to_string(signal) + " ahead of " + where(n));
        TempDir dir;
        addition.prepare(dir.path);
        const ChildResult result =
            addition.run(dir.path, faulty_, at(n, "signal=") + ":" + std::to_string(signal));
        ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
        const Bytes image = readAll(dir / kArchivePath);
        if (n >= phases_.headerSeek) {
            // Past the last look at the request the update is as good as done.
            EXPECT_EQ(result.exitCode, 0) << result.out;
            EXPECT_EQ(image, addition.completed());
            continue;
        }
        EXPECT_EQ(result.exitCode, 1);
        if (!addition.isBatch()) {
            bool oneLine = false;
            EXPECT_EQ(failureMessage(result.out, &oneLine), "");
            EXPECT_TRUE(oneLine) << result.out;
        }
        EXPECT_EQ(image, addition.fixture().bytes) << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , FaultSweep,
    ::testing::Values(Case{"builder", "0"}, Case{"builder", "3"}, Case{"builder", "20"},
                      Case{"builder", "23"}, Case{"offset", "0"}, Case{"offset", "3"},
                      Case{"offset", "20"}, Case{"offset", "23"}, Case{"grown", "0"},
                      Case{"grown", "23"}, Case{"builder", "0", true}, Case{"builder", "23", true},
                      Case{"offset", "3", true}, Case{"offset", "20", true},
                      Case{"synced", "0", false, "sync"}, Case{"synced", "23", false, "sync"},
                      Case{"synced", "3", false, "remove"}, Case{"synced", "0", false, "rename"},
                      Case{"synced", "23", false, "rename"},
                      // (attributes) written anew in the same update as the changes.
                      Case{"attributed", "23", false, "sync"},
                      Case{"attributed", "0", false, "rename"}),
    caseName);

}  // namespace
}  // namespace quentar::testing
