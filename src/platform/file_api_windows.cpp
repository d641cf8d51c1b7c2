// Windows backend of the file API, over KERNEL32. Share modes do the excluding here: readers
// share reading only, the writer shares nothing. Paths go to the system's wide calls, turned
// from the path code page (the ANSI code page for the tool, UTF-8 for the companion) as the
// system's own ANSI calls would turn them.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/copy_through_buffer.h"
#include "platform/file_api.h"
#include "platform/held_folders_windows.h"
#include "platform/open_problem.h"
#include "platform/path_text_windows.h"
#include "platform/write_problem.h"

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

void noteWriteFailure(DWORD error) {
    noteWriteProblem(error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL
                         ? WriteProblem::DiskFull
                     : error == ERROR_FILE_TOO_LARGE ? WriteProblem::FileTooLarge
                                                     : WriteProblem::Other);
}

OpenProblem problemOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return OpenProblem::Missing;
        case ERROR_ACCESS_DENIED: return OpenProblem::Denied;
        case ERROR_WRITE_PROTECT: return OpenProblem::ReadOnlyFileSystem;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return OpenProblem::Held;
        default: return OpenProblem::Other;
    }
}

// Keeps only files on disk: a device such as CON or NUL is not a file to add or an archive.
FileHandle diskFileOrClosed(HANDLE file) {
    if (file == nullptr || file == INVALID_HANDLE_VALUE) {
        noteOpenProblem(problemOf(::GetLastError()));
        return kClosedFile;
    }
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        noteOpenProblem(OpenProblem::NotRegular);
        return kClosedFile;
    }
    return FileHandle{reinterpret_cast<std::intptr_t>(file)};
}

// Opens an existing file by its path upper-cased. While another handle's share mode keeps it
// from opening, tries again every few milliseconds until `waitMilliseconds` have passed.
FileHandle openExisting(const char* path, DWORD access, DWORD shareMode,
                        std::uint32_t waitMilliseconds) {
    char* upper = upperCasedPath(path);
    if (upper == nullptr) {
        noteOpenProblem(OpenProblem::Other);
        return kClosedFile;
    }
    const ULONGLONG deadline = ::GetTickCount64() + waitMilliseconds;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (;;) {
        file = ::CreateFileW(systemPath(upper).c_str(), access, shareMode, nullptr,
                             OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
        if (file != INVALID_HANDLE_VALUE) break;
        const DWORD error = ::GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) ||
            ::GetTickCount64() >= deadline) {
            break;
        }
        ::Sleep(10);
    }
    const DWORD error = ::GetLastError();
    std::free(upper);
    ::SetLastError(error);
    return diskFileOrClosed(file);
}

// Opens what `path` leads to, links and junctions followed, without access to its data (no
// share mode is in the way) and directories included.
HANDLE openWhatPathLeadsTo(const char* path) {
    return ::CreateFileW(systemPath(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

PathKind kindOfOpenFailure() {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::Missing
                                                                          : PathKind::Other;
}

// A symbolic link or a junction: a reparse point that stands for another path. Other reparse
// points (deduplicated or cloud files) keep their data elsewhere but are the file itself.
bool isLinkEntry(const WIN32_FIND_DATAW& found) {
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           IsReparseTagNameSurrogate(found.dwReserved0);
}

// What the link at `path` leads to, followed to its end.
PathKind kindLinkLeadsTo(const char* path) {
    HANDLE file = openWhatPathLeadsTo(path);
    if (file == INVALID_HANDLE_VALUE) return kindOfOpenFailure();
    BY_HANDLE_FILE_INFORMATION info{};
    PathKind kind = PathKind::Other;
    if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info)) {
        kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory
                                                                       : PathKind::Regular;
    }
    ::CloseHandle(file);
    return kind;
}

DirectoryEntry entryOf(const std::string& folder, const std::string& name,
                       const WIN32_FIND_DATAW& found) {
    if (isLinkEntry(found)) {
        const std::string path = folder + name;
        return DirectoryEntry{name, kindLinkLeadsTo(path.c_str()), true, false};
    }
    // The search itself tells what the entry is: nothing more to look at.
    const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return DirectoryEntry{name, directory ? PathKind::Directory : PathKind::Regular, false, false};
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
    return diskFileOrClosed(::CreateFileW(systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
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
    HANDLE file = openWhatPathLeadsTo(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool stamped = fileStamp(FileHandle{reinterpret_cast<std::intptr_t>(file)}, stamp);
    ::CloseHandle(file);
    return stamped;
}

// The share modes are the open's: the same open as openForReading's, closed again (a listing
// here gives no stamp to spare it).
bool readableFileStamp(const char* path, FileStamp* stamp, const SeenFile*) {
    const FileHandle handle = openForReading(path);
    if (!isOpen(handle)) return false;
    const bool stamped = fileStamp(handle, stamp);
    closeFile(handle);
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
        const bool wrote = ::WriteFile(handleOf(handle), bytes + done, count - done, &put, nullptr);
        if (!wrote || put == 0) {
            noteWriteFailure(wrote ? ERROR_SUCCESS : ::GetLastError());
            break;
        }
        done += put;
    }
    return done;
}

CopyOutcome copyFileBytes(FileHandle source, FileHandle destination, std::uint32_t count) {
    return copyThroughBuffer(source, destination, count, readBytes, writeBytes);
}

// A read at an offset through the OVERLAPPED record of a handle opened for plain reads: it
// waits for the bytes, and leaves the file pointer behind them.
std::uint32_t readBytesAt(FileHandle handle, std::uint64_t position, void* buffer,
                          std::uint32_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        OVERLAPPED at{};
        const std::uint64_t from = position + done;
        at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD got = 0;
        if (!::ReadFile(handleOf(handle), bytes + done, count - done, &got, &at) || got == 0)
            break;
        done += got;
    }
    return done;
}

CopyOutcome copyFileBytesFrom(FileHandle source, std::uint64_t sourcePosition,
                              FileHandle destination, std::uint32_t count) {
    // Large pieces: few calls, and each one long enough for the disk to stream.
    constexpr std::uint32_t kPiece = 4u << 20;
    const std::uint32_t piece = count < kPiece ? count : kPiece;
    auto* buffer = static_cast<unsigned char*>(std::malloc(piece == 0 ? 1 : piece));
    if (buffer == nullptr) return CopyOutcome{0, false};
    CopyOutcome outcome{0, false};
    while (outcome.copied < count) {
        const std::uint32_t wanted = count - outcome.copied < piece ? count - outcome.copied : piece;
        const std::uint32_t got =
            readBytesAt(source, sourcePosition + outcome.copied, buffer, wanted);
        const std::uint32_t put = writeBytes(destination, buffer, got);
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

// Windows writes its cache back on its own; there is nothing to start.
void startFlush(FileHandle) {}

bool flushFile(FileHandle handle) {
    if (::FlushFileBuffers(handleOf(handle)) != 0) return true;
    noteWriteFailure(::GetLastError());
    return false;
}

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
    return ::MoveFileExW(systemPath(from).c_str(), systemPath(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool removeFile(const char* path) {
    return ::DeleteFileW(systemPath(path).c_str()) != 0;
}

namespace {

// A device (NUL, CON) or a pipe, opened as it is.
FileHandle openThrough(const char* path, DWORD access) {
    HANDLE file = ::CreateFileW(systemPath(path).c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kClosedFile;
    if (::GetFileType(file) == FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return kClosedFile;
    }
    return FileHandle{reinterpret_cast<std::intptr_t>(file)};
}

}  // namespace

FileHandle openForWritingThrough(const char* path) { return openThrough(path, GENERIC_WRITE); }

FileHandle openForReadingThrough(const char* path) { return openThrough(path, GENERIC_READ); }

PathKind pathKind(const char* path) {
    const DWORD attributes = ::GetFileAttributesW(systemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::Missing
                                                                              : PathKind::Other;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Directory;
    // Device names (NUL, CON) have attributes too; only a file on disk is Regular. An open
    // without access rights reads no data and conflicts with no share mode.
    HANDLE file = openWhatPathLeadsTo(path);
    if (file == INVALID_HANDLE_VALUE) return PathKind::Other;
    const bool onDisk = ::GetFileType(file) == FILE_TYPE_DISK;
    ::CloseHandle(file);
    return onDisk ? PathKind::Regular : PathKind::Other;
}

bool isSymbolicLink(const char* path) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(systemPath(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    return isLinkEntry(found);
}

PathKind entryKind(const char* path) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(systemPath(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::Missing
                                                                              : PathKind::Other;
    }
    ::FindClose(search);
    if (isLinkEntry(found)) return PathKind::Other;
    return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory
                                                                    : PathKind::Regular;
}

namespace {

// The system's own words for an error code, without the closing period and line break.
std::string reasonText(DWORD code) {
    char text[256];
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == '.')) {
        --length;
    }
    return length == 0 ? "error " + std::to_string(code) : std::string(text, length);
}

// The path the system has for an open file or folder, in the "\\?\" form it gives; empty when
// it gives none or the path code page cannot spell it.
std::string finalPathOf(HANDLE file) {
    std::wstring wide(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(file, wide.data(), static_cast<DWORD>(wide.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= wide.size()) {  // too small: the length asked for counts the terminator
        wide.assign(length, L'\0');
        length = ::GetFinalPathNameByHandleW(file, wide.data(), static_cast<DWORD>(wide.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (length == 0 || length >= wide.size()) return std::string();
    wide.resize(length);
    return pathTextOfSystem(wide.c_str());
}

}  // namespace

bool createFolder(const char* path, std::string& reason) {
    if (::CreateDirectoryW(systemPath(path).c_str(), nullptr) != 0) return true;
    reason = reasonText(::GetLastError());
    return false;
}

bool resolvedPath(const char* path, std::string& out) {
    HANDLE file = openWhatPathLeadsTo(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    const std::string named = finalPathOf(file);
    ::CloseHandle(file);
    if (named.empty()) return false;
    // The system gives "\\?\C:\dir" for a drive and "\\?\UNC\server\share\dir" for a share.
    const std::string drivePrefix = "\\\\?\\";
    const std::string sharePrefix = "\\\\?\\UNC\\";
    if (named.compare(0, sharePrefix.size(), sharePrefix) == 0) {
        out = "\\\\" + named.substr(sharePrefix.size());
    } else if (named.compare(0, drivePrefix.size(), drivePrefix) == 0) {
        out = named.substr(drivePrefix.size());
    } else {
        out = named;
    }
    return true;
}

bool listDirectory(const char* path, std::vector<DirectoryEntry>& out) {
    out.clear();
    std::string folder = path;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    const std::string pattern = folder + '*';
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(systemPath(pattern.c_str()).c_str(), &found);
    // Not even "." and "..": a drive's empty root.
    if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    bool spelled = true;
    do {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
            continue;
        }
        // A name the path code page cannot spell could not be opened again by its text.
        const std::string name = pathTextOfSystem(found.cFileName);
        if (name.empty()) {
            spelled = false;
            continue;
        }
        out.push_back(entryOf(folder, name, found));
    } while (::FindNextFileW(search, &found));
    const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES && spelled;
    ::FindClose(search);
    if (!complete) return false;
    std::sort(out.begin(), out.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return true;
}

namespace {

// A held folder: its handle and those of every folder it was reached through from openFolder's,
// and its path for the calls that take one. Each handle lists the folder's data, an access that
// share modes count, and does not share deletion: while it is open the folder can be neither
// renamed nor removed, so every name on the path keeps naming the folder it named.
struct WindowsFolder {
    std::vector<HANDLE> held;
    std::string path;
};

WindowsFolder& recordOf(FolderHandle folder) {
    return *reinterpret_cast<WindowsFolder*>(folder.value);
}

HANDLE holdFolder(const std::string& path, DWORD flags) {
    return ::CreateFileW(systemPath(path.c_str()).c_str(),
                         FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

FolderHandle handleOfRecord(WindowsFolder* record) {
    return FolderHandle{reinterpret_cast<std::intptr_t>(record)};
}

// A reparse point that stands for another path (a symbolic link, a junction), opened itself.
bool isLinkHandle(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) {
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // A tag that cannot be read is taken for a link: nothing is followed that might be one.
    return !::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) ||
           IsReparseTagNameSurrogate(tag.ReparseTag);
}

}  // namespace

std::string pathInFolder(FolderHandle folder, const char* name) {
    std::string path = recordOf(folder).path;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    return path + name;
}

FolderHandle openFolder(const char* path, std::string& reason) {
    HANDLE folder = holdFolder(path, 0);
    if (folder == INVALID_HANDLE_VALUE) {
        reason = reasonText(::GetLastError());
        return kClosedFolder;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        reason = reasonText(ERROR_DIRECTORY);
        ::CloseHandle(folder);
        return kClosedFolder;
    }
    // Below here by the path the system has for the folder itself, not by the one typed, which
    // may run through links.
    const std::string own = finalPathOf(folder);
    auto* record = new WindowsFolder{{folder}, own.empty() ? std::string(path) : own};
    return handleOfRecord(record);
}

FolderHandle openFolderIn(FolderHandle parent, const char* name, FolderProblem& problem,
                          std::string& reason) {
    const WindowsFolder& above = recordOf(parent);
    const std::string path = pathInFolder(parent, name);
    problem = FolderProblem::None;
    // Another process may remove what this one makes as often as it makes it: a few turns.
    for (int attempt = 0; attempt < 4; ++attempt) {
        HANDLE folder = holdFolder(path, FILE_FLAG_OPEN_REPARSE_POINT);
        if (folder == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            if (code != ERROR_FILE_NOT_FOUND) {
                problem = FolderProblem::NotOpened;
                reason = reasonText(code);
                return kClosedFolder;
            }
            if (::CreateDirectoryW(systemPath(path.c_str()).c_str(), nullptr) == 0 &&
                ::GetLastError() != ERROR_ALREADY_EXISTS) {
                problem = FolderProblem::NotCreated;
                reason = reasonText(::GetLastError());
                return kClosedFolder;
            }
            continue;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(folder, &info)) {
            problem = FolderProblem::NotOpened;
            reason = reasonText(::GetLastError());
        } else if (isLinkHandle(folder, info)) {
            problem = FolderProblem::Link;
        } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            problem = FolderProblem::NotFolder;
        }
        if (problem != FolderProblem::None) {
            ::CloseHandle(folder);
            return kClosedFolder;
        }
        auto* record = new WindowsFolder{{}, path};
        for (HANDLE held : above.held) {
            HANDLE again = nullptr;
            if (::DuplicateHandle(::GetCurrentProcess(), held, ::GetCurrentProcess(), &again, 0,
                                  FALSE, DUPLICATE_SAME_ACCESS)) {
                record->held.push_back(again);
                continue;
            }
            problem = FolderProblem::NotOpened;
            reason = reasonText(::GetLastError());
            record->held.push_back(folder);
            closeFolder(handleOfRecord(record));
            return kClosedFolder;
        }
        record->held.push_back(folder);
        return handleOfRecord(record);
    }
    problem = FolderProblem::NotOpened;
    reason = reasonText(ERROR_FILE_NOT_FOUND);
    return kClosedFolder;
}

void closeFolder(FolderHandle folder) {
    WindowsFolder* record = &recordOf(folder);
    for (HANDLE held : record->held) ::CloseHandle(held);
    delete record;
}

PathKind entryKindIn(FolderHandle folder, const char* name) {
    return entryKind(pathInFolder(folder, name).c_str());
}

bool entryStampIn(FolderHandle folder, const char* name, FileStamp* stamp) {
    return pathStamp(pathInFolder(folder, name).c_str(), stamp);
}

bool removeFileIn(FolderHandle folder, const char* name) {
    return removeFile(pathInFolder(folder, name).c_str());
}

}  // namespace quentar::platform
