// The tool as a POSIX process: started without its standard streams, printing into a pipe
// that nobody reads, under a file size limit, asked to stop by signals, and given paths that
// name no regular file, denied the threads it asks for. Each case runs the real binary (or, where
// an operation has to be singled out, the same tool over the fault-injecting backend) and judges
// the archive it leaves: the completed one, or the original byte for byte.
//
// QUENTAR_TOOL and QUENTAR_FAULTY, when set, replace the two built binaries of the tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/read/archive_reader.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/platform/fault_log.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

namespace quentar::cli_test {
namespace {

using archive::Bytes;
using testing::ChildResult;
using testing::ChildSetup;
using testing::Content;
using testing::FaultOp;
using testing::LoggedOp;
using testing::readAll;
using testing::TempDir;
using testing::writeAll;

const char* const kArchive = "game.mpq";
const char* const kFile = "new.bin";
const std::string kCanceled = "Operation canceled.\n";

std::string binary(const char* variable, const char* built) {
    const char* given = std::getenv(variable);
    return given != nullptr && *given != '\0' ? given : built;
}

std::string tool() {
    return binary("QUENTAR_TOOL", QUENTAR_TOOL_PATH);
}
std::string faulty() {
    return binary("QUENTAR_FAULTY", QUENTAR_FAULTY_PATH);
}
std::string companion() {
    return QUENTAR_COMPANION_PATH;
}
std::string companionFaulty() {
    return QUENTAR_COMPANION_FAULTY_PATH;
}

// An archive of 512-byte sectors holding one file, `prefix` bytes behind its file's start,
// and the file to add: many sectors, so that the tool prints dots while it writes.
struct Addition {
    Bytes archive;
    Bytes content;

    explicit Addition(std::size_t contentBytes = 1u << 20, std::uint32_t prefix = 0) {
        archive::ArchiveRecipe recipe;
        recipe.prefix = Bytes(prefix, 0x5A);
        recipe.sectorShift = 0;
        recipe.hashTableEntries = 16;
        recipe.files = {archive::fileOf("OLD.TXT", testing::makeContent(Content::Pattern, 3000, 3))};
        archive = archive::buildArchive(recipe).bytes;
        content = testing::makeContent(Content::Compressible, contentBytes, 9);
    }

    void prepare(const TempDir& dir) const {
        writeAll(dir / kArchive, archive);
        writeAll(dir / kFile, content);
    }

    // The archive a plain run of the tool leaves.
    Bytes completed(const std::string& mode) const {
        TempDir dir;
        prepare(dir);
        const ChildResult result = testing::runChild({tool(), kArchive, kFile, mode}, dir.path);
        EXPECT_TRUE(result.exited && result.exitCode == 0) << result.out;
        return readAll(dir / kArchive);
    }
};

void expectCanceledWithoutMessage(const ChildResult& result) {
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_GE(result.out.size(), kCanceled.size());
    EXPECT_EQ(result.out.substr(result.out.size() - kCanceled.size()), kCanceled);
    EXPECT_EQ(result.out.find("Error"), std::string::npos) << result.out;
}

// ---- Standard streams and output that goes nowhere -------------------------------------------

struct StreamCase {
    const char* label;
    std::vector<int> closedStreams;
    bool outputReaderGone;
    const char* mode;
};

// The tool's output never lands in the archive, and a reader that has gone away does not stop
// the update: it completes, and exits by its own result.
TEST(Streams, OutputThatGoesNowhereLeavesTheUpdateAsItIs) {
    const Addition addition;
    const StreamCase rows[] = {
        {"without standard output", {1}, false, "1"},
        {"without standard output and error", {1, 2}, false, "3"},
        {"without any standard stream", {0, 1, 2}, false, "23"},
        {"into a pipe without a reader", {}, true, "0"},
        {"into a pipe without a reader, compressing", {}, true, "23"},
    };
    for (const StreamCase& row : rows) {
        SCOPED_TRACE(row.label);
        TempDir dir;
        addition.prepare(dir);
        ChildSetup setup;
        setup.closedStreams = row.closedStreams;
        setup.outputReaderGone = row.outputReaderGone;
        const ChildResult result =
            testing::runChild({tool(), kArchive, kFile, row.mode}, dir.path, setup);
        ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(readAll(dir / kArchive) == addition.completed(row.mode))
            << "the archive differs from the one of a plain run";
    }
}

// ---- A file size limit -----------------------------------------------------------------------

// The write past the limit fails like any short write: the archive is put back and the run
// says so, instead of being ended by SIGXFSZ half way.
TEST(FileSizeLimit, AWriteBeyondItFailsAndTheArchiveIsRestored) {
    const Addition addition;
    for (const char* mode : {"0", "23"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        addition.prepare(dir);
        ChildSetup setup;
        setup.fileSizeLimit = addition.archive.size() + 4096;
        const ChildResult result =
            testing::runChild({tool(), kArchive, kFile, mode}, dir.path, setup);
        ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.out.find("Error while writing"), std::string::npos) << result.out;
        EXPECT_TRUE(readAll(dir / kArchive) == addition.archive) << "the archive was not restored";
    }
}

// ---- Stop requests, raised ahead of a chosen operation ---------------------------------------

std::vector<LoggedOp> cleanLog(const Addition& addition, const std::string& mode) {
    TempDir dir;
    addition.prepare(dir);
    const ChildResult result = testing::runChild(
        {"env", "QUENTAR_FAULTS=log=" + dir / "log", faulty(), kArchive, kFile, mode}, dir.path);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.out;
    return testing::readFaultLog(dir / "log");
}

// The descriptor the n-th successful open of `op` on `path` (from 0) returned, and where.
struct Opened {
    std::int64_t handle = -1;
    std::size_t index = 0;
};
Opened nthOpen(const std::vector<LoggedOp>& log, FaultOp op, const std::string& path, int n) {
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].op() == op && log[i].data == path && log[i].record.result == 1 && n-- == 0) {
            return Opened{log[i].record.handle, i};
        }
    }
    return Opened{};
}

enum class Moment { SecondSearchRead, AfterFirstArchiveChange };

struct StopCase {
    const char* label;
    int signal;
    Moment moment;
    const char* mode;
};

std::size_t operationAt(const std::vector<LoggedOp>& log, Moment moment) {
    if (moment == Moment::SecondSearchRead) {
        const Opened archive = nthOpen(log, FaultOp::OpenRead, kArchive, 0);
        int reads = 0;
        for (std::size_t i = archive.index; i < log.size(); ++i) {
            if (log[i].op() == FaultOp::Read && log[i].record.handle == archive.handle &&
                ++reads == 2) {
                return i;
            }
        }
    } else {
        const Opened writer = nthOpen(log, FaultOp::OpenWrite, kArchive, 0);
        for (std::size_t i = writer.index; i < log.size(); ++i) {
            const FaultOp op = log[i].op();
            if (log[i].record.handle == writer.handle &&
                (op == FaultOp::Write || op == FaultOp::Copy || op == FaultOp::Truncate)) {
                return i + 1;
            }
        }
    }
    return log.size();
}

// Ctrl-C, Ctrl-\ and a termination request during the header search end the run right there;
// during the update they put the archive back. The header lies behind 1 MiB, eight chunks of
// the search.
TEST(StopRequests, EndTheSearchAtOnceAndTheUpdateWithTheArchiveRestored) {
    const Addition addition(64u << 10, 1u << 20);
    const StopCase rows[] = {
        {"Ctrl-C in the search", SIGINT, Moment::SecondSearchRead, "0"},
        {"Ctrl-\\ in the search", SIGQUIT, Moment::SecondSearchRead, "0"},
        {"termination in the search", SIGTERM, Moment::SecondSearchRead, "23"},
        {"Ctrl-\\ in the update", SIGQUIT, Moment::AfterFirstArchiveChange, "0"},
        {"Ctrl-\\ in a compressing update", SIGQUIT, Moment::AfterFirstArchiveChange, "23"},
    };
    for (const StopCase& row : rows) {
        SCOPED_TRACE(row.label);
        const std::vector<LoggedOp> clean = cleanLog(addition, row.mode);
        const std::size_t at = operationAt(clean, row.moment);
        ASSERT_LT(at, clean.size());
        TempDir dir;
        addition.prepare(dir);
        const std::string faults = "QUENTAR_FAULTS=signal=" + std::to_string(at) + ":" +
                                   std::to_string(row.signal) + " log=" + dir / "log";
        const ChildResult result =
            testing::runChild({"env", faults, faulty(), kArchive, kFile, row.mode}, dir.path);
        expectCanceledWithoutMessage(result);
        EXPECT_TRUE(readAll(dir / kArchive) == addition.archive) << "the archive was not restored";
        if (row.moment == Moment::SecondSearchRead) {
            EXPECT_EQ(result.out, kCanceled);
            // The read it was raised ahead of is the last operation of the run.
            EXPECT_EQ(testing::readFaultLog(dir / "log").size(), at + 1);
        }
    }
}

// ---- Paths that name no regular file ---------------------------------------------------------

struct PathCase {
    const char* label;
    std::string archive;
    std::string file;
    std::string message;
};

// A FIFO without a writer is refused at once; before, the open waited for a writer for ever
// and no signal but SIGKILL ended the run. The watchdog only turns such a hang into a failure.
TEST(NoRegularFile, AFifoIsRefusedAtOnce) {
    const Addition addition(4096);
    const PathCase rows[] = {
        {"the file to add is a FIFO", kArchive, "pipe.fifo", "Error: cannot open PIPE.FIFO\n"},
        {"the archive is a FIFO", "game.fifo", kFile, "Error: cannot open GAME.FIFO\n"},
    };
    for (const PathCase& row : rows) {
        SCOPED_TRACE(row.label);
        TempDir dir;
        addition.prepare(dir);
        ASSERT_EQ(::mkfifo((dir / "pipe.fifo").c_str(), 0644), 0);
        ASSERT_EQ(::mkfifo((dir / "game.fifo").c_str(), 0644), 0);
        ChildSetup setup;
        setup.watchdogSeconds = 30;
        const ChildResult result =
            testing::runChild({tool(), row.archive, row.file, "0"}, dir.path, setup);
        ASSERT_FALSE(result.watchdogFired) << "the tool hung on the FIFO";
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, row.message + kCanceled);
        EXPECT_TRUE(readAll(dir / kArchive) == addition.archive);
    }
}

// The file to add swapped for a FIFO between its size check and its second open: the tool
// stops itself ahead of that open, the test swaps the file, and the open must refuse it.
TEST(NoRegularFile, AFileSwappedForAFifoBeforeItsSecondOpenIsRefused) {
    const Addition addition(4096);
    for (const char* mode : {"0", "23"}) {
        SCOPED_TRACE(mode);
        const std::vector<LoggedOp> clean = cleanLog(addition, mode);
        const Opened second = nthOpen(clean, FaultOp::OpenRead, kFile, 1);
        ASSERT_GT(second.index, 0u);
        TempDir dir;
        addition.prepare(dir);
        ChildSetup setup;
        setup.watchdogSeconds = 30;
        setup.onStop = [&] {
            std::filesystem::remove(dir / kFile);
            ::mkfifo((dir / kFile).c_str(), 0644);
        };
        const std::string faults =
            "QUENTAR_FAULTS=signal=" + std::to_string(second.index) + ":" + std::to_string(SIGSTOP);
        const ChildResult result =
            testing::runChild({"env", faults, faulty(), kArchive, kFile, mode}, dir.path, setup);
        ASSERT_FALSE(result.watchdogFired) << "the tool hung on the FIFO";
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "Error: cannot open file : NEW.BIN\n" + kCanceled);
        EXPECT_TRUE(readAll(dir / kArchive) == addition.archive);
    }
}

// A sysfs attribute says 4096 bytes and holds a few: the read comes up short while the size
// stays, and the failure is the file's, not the archive's.
TEST(NoRegularFile, AFileThatReadsShortIsBlamedForIt) {
    const char* const path = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat info {};
    if (::stat(path, &info) != 0 || info.st_size != 4096 || ::access(path, R_OK) != 0) {
        GTEST_SKIP() << path << " is not a readable sysfs file here";
    }
    const Addition addition(4096);
    for (const char* mode : {"0", "3", "23"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        addition.prepare(dir);
        const ChildResult result = testing::runChild({tool(), kArchive, path, mode}, dir.path);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 1);
        const std::string message =
            "Error while reading from /SYS/KERNEL/MM/TRANSPARENT_HUGEPAGE/ENABLED\n" + kCanceled;
        ASSERT_GE(result.out.size(), message.size());
        EXPECT_EQ(result.out.substr(result.out.size() - message.size()), message) << result.out;
        EXPECT_TRUE(readAll(dir / kArchive) == addition.archive);
    }
}

// ---- Output on the way to a failure ---------------------------------------------------------

// The "Adding" line comes before the first write, and a dot stands for each sector written:
// when a data write fails, the dots count the sectors of the writes before it.
TEST(FailureOutput, TheDotsCountTheSectorsWritten) {
    const Addition addition;  // 2048 sectors of 512 bytes
    TempDir clean;
    addition.prepare(clean);
    const ChildResult logged = testing::runChild(
        {"env", "QUENTAR_FAULTS=log=" + clean / "log", faulty(), kArchive, kFile, "3"}, clean.path);
    ASSERT_EQ(logged.exitCode, 0) << logged.out;
    archive::Archive original;
    ASSERT_TRUE(archive::openArchive(addition.archive, original));
    const std::uint64_t dataStart = original.archiveStart + original.header.hashTablePos;
    std::vector<LoggedOp> dataWrites;
    for (const LoggedOp& op : testing::readFaultLog(clean / "log")) {
        if (op.op() == FaultOp::Write && op.record.position >= dataStart &&
            op.record.position < dataStart + addition.content.size()) {
            dataWrites.push_back(op);
        }
    }
    ASSERT_GE(dataWrites.size(), 3u);
    for (std::size_t failing : {std::size_t{0}, std::size_t{1}, dataWrites.size() - 1}) {
        SCOPED_TRACE("data write " + std::to_string(failing) + " fails");
        std::uint64_t before = 0;
        for (std::size_t k = 0; k < failing; ++k) before += dataWrites[k].record.requested;
        TempDir dir;
        addition.prepare(dir);
        const ChildResult result = testing::runChild(
            {"env", "QUENTAR_FAULTS=fail=" + std::to_string(dataWrites[failing].record.index),
             faulty(), kArchive, kFile, "3"},
            dir.path);
        EXPECT_EQ(result.exitCode, 1);
        const std::string expected = "Adding NEW.BIN to GAME.MPQ\n" +
                                     std::string(before / 512, '.') +
                                     "Error while writing to GAME.MPQ\n" + kCanceled;
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(readAll(dir / kArchive), addition.archive);
    }
}

// ---- Threads the system will not start --------------------------------------------------------

// Sectors are independent streams, so an update with fewer threads than it asked for stores the
// same bytes: a thread that the system cannot start (a process limit, no memory for its stack)
// is done without, never a failure and never an abort in the middle of the update.
TEST(Threads, ThoseThatCannotStartAreDoneWithout) {
    const Addition addition;
    TempDir reference;
    addition.prepare(reference);
    const std::vector<std::string> add = {"add", kArchive,        "--mode",
                                          "23",  "--no-listfile", "--quiet"};
    std::vector<std::string> plain = {companion()};
    plain.insert(plain.end(), add.begin(), add.end());
    plain.insert(plain.end(), {"--jobs", "1", kFile});
    ChildResult result = testing::runChild(plain, reference.path);
    ASSERT_TRUE(result.exited && result.exitCode == 0) << result.out << result.err;
    const Bytes expected = readAll(reference / kArchive);
    for (const char* started : {"0", "1", "2", "5"}) {
        SCOPED_TRACE(std::string("threads started: ") + started);
        TempDir dir;
        addition.prepare(dir);
        std::vector<std::string> argv = {"env", std::string("QUENTAR_FAULTS=threads=") + started,
                                         companionFaulty()};
        argv.insert(argv.end(), add.begin(), add.end());
        argv.insert(argv.end(), {"--jobs", "8", kFile});
        result = testing::runChild(argv, dir.path);
        ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_TRUE(readAll(dir / kArchive) == expected) << "another archive than with one thread";
    }
    // The tool itself, with none of its threads.
    TempDir dir;
    addition.prepare(dir);
    result = testing::runChild({"env", "QUENTAR_FAULTS=threads=0", faulty(), kArchive, kFile, "23"},
                               dir.path);
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_TRUE(readAll(dir / kArchive) == addition.completed("23"));
}

}  // namespace
}  // namespace quentar::cli_test
