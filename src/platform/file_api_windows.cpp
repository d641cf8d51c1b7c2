// Windows backend of the file API, over KERNEL32. Share modes do the excluding here: readers
// share reading only, the writer shares nothing.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/copy_through_buffer.h"
#include "platform/file_api.h"

namespace quentar::platform {
namespace {

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file.value); }

// The path upper-cased (letters a to z only; backslashes stay), the way the file system that
// the tool was made for sees it anyway; nullptr when out of memory.
char* upperCasedPath(const char* path) {
    std::size_t length = std::strlen(path);
    char* upper = static_cast<char*>(std::malloc(length + 1));
    if (upper == nullptr) return nullptr;
    for (std::size_t i = 0; i <= length; ++i) {
        char c = path[i];
        upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return upper;
}

// Keeps only files on disk: a device such as CON or NUL is not a file to add or an archive.
FileHandle diskFileOrClosed(HANDLE file) {
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return kClosedFile;
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return kClosedFile;
    }
    return FileHandle{reinterpret_cast<std::intptr_t>(file)};
}

// Opens an existing file by its path upper-cased. While another handle's share mode keeps it
// from opening, tries again every few milliseconds until `waitMilliseconds` have passed.
FileHandle openExisting(const char* path, DWORD access, DWORD shareMode,
                        std::uint32_t waitMilliseconds) {
    char* upper = upperCasedPath(path);
    if (upper == nullptr) return kClosedFile;
    const ULONGLONG deadline = ::GetTickCount64() + waitMilliseconds;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (;;) {
        file = ::CreateFileA(upper, access, shareMode, nullptr, OPEN_EXISTING,
                             FILE_FLAG_RANDOM_ACCESS, nullptr);
        if (file != INVALID_HANDLE_VALUE) break;
        const DWORD error = ::GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) ||
            ::GetTickCount64() >= deadline) {
            break;
        }
        ::Sleep(10);
    }
    std::free(upper);
    return diskFileOrClosed(file);
}

PathKind kindOfAttributes(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return PathKind::Regular;
    // A directory reached through a link or junction: a walk does not follow it.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? PathKind::Other : PathKind::Directory;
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
    return openExisting(path, GENERIC_READ, FILE_SHARE_READ, 0);
}

// GENERIC_READ besides GENERIC_WRITE: the update reads the archive back through this handle
// once it holds the file exclusively, to make sure it is still what was read before, and a
// write-only handle cannot read. The sharing (none), the disposition and the flag are as for a
// plain write open, so what the open excludes and keeps is the same.
FileHandle openForWriting(const char* path) {
    return openExisting(path, GENERIC_READ | GENERIC_WRITE, 0, 0);
}

FileHandle openForReadingWaiting(const char* path, std::uint32_t waitMilliseconds) {
    return openExisting(path, GENERIC_READ, FILE_SHARE_READ, waitMilliseconds);
}

FileHandle openForWritingWaiting(const char* path, std::uint32_t waitMilliseconds) {
    return openExisting(path, GENERIC_READ | GENERIC_WRITE, 0, waitMilliseconds);
}

FileHandle createNewFile(const char* path) {
    return diskFileOrClosed(::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::uint64_t fileSize(FileHandle handle) {
    DWORD high = 0;
    ::SetLastError(NO_ERROR);
    DWORD low = ::GetFileSize(handleOf(handle), &high);
    if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return UINT64_MAX;
    return static_cast<std::uint64_t>(high) << 32 | low;
}

bool fileStamp(FileHandle handle, FileStamp* stamp) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handleOf(handle), &info)) return false;
    // FILETIME counts 100 ns from 1601; 11644473600 s lie between 1601 and 1970.
    constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
    const std::uint64_t written = static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime)
                                      << 32 |
                                  info.ftLastWriteTime.dwLowDateTime;
    stamp->device = info.dwVolumeSerialNumber;
    stamp->inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    stamp->size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    stamp->modifiedNanoseconds = (static_cast<std::int64_t>(written) - kFrom1601To1970) * 100;
    stamp->links = info.nNumberOfLinks;
    return true;
}

// An open without access rights reads no data and conflicts with no share mode; the backup
// flag lets it open a folder too, and a link is followed.
bool pathStamp(const char* path, FileStamp* stamp) {
    HANDLE file = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool stamped = fileStamp(FileHandle{reinterpret_cast<std::intptr_t>(file)}, stamp);
    ::CloseHandle(file);
    return stamped;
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

CopyOutcome copyFileBytes(FileHandle source, FileHandle destination, std::uint32_t count) {
    return copyThroughBuffer(source, destination, count, readBytes, writeBytes);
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

// Windows keeps no permission bits that a copy would have to carry over.
bool copyPermissions(FileHandle, FileHandle) {
    return true;
}

void closeFile(FileHandle handle) { ::CloseHandle(handleOf(handle)); }

bool replaceFile(const char* from, const char* to) {
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool removeFile(const char* path) {
    return ::DeleteFileA(path) != 0;
}

// A device (NUL, CON) or a pipe, written as it is.
FileHandle openForWritingThrough(const char* path) {
    HANDLE file = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kClosedFile;
    if (::GetFileType(file) == FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return kClosedFile;
    }
    return FileHandle{reinterpret_cast<std::intptr_t>(file)};
}

PathKind pathKind(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::Missing
                                                                              : PathKind::Other;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Directory;
    // Device names (NUL, CON) have attributes too; only a file on disk is Regular. An open
    // without access rights reads no data and conflicts with no share mode.
    HANDLE file = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return PathKind::Other;
    const bool onDisk = ::GetFileType(file) == FILE_TYPE_DISK;
    ::CloseHandle(file);
    return onDisk ? PathKind::Regular : PathKind::Other;
}

bool listDirectory(const char* path, std::vector<DirectoryEntry>& out) {
    out.clear();
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA found{};
    HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
    // Not even "." and "..": a drive's empty root.
    if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if (std::strcmp(found.cFileName, ".") == 0 || std::strcmp(found.cFileName, "..") == 0) {
            continue;
        }
        out.push_back(DirectoryEntry{found.cFileName, kindOfAttributes(found.dwFileAttributes)});
    } while (::FindNextFileA(search, &found));
    const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
    ::FindClose(search);
    if (!complete) return false;
    std::sort(out.begin(), out.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return true;
}

}  // namespace quentar::platform
