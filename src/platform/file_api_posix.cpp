// POSIX backend of the file API. Share modes are kept with advisory locks taken without
// waiting: readers take a shared lock, the writer an exclusive one, so a writer and a reader
// exclude each other the way share modes do.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/copy_through_buffer.h"
#include "platform/file_api.h"

namespace quentar::platform {
namespace {

// The typed path with every backslash read as a directory separator; nullptr when out of memory.
char* posixPath(const char* path) {
    std::size_t length = std::strlen(path);
    char* converted = static_cast<char*>(std::malloc(length + 1));
    if (converted == nullptr) return nullptr;
    for (std::size_t i = 0; i <= length; ++i) converted[i] = path[i] == '\\' ? '/' : path[i];
    return converted;
}

FileHandle openLocked(const char* path, int flags, int lockKind) {
    char* converted = posixPath(path);
    if (converted == nullptr) return kClosedFile;
    int fd = -1;
    do {
        fd = ::open(converted, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    std::free(converted);
    if (fd < 0) return kClosedFile;
    struct stat info {};
    // Only regular files: a directory or a device is not a file to add or an archive.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, lockKind | LOCK_NB) != 0) {
        ::close(fd);
        return kClosedFile;
    }
    return FileHandle{fd};
}

int fdOf(FileHandle handle) { return static_cast<int>(handle.value); }

}  // namespace

FileHandle openForReading(const char* path) { return openLocked(path, O_RDONLY, LOCK_SH); }

FileHandle openForWriting(const char* path) { return openLocked(path, O_RDWR, LOCK_EX); }

std::uint64_t fileSize(FileHandle handle) {
    struct stat info {};
    if (::fstat(fdOf(handle), &info) != 0 || info.st_size < 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(info.st_size);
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

std::uint32_t writeBytes(FileHandle handle, const void* buffer, std::uint32_t count) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        ssize_t put = ::write(fdOf(handle), bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::uint32_t>(put);
    }
    return done;
}

std::uint32_t copyBytes(FileHandle source, FileHandle destination, std::uint32_t count) {
    std::uint32_t done = 0;
    // The kernel copies between the two files without a trip through this process.
    while (done < count) {
        ssize_t moved = ::copy_file_range(fdOf(source), nullptr, fdOf(destination), nullptr,
                                          count - done, 0);
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0 && done == 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            break;  // not offered for these files
        }
        if (moved <= 0) return done;
        done += static_cast<std::uint32_t>(moved);
    }
    if (done < count) done += copyThroughBuffer(source, destination, count - done);
    return done;
}

bool flushFile(FileHandle handle) {
    int result = 0;
    do {
        result = ::fsync(fdOf(handle));
    } while (result != 0 && errno == EINTR);
    return result == 0;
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
