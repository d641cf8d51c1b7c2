// Windows backend of the file API, over KERNEL32. Share modes do the excluding here: readers
// share reading only, the writer shares nothing.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/copy_through_buffer.h"
#include "platform/file_api.h"

namespace quentar::platform {
namespace {

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file.value); }

// Opens an existing file by its path upper-cased (letters a to z only; backslashes stay), the
// way the file system that the tool was made for sees it anyway.
FileHandle openExisting(const char* path, DWORD access, DWORD shareMode) {
    std::size_t length = std::strlen(path);
    char* upper = static_cast<char*>(std::malloc(length + 1));
    if (upper == nullptr) return kClosedFile;
    for (std::size_t i = 0; i <= length; ++i) {
        char c = path[i];
        upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    HANDLE file = ::CreateFileA(upper, access, shareMode, nullptr, OPEN_EXISTING,
                                FILE_FLAG_RANDOM_ACCESS, nullptr);
    std::free(upper);
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return kClosedFile;
    // Only files on disk: a device such as CON or NUL is not a file to add or an archive.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return kClosedFile;
    }
    return FileHandle{reinterpret_cast<std::intptr_t>(file)};
}

// SetFilePointer with its high part, so that positions from 2 GiB to 4 GiB work as they do on
// POSIX; the new position, or UINT64_MAX on failure.
std::uint64_t movePointer(HANDLE file, std::int64_t distance, DWORD method) {
    LONG high = static_cast<LONG>(distance >> 32);
    ::SetLastError(NO_ERROR);
    DWORD low = ::SetFilePointer(file, static_cast<LONG>(static_cast<std::uint32_t>(distance)),
                                 &high, method);
    if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) return UINT64_MAX;
    return static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32 | low;
}

}  // namespace

FileHandle openForReading(const char* path) {
    return openExisting(path, GENERIC_READ, FILE_SHARE_READ);
}

// GENERIC_READ besides GENERIC_WRITE: the update reads the archive back through this handle
// once it holds the file exclusively, to make sure it is still what was read before, and a
// write-only handle cannot read. The sharing (none), the disposition and the flag are as for a
// plain write open, so what the open excludes and keeps is the same.
FileHandle openForWriting(const char* path) {
    return openExisting(path, GENERIC_READ | GENERIC_WRITE, 0);
}

std::uint64_t fileSize(FileHandle handle) {
    DWORD high = 0;
    ::SetLastError(NO_ERROR);
    DWORD low = ::GetFileSize(handleOf(handle), &high);
    if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return UINT64_MAX;
    return static_cast<std::uint64_t>(high) << 32 | low;
}

std::uint32_t setPosition(FileHandle handle, std::int64_t distance, SeekOrigin origin) {
    std::uint64_t result = movePointer(handleOf(handle), distance,
                                       origin == SeekOrigin::Begin ? FILE_BEGIN : FILE_CURRENT);
    if (result >= UINT32_MAX) return UINT32_MAX;
    return static_cast<std::uint32_t>(result);
}

std::uint32_t readBytes(FileHandle handle, void* buffer, std::uint32_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        DWORD got = 0;
        if (!::ReadFile(handleOf(handle), bytes + done, count - done, &got, nullptr) || got == 0)
            break;
        done += got;
    }
    return done;
}

std::uint32_t writeBytes(FileHandle handle, const void* buffer, std::uint32_t count) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        DWORD put = 0;
        if (!::WriteFile(handleOf(handle), bytes + done, count - done, &put, nullptr) || put == 0)
            break;
        done += put;
    }
    return done;
}

std::uint32_t copyBytes(FileHandle source, FileHandle destination, std::uint32_t count) {
    return copyThroughBuffer(source, destination, count);
}

// Windows writes its cache back on its own; there is nothing to start.
void startFlush(FileHandle) {}

bool flushFile(FileHandle handle) { return ::FlushFileBuffers(handleOf(handle)) != 0; }

// SetEndOfFile cuts at the file pointer; the position is put back afterwards, as ftruncate
// leaves it on POSIX.
bool truncateFile(FileHandle handle, std::uint32_t size) {
    HANDLE file = handleOf(handle);
    std::uint64_t position = movePointer(file, 0, FILE_CURRENT);
    if (position == UINT64_MAX || movePointer(file, size, FILE_BEGIN) != size) return false;
    bool cut = ::SetEndOfFile(file) != 0;
    bool back = movePointer(file, static_cast<std::int64_t>(position), FILE_BEGIN) == position;
    return cut && back;
}

void closeFile(FileHandle handle) { ::CloseHandle(handleOf(handle)); }

}  // namespace quentar::platform

#include "platform/file_stamp.h"
namespace quentar::platform {
bool fileStamp(FileHandle handle, FileStamp* stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle.value), &info)) return false;
    stamp->device = info.dwVolumeSerialNumber;
    stamp->inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    stamp->size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    stamp->modifiedNanoseconds = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
         info.ftLastWriteTime.dwLowDateTime) * 100);
    return true;
}
}  // namespace quentar::platform
