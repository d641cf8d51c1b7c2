// POSIX backend of the file API. Share modes are kept with advisory locks: readers take a
// shared lock, the writer an exclusive one, so a writer and a reader exclude each other the
// way share modes do.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/copy_through_buffer.h"
#include "platform/interrupts.h"
#include "platform/open_problem.h"
#include "platform/posix_files.h"
#include "platform/write_problem.h"

namespace quentar::platform::posix {

char* posixPath(const char* path) {
    std::size_t length = std::strlen(path);
    char* converted = static_cast<char*>(std::malloc(length + 1));
    if (converted == nullptr) return nullptr;
    for (std::size_t i = 0; i <= length; ++i) converted[i] = path[i] == '\\' ? '/' : path[i];
    return converted;
}

bool entryNamesFile(int folder, const char* name, int fd) {
    struct stat named {};
    struct stat opened {};
    return ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

int openParentDirectory(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (slash == path) return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::size_t length = static_cast<std::size_t>(slash - path);
    char* parent = static_cast<char*>(std::malloc(length + 1));
    if (parent == nullptr) return -1;
    std::memcpy(parent, path, length);
    parent[length] = '\0';
    const int fd = ::open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::free(parent);
    return fd;
}

namespace {

// Flushes and closes a folder opened for it.
bool flushAndClose(int directory) {
    int synced = -1;
    if (directory >= 0) {
        do {
            synced = ::fsync(directory);
        } while (synced != 0 && errno == EINTR);
        ::close(directory);
    }
    return synced == 0;
}

}  // namespace

bool flushDirectoryOf(const char* path) {
    return flushAndClose(openParentDirectory(path));
}

bool flushFolder(int folder) {
    return flushAndClose(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace {

int fdOf(FileHandle handle) {
    return static_cast<int>(handle.value);
}

OpenProblem problemOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return OpenProblem::Missing;
        case EISDIR:
            return OpenProblem::NotRegular;
        case EACCES:
        case EPERM:
            return OpenProblem::Denied;
        case EROFS:
            return OpenProblem::ReadOnlyFileSystem;
        case ETXTBSY:
            return OpenProblem::Held;
        default:
            return OpenProblem::Other;
    }
}

// Opens without waiting for anything: O_NONBLOCK keeps the open of a FIFO without a writer,
// or of a device, from blocking. Only a regular file is kept, and it is made blocking again
// (none of the other flags F_SETFL sets is used, so they need not be read first). `path` is in
// POSIX form; `info` is what the open descriptor is on.
int openRegular(const char* path, int flags, struct stat& info) {
    int fd = -1;
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        noteOpenProblem(problemOf(errno));
        return -1;
    }
    info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        noteOpenProblem(S_ISREG(info.st_mode) ? OpenProblem::Other : OpenProblem::NotRegular);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::int64_t monotonicMilliseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void sleepMilliseconds(long milliseconds) {
    struct timespec step {
        0, milliseconds * 1000000
    };
    ::nanosleep(&step, nullptr);
}

// Times the path is opened again when it names another file once the lock is had.
constexpr int kMostReopens = 100;

// The lock that stands for the share mode; while another handle holds a conflicting one it is
// asked for again every few milliseconds until `waitMilliseconds` have passed. The open and
// the lock are two steps: a file put in the path's place meanwhile (another update's replace
// of the archive, made while it held the lock) would leave this handle on a file no path
// names any more, and whatever is written there is lost. So once the lock is had, the path
// must still name the file; otherwise the path is opened again. `path` is in POSIX form.
FileHandle openLockedAt(const char* path, int flags, int lockKind, std::uint32_t waitMilliseconds) {
    const std::int64_t deadline = monotonicMilliseconds() + waitMilliseconds;
    for (int reopens = 0; reopens <= kMostReopens; ++reopens) {
        struct stat opened {};
        const int fd = openRegular(path, flags, opened);
        if (fd < 0) return kClosedFile;
        bool locked = false;
        for (;;) {
            if (::flock(fd, lockKind | LOCK_NB) == 0) {
                locked = true;
                break;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || monotonicMilliseconds() >= deadline) {
                break;
            }
            sleepMilliseconds(10);
        }
        struct stat named {};
        if (locked && ::stat(path, &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino) {
            return FileHandle{fd};
        }
        ::close(fd);
        if (!locked) {
            noteOpenProblem(OpenProblem::Held);
            return kClosedFile;
        }
    }
    noteOpenProblem(OpenProblem::Held);
    return kClosedFile;
}

FileHandle openLocked(const char* path, int flags, int lockKind, std::uint32_t waitMilliseconds) {
    char* converted = posixPath(path);
    if (converted == nullptr) {
        noteOpenProblem(OpenProblem::Other);
        return kClosedFile;
    }
    const FileHandle handle = openLockedAt(converted, flags, lockKind, waitMilliseconds);
    std::free(converted);
    return handle;
}

PathKind kindOf(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return PathKind::Regular;
    if (S_ISDIR(info.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

PathKind kindOfStatFailure() {
    return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Other;
}

// An entry as a walk sees it: whether it is a link, and what it leads to.
bool stampOf(const struct stat& info, FileStamp* stamp) {
    if (info.st_size < 0) return false;
    stamp->device = static_cast<std::uint64_t>(info.st_dev);
    stamp->inode = static_cast<std::uint64_t>(info.st_ino);
    stamp->size = static_cast<std::uint64_t>(info.st_size);
    stamp->modifiedNanoseconds =
        std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    stamp->links = static_cast<std::uint64_t>(info.st_nlink);
    return true;
}

// The look at an entry gives its stamp too (of where a link leads), for the looks that follow.
DirectoryEntry entryOf(int directory, const char* name) {
    struct stat info {};
    if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return DirectoryEntry{name, kindOfStatFailure(), false, true};
    }
    DirectoryEntry entry{name, kindOf(info), false, false};
    if (S_ISLNK(info.st_mode)) {
        entry.link = true;
        if (::fstatat(directory, name, &info, 0) != 0) {
            entry.kind = kindOfStatFailure();
            return entry;
        }
        entry.kind = kindOf(info);
    }
    entry.stamped = stampOf(info, &entry.stamp);
    // Through the listed folder: one name looked up instead of every folder of the path.
    entry.readable = entry.stamped && entry.kind == PathKind::Regular &&
                     ::faccessat(directory, name, R_OK, AT_EACCESS) == 0;
    return entry;
}

}  // namespace

FileHandle openForReading(const char* path) {
    return openLocked(path, O_RDONLY, LOCK_SH, 0);
}

FileHandle openForWriting(const char* path) {
    return openLocked(path, O_RDWR, LOCK_EX, 0);
}

FileHandle openForReadingWaiting(const char* path, std::uint32_t waitMilliseconds) {
    return openLocked(path, O_RDONLY, LOCK_SH, waitMilliseconds);
}

FileHandle openForWritingWaiting(const char* path, std::uint32_t waitMilliseconds) {
    return openLocked(path, O_RDWR, LOCK_EX, waitMilliseconds);
}

FileHandle createNewFile(const char* path) {
    char* converted = posixPath(path);
    if (converted == nullptr) {
        noteOpenProblem(OpenProblem::Other);
        return kClosedFile;
    }
    int fd = -1;
    do {
        fd = ::open(converted, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) noteOpenProblem(errno == EEXIST ? OpenProblem::Other : problemOf(errno));
    // Another process that got hold of the new file in the meantime has it; it is not ours.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::unlink(converted);
        ::close(fd);
        fd = -1;
        noteOpenProblem(OpenProblem::Held);
    }
    std::free(converted);
    return fd >= 0 ? FileHandle{fd} : kClosedFile;
}

std::uint64_t fileSize(FileHandle handle) {
    struct stat info {};
    if (::fstat(fdOf(handle), &info) != 0 || info.st_size < 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(info.st_size);
}

bool fileStamp(FileHandle handle, FileStamp* stamp) {
    struct stat info {};
    return ::fstat(fdOf(handle), &info) == 0 && stampOf(info, stamp);
}

bool pathStamp(const char* path, FileStamp* stamp) {
    char* converted = posixPath(path);
    struct stat info {};
    const bool found = converted != nullptr && ::stat(converted, &info) == 0;
    std::free(converted);
    return found && stampOf(info, stamp);
}

// Two looks at the path, cheaper than an open: what it leads to, and whether this process may
// read it (its effective ids, as an open is judged). A listing took both already.
bool readableFileStamp(const char* path, FileStamp* stamp, const SeenFile* seen) {
    if (seen != nullptr) {
        if (!seen->readable) return false;
        *stamp = seen->stamp;
        return true;
    }
    char* converted = posixPath(path);
    struct stat info {};
    const bool readable = converted != nullptr && ::stat(converted, &info) == 0 &&
                          S_ISREG(info.st_mode) &&
                          ::faccessat(AT_FDCWD, converted, R_OK, AT_EACCESS) == 0;
    std::free(converted);
    return readable && stampOf(info, stamp);
}

std::uint32_t setPosition(FileHandle handle, std::int64_t distance, SeekOrigin origin) {
    off_t result = ::lseek(fdOf(handle), static_cast<off_t>(distance),
                           origin == SeekOrigin::Begin ? SEEK_SET : SEEK_CUR);
    if (result < 0 || result >= static_cast<off_t>(UINT32_MAX)) return UINT32_MAX;
    return static_cast<std::uint32_t>(result);
}

std::uint32_t readBytes(FileHandle handle, void* buffer, std::uint32_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        ssize_t got = ::read(fdOf(handle), bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::uint32_t>(got);
    }
    return done;
}

namespace {

// A write hands the system at most this much at once: Linux fills its cache for a larger one
// with large pages that it clears first, several times slower than the write itself.
constexpr std::uint32_t kWritePiece = 128u << 10;

}  // namespace

std::uint32_t writeBytes(FileHandle handle, const void* buffer, std::uint32_t count) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t step = count - done < kWritePiece ? count - done : kWritePiece;
        ssize_t put = ::write(fdOf(handle), bytes + done, step);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            noteWriteFailure(put < 0 ? errno : 0);
            break;
        }
        done += static_cast<std::uint32_t>(put);
    }
    return done;
}

std::uint32_t readBytesAt(FileHandle handle, std::uint64_t position, void* buffer,
                          std::uint32_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        ssize_t got =
            ::pread(fdOf(handle), bytes + done, count - done, static_cast<off_t>(position + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::uint32_t>(got);
    }
    return done;
}

namespace {

// Large pieces: few calls, and each one long enough for the disk to stream.
constexpr std::uint32_t kPositionedCopyPiece = 4u << 20;

}  // namespace

CopyOutcome copyFileBytesFrom(FileHandle source, std::uint64_t sourcePosition,
                              FileHandle destination, std::uint32_t count) {
    std::uint32_t done = 0;
    // As copyFileBytes: the kernel's copy first, the buffered one for whatever it left.
    while (done < count) {
        off_t from = static_cast<off_t>(sourcePosition + done);
        ssize_t moved =
            ::copy_file_range(fdOf(source), &from, fdOf(destination), nullptr, count - done, 0);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) break;
        done += static_cast<std::uint32_t>(moved);
    }
    if (done == count) return CopyOutcome{done, false};
    const std::uint32_t left = count - done;
    const std::uint32_t piece = left < kPositionedCopyPiece ? left : kPositionedCopyPiece;
    auto* buffer = static_cast<unsigned char*>(std::malloc(piece));
    if (buffer == nullptr) return CopyOutcome{done, false};
    CopyOutcome outcome{done, false};
    while (outcome.copied < count) {
        const std::uint32_t wanted =
            count - outcome.copied < piece ? count - outcome.copied : piece;
        const std::uint32_t got =
            posix::readBytesAt(source, sourcePosition + outcome.copied, buffer, wanted);
        const std::uint32_t put = posix::writeBytes(destination, buffer, got);
        outcome.copied += put;
        if (put < got) break;
        if (got < wanted) {
            outcome.sourceEnded = true;
            break;
        }
    }
    std::free(buffer);
    return outcome;
}

CopyOutcome copyFileBytes(FileHandle source, FileHandle destination, std::uint32_t count) {
    std::uint32_t done = 0;
    // The kernel copies between the two files without a trip through this process. It does not
    // say which side stopped it, nor does it read files that report a size they do not hold
    // (sysfs); the buffered copy finishes whatever it left, and tells.
    while (done < count) {
        ssize_t moved =
            ::copy_file_range(fdOf(source), nullptr, fdOf(destination), nullptr, count - done, 0);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) break;
        done += static_cast<std::uint32_t>(moved);
    }
    CopyOutcome rest{0, false};
    if (done < count) {
        rest = copyThroughBuffer(source, destination, count - done, readBytes, writeBytes);
    }
    return CopyOutcome{done + rest.copied, rest.sourceEnded};
}

bool flushFile(FileHandle handle) {
    int result = 0;
    do {
        result = ::fsync(fdOf(handle));
    } while (result != 0 && errno == EINTR);
    if (result != 0) noteWriteFailure(errno);
    return result == 0;
}

void noteWriteFailure(int code) {
    noteWriteProblem(code == ENOSPC  ? WriteProblem::DiskFull
                     : code == EFBIG ? WriteProblem::FileTooLarge
                                     : WriteProblem::Other);
}

void startFlush(FileHandle handle) {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fdOf(handle), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)handle;
#endif
}

bool truncateFile(FileHandle handle, std::uint32_t size) {
    int result = 0;
    do {
        result = ::ftruncate(fdOf(handle), static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool copyPermissions(FileHandle from, FileHandle to) {
    struct stat info {};
    return ::fstat(fdOf(from), &info) == 0 && ::fchmod(fdOf(to), info.st_mode & 07777) == 0;
}

void closeFile(FileHandle handle) {
    ::close(fdOf(handle));
}

// rename() replaces in one step; the directory's own flush makes the new name durable.
bool replaceFile(const char* from, const char* to) {
    char* source = posixPath(from);
    char* target = posixPath(to);
    bool replaced = source != nullptr && target != nullptr && ::rename(source, target) == 0;
    if (replaced) replaced = flushDirectoryOf(target);
    std::free(source);
    std::free(target);
    return replaced;
}

namespace {

// What is no regular file or folder, opened as it is.
FileHandle openThrough(const char* path, int flags) {
    char* converted = posixPath(path);
    if (converted == nullptr) return kClosedFile;
    int fd = -1;
    // A FIFO's open waits for the other end; a stop request interrupts it (no SA_RESTART) and
    // ends it.
    do {
        fd = ::open(converted, flags | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR && !interruptRequested());
    std::free(converted);
    if (fd < 0) return kClosedFile;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return kClosedFile;
    }
    return FileHandle{fd};
}

}  // namespace

FileHandle openForWritingThrough(const char* path) {
    return openThrough(path, O_WRONLY);
}

FileHandle openForReadingThrough(const char* path) {
    return openThrough(path, O_RDONLY);
}

bool removeFile(const char* path) {
    char* converted = posixPath(path);
    const bool removed = converted != nullptr && ::unlink(converted) == 0;
    std::free(converted);
    return removed;
}

bool isSymbolicLink(const char* path) {
    char* converted = posixPath(path);
    struct stat info {};
    const bool link =
        converted != nullptr && ::lstat(converted, &info) == 0 && S_ISLNK(info.st_mode);
    std::free(converted);
    return link;
}

PathKind entryKind(const char* path) {
    char* converted = posixPath(path);
    if (converted == nullptr) return PathKind::Other;
    struct stat info {};
    const PathKind kind = ::lstat(converted, &info) == 0 ? kindOf(info) : kindOfStatFailure();
    std::free(converted);
    return kind;
}

bool createFolder(const char* path, std::string& reason) {
    char* converted = posixPath(path);
    if (converted == nullptr) {
        reason = std::strerror(ENOMEM);
        return false;
    }
    const bool created = ::mkdir(converted, 0777) == 0;
    if (!created) reason = std::strerror(errno);
    std::free(converted);
    return created;
}

PathKind pathKind(const char* path) {
    char* converted = posixPath(path);
    if (converted == nullptr) return PathKind::Other;
    struct stat info {};
    const PathKind kind = ::stat(converted, &info) == 0 ? kindOf(info) : kindOfStatFailure();
    std::free(converted);
    return kind;
}

bool resolvedPath(const char* path, std::string& out) {
    char* converted = posixPath(path);
    char* resolved = converted != nullptr ? ::realpath(converted, nullptr) : nullptr;
    std::free(converted);
    if (resolved == nullptr) return false;
    out = resolved;
    std::free(resolved);
    return true;
}

bool listDirectory(const char* path, std::vector<DirectoryEntry>& out) {
    out.clear();
    char* converted = posixPath(path);
    DIR* directory = converted != nullptr ? ::opendir(converted) : nullptr;
    std::free(converted);
    if (directory == nullptr) return false;
    const int fd = ::dirfd(directory);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        out.push_back(entryOf(fd, entry->d_name));
    }
    const bool complete = errno == 0;
    ::closedir(directory);
    if (!complete) return false;
    std::sort(out.begin(), out.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return true;
}

namespace {

// A held folder is only ever a place to reach entries from: O_PATH, where the system has it,
// needs no permission to read the folder, as a path through it needs none.
#ifdef O_PATH
constexpr int kFolderAccess = O_PATH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

int folderFdOf(FolderHandle folder) {
    return static_cast<int>(folder.value);
}

}  // namespace

FolderHandle openFolder(const char* path, std::string& reason) {
    char* converted = posixPath(path);
    if (converted == nullptr) {
        reason = std::strerror(ENOMEM);
        return kClosedFolder;
    }
    int fd = -1;
    do {
        fd = ::open(converted, kFolderAccess | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) reason = std::strerror(errno);
    std::free(converted);
    return fd >= 0 ? FolderHandle{fd} : kClosedFolder;
}

// O_NOFOLLOW with O_DIRECTORY opens a folder and nothing else: a link there fails the open, and
// so does one put there between the make and the open.
FolderHandle openFolderIn(FolderHandle parent, const char* name, FolderProblem& problem,
                          std::string& reason) {
    const int at = folderFdOf(parent);
    problem = FolderProblem::None;
    // Another process may remove what this one makes as often as it makes it: a few turns.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = ::openat(at, name, kFolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return FolderHandle{fd};
        const int code = errno;
        if (code == EINTR) continue;
        if (code == ENOENT) {
            if (::mkdirat(at, name, 0777) != 0 && errno != EEXIST) {
                problem = FolderProblem::NotCreated;
                reason = std::strerror(errno);
                return kClosedFolder;
            }
            continue;
        }
        if (code == ENOTDIR || code == ELOOP) {
            struct stat info {};
            const bool link =
                ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
            problem = link ? FolderProblem::Link : FolderProblem::NotFolder;
            return kClosedFolder;
        }
        problem = FolderProblem::NotOpened;
        reason = std::strerror(code);
        return kClosedFolder;
    }
    problem = FolderProblem::NotOpened;
    reason = std::strerror(ENOENT);
    return kClosedFolder;
}

void closeFolder(FolderHandle folder) {
    ::close(folderFdOf(folder));
}

PathKind entryKindIn(FolderHandle folder, const char* name) {
    struct stat info {};
    return ::fstatat(folderFdOf(folder), name, &info, AT_SYMLINK_NOFOLLOW) == 0
               ? kindOf(info)
               : kindOfStatFailure();
}

bool entryStampIn(FolderHandle folder, const char* name, FileStamp* stamp) {
    struct stat info {};
    return ::fstatat(folderFdOf(folder), name, &info, 0) == 0 && stampOf(info, stamp);
}

bool removeFileIn(FolderHandle folder, const char* name) {
    return ::unlinkat(folderFdOf(folder), name, 0) == 0;
}

}  // namespace quentar::platform::posix
