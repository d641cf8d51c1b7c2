// A test backend of the file API: POSIX files, as the shipped backend opens and locks them,
// with every operation counted and, by a plan, faulted. The plan comes from the environment
// variable QUENTAR_FAULTS, words separated by spaces:
//   fail=N       operation N fails: a read delivers half of what it would have, a write or
//                copy moves only part of its bytes (see partOf), a flush or truncate reports
//                failure without acting, a seek or size query fails, an open opens nothing
//   stop=N       the process is killed (SIGKILL) just before operation N
//   tear=N       operation N moves only part of a write or copy (all of any other operation),
//                is logged, and the process is killed right behind it
//   signal=N:S   signal S is raised just before operation N, which then runs normally
//   log=PATH     every operation is appended to PATH as a FaultRecord (see fault_log.h)
// Only the test executables link this file; the tool itself never reads its environment.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_api.h"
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
    int logFd = -1;
};

std::int64_t numberAfter(const char* word, const char* key) {
    return std::strtoll(word + std::strlen(key), nullptr, 10);
}

Plan loadPlan() {
    Plan plan;
    const char* text = std::getenv("QUENTAR_FAULTS");
    if (text == nullptr) return plan;
    char* copy = strdup(text);
    for (char* save = nullptr, *word = strtok_r(copy, " ", &save); word != nullptr;
         word = strtok_r(nullptr, " ", &save)) {
        if (std::strncmp(word, "fail=", 5) == 0) plan.fail = numberAfter(word, "fail=");
        if (std::strncmp(word, "stop=", 5) == 0) plan.stop = numberAfter(word, "stop=");
        if (std::strncmp(word, "tear=", 5) == 0) plan.tear = numberAfter(word, "tear=");
        if (std::strncmp(word, "signal=", 7) == 0) {
            char* rest = nullptr;
            plan.signalAt = std::strtoll(word + 7, &rest, 10);
            if (*rest == ':') plan.signalNumber = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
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

std::uint32_t nextIndex = 0;

enum class Action { Normal, Fail, Tear };

// The number and the fate of the operation that starts now.
Action begin(std::uint32_t* index) {
    *index = nextIndex++;
    const Plan& p = plan();
    if (p.signalAt == *index) ::raise(p.signalNumber);
    if (p.stop == *index) ::raise(SIGKILL);
    if (p.fail == *index) return Action::Fail;
    if (p.tear == *index) return Action::Tear;
    return Action::Normal;
}

void finish(Action action, FaultOp op, std::uint32_t index, std::int64_t handle,
            std::uint64_t position, std::uint64_t requested, std::uint64_t result,
            const void* data = nullptr, std::uint64_t dataBytes = 0) {
    const Plan& p = plan();
    if (p.logFd >= 0) {
        FaultRecord record{static_cast<std::uint32_t>(op), index, handle, position, requested,
                           result, dataBytes};
        iovec parts[2] = {{&record, sizeof record}, {const_cast<void*>(data), dataBytes}};
        // One call per record: nothing of it is left in this process when it dies.
        (void)!::writev(p.logFd, parts, dataBytes > 0 ? 2 : 1);
    }
    if (action == Action::Tear) ::raise(SIGKILL);
}

int fdOf(FileHandle handle) { return static_cast<int>(handle.value); }

std::uint64_t currentPosition(int fd) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

// The same opens as the shipped POSIX backend: backslashes as separators, regular files only,
// a lock taken without waiting.
FileHandle openLocked(FaultOp op, const char* path, int flags, int lockKind) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    int fd = -1;
    if (action != Action::Fail) {
        char* converted = strdup(path);
        for (char* c = converted; *c != '\0'; ++c) {
            if (*c == '\\') *c = '/';
        }
        do {
            fd = ::open(converted, flags | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        std::free(converted);
        struct stat info {};
        if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
                        ::flock(fd, lockKind | LOCK_NB) != 0)) {
            ::close(fd);
            fd = -1;
        }
    }
    finish(action, op, index, fd, 0, 0, fd >= 0 ? 1 : 0, path, std::strlen(path));
    return fd >= 0 ? FileHandle{fd} : kClosedFile;
}

// What part of a write or copy of `count` bytes at `position` arrives when it is cut short: the
// system moves page by page, so the cut lies on a page boundary, at most half way. A transfer
// within one page moves nothing.
std::uint32_t partOf(std::uint64_t position, std::uint32_t count) {
    constexpr std::uint64_t kPage = 4096;
    const std::uint64_t cut = (position + count / 2) / kPage * kPage;
    return cut > position ? static_cast<std::uint32_t>(cut - position) : 0;
}

std::uint32_t transfer(int fd, unsigned char* bytes, std::uint32_t count, bool writing) {
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t moved = writing ? ::write(fd, bytes + done, count - done)
                                      : ::read(fd, bytes + done, count - done);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) break;
        done += static_cast<std::uint32_t>(moved);
    }
    return done;
}

std::uint32_t copyRange(int source, int destination, std::uint32_t count) {
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t moved =
            ::copy_file_range(source, nullptr, destination, nullptr, count - done, 0);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) break;
        done += static_cast<std::uint32_t>(moved);
    }
    unsigned char buffer[64 * 1024];
    while (done < count) {
        const std::uint32_t wanted =
            count - done < sizeof buffer ? count - done : static_cast<std::uint32_t>(sizeof buffer);
        const std::uint32_t got = transfer(source, buffer, wanted, false);
        const std::uint32_t put = transfer(destination, buffer, got, true);
        done += put;
        if (got < wanted || put < got) break;
    }
    return done;
}

}  // namespace

FileHandle openForReading(const char* path) {
    return openLocked(FaultOp::OpenRead, path, O_RDONLY, LOCK_SH);
}

FileHandle openForWriting(const char* path) {
    return openLocked(FaultOp::OpenWrite, path, O_RDWR, LOCK_EX);
}

std::uint64_t fileSize(FileHandle handle) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    struct stat info {};
    std::uint64_t size = UINT64_MAX;
    if (action != Action::Fail && ::fstat(fdOf(handle), &info) == 0 && info.st_size >= 0) {
        size = static_cast<std::uint64_t>(info.st_size);
    }
    finish(action, FaultOp::Size, index, handle.value, 0, 0, size);
    return size;
}

std::uint32_t setPosition(FileHandle handle, std::int64_t distance, SeekOrigin origin) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    std::uint32_t position = UINT32_MAX;
    if (action != Action::Fail) {
        const off_t result = ::lseek(fdOf(handle), static_cast<off_t>(distance),
                                     origin == SeekOrigin::Begin ? SEEK_SET : SEEK_CUR);
        if (result >= 0 && result < static_cast<off_t>(UINT32_MAX)) {
            position = static_cast<std::uint32_t>(result);
        }
    }
    finish(action, FaultOp::Seek, index, handle.value, position, 0, position);
    return position;
}

std::uint32_t readBytes(FileHandle handle, void* buffer, std::uint32_t count) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    const std::uint64_t at = currentPosition(fdOf(handle));
    std::uint32_t done = transfer(fdOf(handle), static_cast<unsigned char*>(buffer), count, false);
    if (action != Action::Normal) {
        // Half of what there was arrives; the position stays behind what arrived.
        const std::uint32_t kept = done / 2;
        ::lseek(fdOf(handle), -static_cast<off_t>(done - kept), SEEK_CUR);
        done = kept;
    }
    finish(action, FaultOp::Read, index, handle.value, at, count, done);
    return done;
}

std::uint32_t writeBytes(FileHandle handle, const void* buffer, std::uint32_t count) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    const std::uint64_t at = currentPosition(fdOf(handle));
    const std::uint32_t asked = action == Action::Normal ? count : partOf(at, count);
    auto* bytes = const_cast<unsigned char*>(static_cast<const unsigned char*>(buffer));
    const std::uint32_t done = transfer(fdOf(handle), bytes, asked, true);
    finish(action, FaultOp::Write, index, handle.value, at, count, done, bytes, done);
    return done;
}

std::uint32_t copyBytes(FileHandle source, FileHandle destination, std::uint32_t count) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    const int to = fdOf(destination);
    const std::uint64_t at = currentPosition(to);
    const std::uint32_t asked = action == Action::Normal ? count : partOf(at, count);
    const std::uint32_t done = copyRange(fdOf(source), to, asked);
    // What arrived, read back from the destination for the log.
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
    return done;
}

bool flushFile(FileHandle handle) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    bool flushed = false;
    if (action != Action::Fail) {
        int result = 0;
        do {
            result = ::fsync(fdOf(handle));
        } while (result != 0 && errno == EINTR);
        flushed = result == 0;
    }
    finish(action, FaultOp::Flush, index, handle.value, 0, 0, flushed ? 1 : 0);
    return flushed;
}

void startFlush(FileHandle handle) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    finish(action, FaultOp::StartFlush, index, handle.value, 0, 0, 1);
}

bool truncateFile(FileHandle handle, std::uint32_t size) {
    std::uint32_t index = 0;
    const Action action = begin(&index);
    bool cut = false;
    if (action != Action::Fail) {
        int result = 0;
        do {
            result = ::ftruncate(fdOf(handle), static_cast<off_t>(size));
        } while (result != 0 && errno == EINTR);
        cut = result == 0;
    }
    finish(action, FaultOp::Truncate, index, handle.value, size, 0, cut ? 1 : 0);
    return cut;
}

void closeFile(FileHandle handle) { ::close(fdOf(handle)); }

}  // namespace quentar::platform

#include "platform/file_stamp.h"
namespace quentar::platform {
bool fileStamp(FileHandle handle, FileStamp* stamp) {
    struct stat info {};
    if (::fstat(static_cast<int>(handle.value), &info) != 0) return false;
    stamp->device = static_cast<std::uint64_t>(info.st_dev);
    stamp->inode = static_cast<std::uint64_t>(info.st_ino);
    stamp->size = static_cast<std::uint64_t>(info.st_size);
    stamp->modifiedNanoseconds =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}
}  // namespace quentar::platform
