// A test backend of the file API: the shipped POSIX backend, with every operation counted
// and, by a plan, faulted; the operation itself is the POSIX backend's own call. The plan comes
// from the environment variable QUENTAR_FAULTS, words separated by spaces:
//   on=T         the numbers below count the operations of thread T (default 0, the main
//                thread); each thread numbers its own operations from 0, and the threads are
//                numbered 1, 2, ... in the order they are started, so that an operation has the
//                same number in every run however the threads' operations interleave
//   on=any       the numbers count the operations of every thread together, in the order they
//                begin: the same count in every run, though not each operation's number
//   fail=N       operation N fails: a read delivers half of what it would have, a write or
//                copy moves only part of its bytes (see partOf), a flush, truncate, stamp,
//                permission copy, replacement or removal reports failure without acting, a
//                seek or size query fails, an open or a create opens nothing
//   stop=N       the process is killed (SIGKILL) just before operation N
//   tear=N       operation N moves only part of a write or copy (all of any other operation),
//                is logged, and the process is killed right behind it
//   signal=N:S   signal S is raised just before operation N, which then runs normally
//   listed=K:S   signal S is raised just after the listing of a directory numbered K returns
//                (listings, no file operations, are numbered from 0 on their own, in every
//                thread together), so that a test can change the tree while it is walked
//   log=PATH     every operation is appended to PATH as a FaultRecord (see fault_log.h)
//   threads=N    only the first N threads start; every later start fails (thread starts are
//                not file operations: they are neither counted nor logged)
//   errno=E      a write, copy or flush that fails or tears by the plan fails with the system's
//                error E (such as ENOSPC or EFBIG, as a number) for its reason; without it, with
//                a reason that is neither a full disk nor a file size limit
// Only the test executables link this file; the tool itself never reads its environment.
#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_api.h"
#include "platform/open_problem.h"
#include "platform/posix_files.h"
#include "platform/replacement_file.h"
#include "tests/platform/fault_log.h"

namespace quentar::platform {
namespace {

using testing::FaultOp;
using testing::FaultRecord;

constexpr std::int64_t kNever = -1;

struct Plan {
    std::int64_t fail = kNever;
    std::int64_t stop = kNever;
    std::int64_t tear = kNever;
    std::int64_t signalAt = kNever;
    int signalNumber = 0;
    std::int64_t listedAt = kNever;
    int listedSignal = 0;
    int logFd = -1;
    std::int64_t threads = kNever;
    std::uint32_t thread = 0;
    bool anyThread = false;
    int writeErrno = 0;
};

std::int64_t numberAfter(const char* word, const char* key) {
    return std::strtoll(word + std::strlen(key), nullptr, 10);
}

Plan loadPlan() {
    Plan plan;
    const char* text = std::getenv("QUENTAR_FAULTS");
    if (text == nullptr) return plan;
    char* copy = strdup(text);
    for (char *save = nullptr, *word = strtok_r(copy, " ", &save); word != nullptr;
         word = strtok_r(nullptr, " ", &save)) {
        if (std::strncmp(word, "fail=", 5) == 0) plan.fail = numberAfter(word, "fail=");
        if (std::strncmp(word, "stop=", 5) == 0) plan.stop = numberAfter(word, "stop=");
        if (std::strncmp(word, "tear=", 5) == 0) plan.tear = numberAfter(word, "tear=");
        if (std::strncmp(word, "signal=", 7) == 0) {
            char* rest = nullptr;
            plan.signalAt = std::strtoll(word + 7, &rest, 10);
            if (*rest == ':')
                plan.signalNumber = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
        }
        if (std::strncmp(word, "listed=", 7) == 0) {
            char* rest = nullptr;
            plan.listedAt = std::strtoll(word + 7, &rest, 10);
            if (*rest == ':')
                plan.listedSignal = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
        }
        if (std::strncmp(word, "threads=", 8) == 0) plan.threads = numberAfter(word, "threads=");
        if (std::strncmp(word, "errno=", 6) == 0) {
            plan.writeErrno = static_cast<int>(numberAfter(word, "errno="));
        }
        if (std::strcmp(word, "on=any") == 0) {
            plan.anyThread = true;
        } else if (std::strncmp(word, "on=", 3) == 0) {
            plan.thread = static_cast<std::uint32_t>(numberAfter(word, "on="));
        }
        if (std::strncmp(word, "log=", 4) == 0) {
            plan.logFd = ::open(word + 4, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
    }
    std::free(copy);
    return plan;
}

Plan& plan() {
    static Plan loaded = loadPlan();
    return loaded;
}

// The running thread's number, and the number of its next operation.
thread_local std::uint32_t threadNumber = 0;
thread_local std::uint32_t nextIndex = 0;

enum class Action { Normal, Fail, Tear };

// The operations of every thread so far, for on=any.
std::atomic<std::int64_t> operationsBegun{0};

// The number and the fate of the operation that starts now.
Action begin(std::uint32_t* index) {
    *index = nextIndex++;
    const Plan& p = plan();
    std::int64_t counted = *index;
    if (p.anyThread) {
        counted = operationsBegun.fetch_add(1);
    } else if (p.thread != threadNumber) {
        return Action::Normal;
    }
    if (p.signalAt == counted) ::raise(p.signalNumber);
    if (p.stop == counted) ::raise(SIGKILL);
    if (p.fail == counted) return Action::Fail;
    if (p.tear == counted) return Action::Tear;
    return Action::Normal;
}

void finish(Action action, FaultOp op, std::uint32_t index, std::int64_t handle,
            std::uint64_t position, std::uint64_t requested, std::uint64_t result,
            const void* data = nullptr, std::uint64_t dataBytes = 0) {
    const Plan& p = plan();
    if (p.logFd >= 0) {
        FaultRecord record{static_cast<std::uint32_t>(op), index, threadNumber, 0, handle,
                           position, requested, result, dataBytes};
        iovec parts[2] = {{&record, sizeof record}, {const_cast<void*>(data), dataBytes}};
        // One call per record: nothing of it is left in this process when it dies.
        (void)!::writev(p.logFd, parts, dataBytes > 0 ? 2 : 1);
    }
    if (action == Action::Tear) ::raise(SIGKILL);
}

int fdOf(FileHandle handle) {
    return static_cast<int>(handle.value);
}

std::uint64_t currentPosition(int fd) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

// What a write, copy or flush that the plan cuts short or fails notes as its reason.
void notePlannedWriteFailure() {
    posix::noteWriteFailure(plan().writeErrno);
}

// An operation on a path that opens a file: the path is logged, the new descriptor is the
// record's handle.
template <typename Open>
FileHandle openLogged(FaultOp op, const char* path, Open open) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    const FileHandle handle = action == Action::Fail ? kClosedFile : open();
    if (action == Action::Fail) noteOpenProblem(OpenProblem::Other);
    finish(action, op, index, handle.value, 0, 0, isOpen(handle) ? 1 : 0, path, std::strlen(path));
    return handle;
}

// An operation that only succeeds or fails; a planned failure leaves it undone.
template <typename Act>
bool actLogged(FaultOp op, std::int64_t handle, const std::string& data, Act act) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    const bool done = action != Action::Fail && act();
    finish(action, op, index, handle, 0, 0, done ? 1 : 0, data.data(), data.size());
    return done;
}

// What part of a write or copy of `count` bytes at `position` arrives when it is cut short: the
// system moves page by page, so the cut lies on a page boundary, at most half way. A transfer
// within one page moves nothing.
std::uint32_t partOf(std::uint64_t position, std::uint32_t count) {
    constexpr std::uint64_t kPage = 4096;
    const std::uint64_t cut = (position + count / 2) / kPage * kPage;
    return cut > position ? static_cast<std::uint32_t>(cut - position) : 0;
}

}  // namespace

FileHandle openForReading(const char* path) {
    return openLogged(FaultOp::OpenRead, path, [=] { return posix::openForReading(path); });
}

FileHandle openForWriting(const char* path) {
    return openLogged(FaultOp::OpenWrite, path, [=] { return posix::openForWriting(path); });
}

FileHandle openForReadingWaiting(const char* path, std::uint32_t waitMilliseconds) {
    return openLogged(FaultOp::OpenRead, path,
                      [=] { return posix::openForReadingWaiting(path, waitMilliseconds); });
}

FileHandle openForWritingWaiting(const char* path, std::uint32_t waitMilliseconds) {
    return openLogged(FaultOp::OpenWrite, path,
                      [=] { return posix::openForWritingWaiting(path, waitMilliseconds); });
}

FileHandle createNewFile(const char* path) {
    return openLogged(FaultOp::CreateNew, path, [=] { return posix::createNewFile(path); });
}

std::uint64_t fileSize(FileHandle handle) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    const std::uint64_t size = action == Action::Fail ? UINT64_MAX : posix::fileSize(handle);
    finish(action, FaultOp::Size, index, handle.value, 0, 0, size);
    return size;
}

bool fileStamp(FileHandle handle, FileStamp* stamp) {
    return actLogged(FaultOp::Stamp, handle.value, "",
                     [=] { return posix::fileStamp(handle, stamp); });
}

// Looking at a path changes nothing: not counted.
bool pathStamp(const char* path, FileStamp* stamp) {
    return posix::pathStamp(path, stamp);
}

// Through the counted open, as the look was taken before it was a call of its own.
bool readableFileStamp(const char* path, FileStamp* stamp, const SeenFile*) {
    const FileHandle handle = openForReading(path);
    if (!isOpen(handle)) return false;
    const bool stamped = fileStamp(handle, stamp);
    closeFile(handle);
    return stamped;
}

std::uint32_t setPosition(FileHandle handle, std::int64_t distance, SeekOrigin origin) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    const std::uint32_t position =
        action == Action::Fail ? UINT32_MAX : posix::setPosition(handle, distance, origin);
    finish(action, FaultOp::Seek, index, handle.value, position, 0, position);
    return position;
}

std::uint32_t readBytes(FileHandle handle, void* buffer, std::uint32_t count) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    const std::uint64_t at = currentPosition(fdOf(handle));
    std::uint32_t done = posix::readBytes(handle, buffer, count);
    if (action != Action::Normal) {
        // Half of what there was arrives; the position stays behind what arrived.
        const std::uint32_t kept = done / 2;
        ::lseek(fdOf(handle), -static_cast<off_t>(done - kept), SEEK_CUR);
        done = kept;
    }
    finish(action, FaultOp::Read, index, handle.value, at, count, done);
    return done;
}

std::uint32_t readBytesAt(FileHandle handle, std::uint64_t position, void* buffer,
                          std::uint32_t count) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    std::uint32_t done = posix::readBytesAt(handle, position, buffer, count);
    // Half of what there was arrives.
    if (action != Action::Normal) done /= 2;
    finish(action, FaultOp::Read, index, handle.value, position, count, done);
    return done;
}

std::uint32_t writeBytes(FileHandle handle, const void* buffer, std::uint32_t count) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    const std::uint64_t at = currentPosition(fdOf(handle));
    const std::uint32_t asked = action == Action::Normal ? count : partOf(at, count);
    const std::uint32_t done = posix::writeBytes(handle, buffer, asked);
    if (asked < count) notePlannedWriteFailure();
    finish(action, FaultOp::Write, index, handle.value, at, count, done, buffer, done);
    return done;
}

// A copy into `destination` at its position, cut short as the plan says: `copy` moves the
// bytes asked for; what arrived is read back from the destination for the log.
namespace {
template <typename Copy>
CopyOutcome faultableCopy(FileHandle destination, std::uint32_t count, Copy copy) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    const int to = fdOf(destination);
    const std::uint64_t at = currentPosition(to);
    const std::uint32_t asked = action == Action::Normal ? count : partOf(at, count);
    CopyOutcome outcome = copy(asked);
    // A cut made here is the destination's: the source had more to give.
    if (outcome.copied == asked && asked < count) {
        outcome.sourceEnded = false;
        notePlannedWriteFailure();
    }
    const std::uint32_t done = outcome.copied;
    unsigned char* arrived = nullptr;
    std::uint32_t logged = 0;
    if (plan().logFd >= 0 && done > 0) {
        arrived = static_cast<unsigned char*>(std::malloc(done));
        if (arrived != nullptr && ::pread(to, arrived, done, static_cast<off_t>(at)) == done) {
            logged = done;
        }
    }
    finish(action, FaultOp::Copy, index, destination.value, at, count, done, arrived, logged);
    std::free(arrived);
    return outcome;
}
}  // namespace

CopyOutcome copyFileBytes(FileHandle source, FileHandle destination, std::uint32_t count) {
    return faultableCopy(destination, count, [=](std::uint32_t asked) {
        return posix::copyFileBytes(source, destination, asked);
    });
}

CopyOutcome copyFileBytesFrom(FileHandle source, std::uint64_t sourcePosition,
                              FileHandle destination, std::uint32_t count) {
    return faultableCopy(destination, count, [=](std::uint32_t asked) {
        return posix::copyFileBytesFrom(source, sourcePosition, destination, asked);
    });
}

bool flushFile(FileHandle handle) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    const bool flushed = action != Action::Fail && posix::flushFile(handle);
    if (action == Action::Fail) notePlannedWriteFailure();
    finish(action, FaultOp::Flush, index, handle.value, 0, 0, flushed ? 1 : 0);
    return flushed;
}

void startFlush(FileHandle handle) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    if (action != Action::Fail) posix::startFlush(handle);
    finish(action, FaultOp::StartFlush, index, handle.value, 0, 0, 1);
}

bool truncateFile(FileHandle handle, std::uint32_t size) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    const bool cut = action != Action::Fail && posix::truncateFile(handle, size);
    finish(action, FaultOp::Truncate, index, handle.value, size, 0, cut ? 1 : 0);
    return cut;
}

bool copyPermissions(FileHandle from, FileHandle to) {
    return actLogged(FaultOp::CopyPermissions, to.value, "",
                     [=] { return posix::copyPermissions(from, to); });
}

void closeFile(FileHandle handle) {
    posix::closeFile(handle);
}

bool replaceFile(const char* from, const char* to) {
    return actLogged(FaultOp::Replace, -1, std::string(from) + '\0' + to,
                     [=] { return posix::replaceFile(from, to); });
}

bool removeFile(const char* path) {
    return actLogged(FaultOp::Remove, -1, path, [=] { return posix::removeFile(path); });
}

FileHandle openForWritingThrough(const char* path) {
    return openLogged(FaultOp::OpenWrite, path, [=] { return posix::openForWritingThrough(path); });
}

FileHandle openForReadingThrough(const char* path) {
    return openLogged(FaultOp::OpenRead, path, [=] { return posix::openForReadingThrough(path); });
}

// The steps of a file written beside its target: the create is logged with the temporary's
// path (the typed one when it failed), the placement with both paths.
bool createReplacement(const char* path, Placement placement, ReplacementFile& file) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    bool created = false;
    if (action == Action::Fail) {
        file = ReplacementFile{};
        file.placement = placement;
        file.error = std::string("cannot create a file beside ") + path;
    } else {
        created = posix::createReplacement(path, placement, file);
    }
    const std::string logged = created ? file.temporary : std::string(path);
    finish(action, FaultOp::CreateNew, index, created ? file.handle.value : -1, 0, 0,
           created ? 1 : 0, logged.data(), logged.size());
    return created;
}

bool createEntryReplacement(FolderHandle folder, const char* name, const char* shown,
                            ReplacementFile& file) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    bool created = false;
    if (action == Action::Fail) {
        file = ReplacementFile{};
        file.placement = Placement::ReplaceEntry;
        file.error = std::string("cannot create a file beside ") + shown;
    } else {
        created = posix::createEntryReplacement(folder, name, shown, file);
    }
    const std::string logged = created ? file.temporary : std::string(shown);
    finish(action, FaultOp::CreateNew, index, created ? file.handle.value : -1, 0, 0,
           created ? 1 : 0, logged.data(), logged.size());
    return created;
}

// Looking at a folder changes nothing: not counted.
bool replacementCouldBeMade(const char* path, Placement placement, std::string& error) {
    return posix::replacementCouldBeMade(path, placement, error);
}

// Logged as the create of a temporary, with the path when the file is unnamed.
bool createNewEntry(FolderHandle folder, const char* name, const char* shown,
                    ReplacementFile& file) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    bool created = false;
    if (action == Action::Fail) {
        file = ReplacementFile{};
        file.placement = Placement::New;
        file.error = std::string("cannot create ") + shown;
    } else {
        created = posix::createNewEntry(folder, name, shown, file);
    }
    const std::string logged = created && !file.unnamed ? file.temporary : std::string(shown);
    finish(action, FaultOp::CreateNew, index, created ? file.handle.value : -1, 0, 0,
           created ? 1 : 0, logged.data(), logged.size());
    return created;
}

// The same for a typed path.
bool createNewEntryAt(const char* path, ReplacementFile& file) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    bool created = false;
    if (action == Action::Fail) {
        file = ReplacementFile{};
        file.placement = Placement::New;
        file.error = std::string("cannot create ") + path;
    } else {
        created = posix::createNewEntryAt(path, file);
    }
    const std::string logged = created && !file.unnamed ? file.temporary : std::string(path);
    finish(action, FaultOp::CreateNew, index, created ? file.handle.value : -1, 0, 0,
           created ? 1 : 0, logged.data(), logged.size());
    return created;
}

bool giveTargetAttributes(ReplacementFile& file) {
    return actLogged(FaultOp::CopyPermissions, file.handle.value, "",
                     [&] { return posix::giveTargetAttributes(file); });
}

bool placeReplacement(ReplacementFile& file, FileHandle* heldTarget) {
    return actLogged(FaultOp::Replace, file.handle.value, file.temporary + '\0' + file.target,
                     [&] { return posix::placeReplacement(file, heldTarget); });
}

// A planned failure closes the temporary but leaves it on disk, as a failed removal would.
void discardReplacement(ReplacementFile& file) {
    if (!isOpen(file.handle)) return;
    actLogged(FaultOp::Remove, file.handle.value, file.temporary, [&] {
        posix::discardReplacement(file);
        return true;
    });
    if (isOpen(file.handle)) {
        posix::closeFile(file.handle);
        file.handle = kClosedFile;
    }
}

bool removeLeftoverReplacement(const char* path, std::string* removed) {
    return actLogged(FaultOp::Remove, -1, path,
                     [=] { return posix::removeLeftoverReplacement(path, removed); });
}

// Looking at paths changes nothing and is not part of an update: not counted.
PathKind pathKind(const char* path) {
    return posix::pathKind(path);
}

bool isSymbolicLink(const char* path) {
    return posix::isSymbolicLink(path);
}

PathKind entryKind(const char* path) {
    return posix::entryKind(path);
}

bool createFolder(const char* path, std::string& reason) {
    return posix::createFolder(path, reason);
}

bool resolvedPath(const char* path, std::string& out) {
    return posix::resolvedPath(path, out);
}

// Folders are opened, made and looked at as paths are: not counted.
FolderHandle openFolder(const char* path, std::string& reason) {
    return posix::openFolder(path, reason);
}

FolderHandle openFolderIn(FolderHandle parent, const char* name, FolderProblem& problem,
                          std::string& reason) {
    return posix::openFolderIn(parent, name, problem, reason);
}

void closeFolder(FolderHandle folder) {
    posix::closeFolder(folder);
}

PathKind entryKindIn(FolderHandle folder, const char* name) {
    return posix::entryKindIn(folder, name);
}

bool entryStampIn(FolderHandle folder, const char* name, FileStamp* stamp) {
    return posix::entryStampIn(folder, name, stamp);
}

// A removal as removeFile's, logged with the entry's name.
bool removeFileIn(FolderHandle folder, const char* name) {
    return actLogged(FaultOp::Remove, folder.value, name,
                     [=] { return posix::removeFileIn(folder, name); });
}

namespace {
std::atomic<std::int64_t> listings{0};
}  // namespace

bool listDirectory(const char* path, std::vector<DirectoryEntry>& out) {
    const bool listed = posix::listDirectory(path, out);
    if (listings.fetch_add(1) == plan().listedAt) ::raise(plan().listedSignal);
    return listed;
}

namespace {

std::atomic<std::int64_t> threadsStarted{0};

// A started thread runs under its number. The record is the caller's thread's handle, freed
// when the thread is joined.
struct NumberedThread {
    Thread started;  // what the POSIX backend starts
    void (*run)(void*);
    void* argument;
    std::uint32_t number;
};

void runNumbered(void* record) {
    auto* numbered = static_cast<NumberedThread*>(record);
    threadNumber = numbered->number;
    numbered->run(numbered->argument);
}

}  // namespace

bool startThread(Thread& thread) {
    const std::int64_t allowed = plan().threads;
    const std::int64_t before = threadsStarted.fetch_add(1);
    if (allowed != kNever && before >= allowed) return false;
    auto* numbered = new NumberedThread{{}, thread.run, thread.argument,
                                        static_cast<std::uint32_t>(before + 1)};
    numbered->started.run = runNumbered;
    numbered->started.argument = numbered;
    if (!posix::startThread(numbered->started)) {
        delete numbered;
        return false;
    }
    thread.handle = reinterpret_cast<std::uintptr_t>(numbered);
    return true;
}

void joinThread(Thread& thread) {
    auto* numbered = reinterpret_cast<NumberedThread*>(thread.handle);
    posix::joinThread(numbered->started);
    delete numbered;
}

}  // namespace quentar::platform
