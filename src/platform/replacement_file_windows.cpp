// The Windows steps of a file written beside its target. The temporary is opened without
// sharing, so while a run writes it no other run can open or delete it; a crash's leftover is
// simply deleted. Windows keeps no permission bits to carry over: the new file takes the
// access rules its folder passes on. A file of a held folder is reached by the path through the
// folders held (held_folders_windows.h), which nothing can change while they are.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>

#include "platform/file_api.h"
#include "platform/held_folders_windows.h"
#include "platform/path_text_windows.h"
#include "platform/replacement_file.h"

namespace quentar::platform {
namespace {

HANDLE handleOf(FileHandle file) {
    return reinterpret_cast<HANDLE>(file.value);
}

// The system's own words for an error code, without the closing period and line break.
std::string reasonOf(DWORD code) {
    char text[512];
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == '.' || text[length - 1] == ' ')) {
        --length;
    }
    if (length == 0) return "error " + std::to_string(code);
    return std::string(text, length);
}

// Where the file for `path` goes under `placement` (`shown`: the path as messages name it);
// false with `error` for a refused path.
bool resolveTarget(const char* path, const std::string& shown, Placement placement,
                   std::string& target, std::string& error) {
    const DWORD attributes = ::GetFileAttributesW(systemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            error = "cannot look at " + shown + ": " + reasonOf(code);
            return false;
        }
        target = path;
        return true;
    }
    if (placement == Placement::New) {
        error = "cannot create " + shown + ": " + reasonOf(ERROR_FILE_EXISTS);
        return false;
    }
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = shown + " is a folder";
        return false;
    }
    if (!link || placement == Placement::ReplaceEntry) {
        target = path;
        return true;
    }
    // A symbolic link: the file it leads to is replaced, in its own folder.
    if (!resolvedPath(path, target)) {
        error = shown + " is a symbolic link that leads nowhere";
        return false;
    }
    return true;
}

// Creates the temporary beside the target `file.name` reaches, a crash's leftover removed first.
bool createTemporary(ReplacementFile& file) {
    const std::wstring temporary = systemPath(temporaryBeside(file.name).c_str());
    for (int attempt = 0;; ++attempt) {
        HANDLE created = ::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created != INVALID_HANDLE_VALUE) {
            file.handle = FileHandle{reinterpret_cast<std::intptr_t>(created)};
            return true;
        }
        const DWORD code = ::GetLastError();
        // A leftover that no run holds open can be deleted; one that a run writes cannot.
        if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt > 0 ||
            !::DeleteFileW(temporary.c_str())) {
            file.error = "cannot create " + file.temporary + ": " + reasonOf(code);
            return false;
        }
    }
}

bool createInFolder(FolderHandle folder, const char* name, const char* shown, Placement placement,
                    ReplacementFile& file) {
    file = ReplacementFile{};
    file.placement = placement;
    file.folder = folder;
    file.target = shown;
    const std::string path = pathInFolder(folder, name);
    if (!resolveTarget(path.c_str(), file.target, placement, file.name, file.error)) return false;
    file.temporary = temporaryBeside(file.target);
    return createTemporary(file);
}

}  // namespace

bool createReplacement(const char* path, Placement placement, ReplacementFile& file) {
    file = ReplacementFile{};
    file.placement = placement;
    if (!resolveTarget(path, path, placement, file.target, file.error)) return false;
    file.name = file.target;
    file.temporary = temporaryBeside(file.target);
    return createTemporary(file);
}

bool createEntryReplacement(FolderHandle folder, const char* name, const char* shown,
                            ReplacementFile& file) {
    return createInFolder(folder, name, shown, Placement::ReplaceEntry, file);
}

// Windows tells whether a folder takes a new file only by making one: the path is looked at.
bool replacementCouldBeMade(const char* path, Placement placement, std::string& error) {
    std::string target;
    return resolveTarget(path, path, placement, target, error);
}

// Windows makes no file without a name: a new file is written under the temporary name.
bool createNewEntry(FolderHandle folder, const char* name, const char* shown,
                    ReplacementFile& file) {
    return createInFolder(folder, name, shown, Placement::New, file);
}

bool createNewEntryAt(const char* path, ReplacementFile& file) {
    return createReplacement(path, Placement::New, file);
}

bool giveTargetAttributes(ReplacementFile&) {
    return true;
}

bool placeReplacement(ReplacementFile& file, FileHandle* heldTarget) {
    // Windows moves no file that is open without shared deletion, nor over one.
    if (heldTarget != nullptr && isOpen(*heldTarget)) {
        ::CloseHandle(handleOf(*heldTarget));
        *heldTarget = kClosedFile;
    }
    ::CloseHandle(handleOf(file.handle));
    file.handle = kClosedFile;
    const DWORD replace = file.placement == Placement::New ? 0 : MOVEFILE_REPLACE_EXISTING;
    const std::wstring temporary = systemPath(temporaryBeside(file.name).c_str());
    if (::MoveFileExW(temporary.c_str(), systemPath(file.name.c_str()).c_str(),
                      replace | (file.durable ? MOVEFILE_WRITE_THROUGH : 0)) == 0) {
        file.error = "cannot put " + file.temporary + " in the place of " + file.target + ": " +
                     reasonOf(::GetLastError());
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    file.placed = true;
    return true;
}

void discardReplacement(ReplacementFile& file) {
    if (!isOpen(file.handle)) return;
    ::CloseHandle(handleOf(file.handle));
    file.handle = kClosedFile;
    if (!file.placed) ::DeleteFileW(systemPath(temporaryBeside(file.name).c_str()).c_str());
}

bool removeLeftoverReplacement(const char* path, std::string* removed) {
    std::string target;
    std::string error;
    if (!resolveTarget(path, path, Placement::Replace, target, error)) return false;
    const std::string temporary = temporaryBeside(target);
    const std::wstring wide = systemPath(temporary.c_str());
    if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES ||
        !::DeleteFileW(wide.c_str())) {
        return false;
    }
    if (removed != nullptr) *removed = temporary;
    return true;
}

}  // namespace quentar::platform
