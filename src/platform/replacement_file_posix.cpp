// The POSIX steps of a file written beside its target. The temporary is held with an exclusive
// advisory lock for as long as it is written, so a run that finds one under its name can tell a
// crash's leftover (nobody holds it) from another run's file. A new entry is made without a name
// where the system can (O_TMPFILE) and linked to its name once complete. Every step names its
// files from a folder: the target's held folder by its descriptor (the *at calls), or for a
// typed path the working folder (AT_FDCWD) with the whole path.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix_files.h"

namespace quentar::platform::posix {
namespace {

int fdOf(FileHandle handle) {
    return static_cast<int>(handle.value);
}

std::string reasonOf(int code) {
    return std::strerror(code);
}

// The typed path in POSIX form; empty when out of memory.
std::string converted(const char* path) {
    char* text = posixPath(path);
    std::string result = text == nullptr ? std::string() : std::string(text);
    std::free(text);
    return result;
}

// The folder the steps name the file's entries from.
int folderOf(const ReplacementFile& file) {
    return isOpen(file.folder) ? static_cast<int>(file.folder.value) : AT_FDCWD;
}

// The folder part of a resolved path, for what is looked at by path alone.
std::string folderPathOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// How the steps reach the temporary: `name`'s, in the same folder.
std::string temporaryName(const ReplacementFile& file) {
    return temporaryBeside(file.name);
}

// Whether the entry `name` of `folder`, as messages name it `shown`, may be made or replaced
// under `placement`: false with `error` for a refused one. `link`: a symbolic link is there
// that Placement::Replace follows.
bool acceptEntry(int folder, const char* name, const std::string& shown, Placement placement,
                 bool& link, std::string& error) {
    link = false;
    struct stat entry {};
    if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            error = "cannot look at " + shown + ": " + reasonOf(errno);
            return false;
        }
        return true;
    }
    if (placement == Placement::New) {
        error = "cannot create " + shown + ": " + reasonOf(EEXIST);
        return false;
    }
    if (S_ISDIR(entry.st_mode)) {
        error = shown + " is a folder";
        return false;
    }
    if (placement == Placement::ReplaceEntry) return true;
    link = S_ISLNK(entry.st_mode);
    if (!link && !S_ISREG(entry.st_mode)) {
        error = shown + " is not a regular file";
        return false;
    }
    return true;
}

// Where the file for the typed `path` goes under `placement`; false with `error` for a refused
// path.
bool resolveTarget(const char* path, Placement placement, std::string& target, std::string& error) {
    const std::string typed = converted(path);
    if (typed.empty()) {
        error = std::string("cannot create a file for ") + path;
        return false;
    }
    bool link = false;
    if (!acceptEntry(AT_FDCWD, typed.c_str(), path, placement, link, error)) return false;
    if (!link) {
        target = typed;
        return true;
    }
    // A symbolic link: the file it leads to is replaced, in its own folder, so that every name
    // that leads there sees the new file.
    char* resolved = ::realpath(typed.c_str(), nullptr);
    if (resolved == nullptr) {
        error = errno == ENOENT ? std::string(path) + " is a symbolic link that leads nowhere"
                                : std::string("cannot follow the symbolic link ") + path + ": " +
                                      reasonOf(errno);
        return false;
    }
    target = resolved;
    std::free(resolved);
    struct stat led {};
    if (::stat(target.c_str(), &led) != 0 || !S_ISREG(led.st_mode)) {
        error = std::string(path) + " leads to " + target +
                (S_ISDIR(led.st_mode) ? ", a folder" : ", which is not a regular file");
        return false;
    }
    return true;
}

// Removes the regular file `temporary` of `folder` unless a run holds its lock. True when
// removed.
bool removeUnheld(int folder, const std::string& temporary) {
    struct stat entry {};
    if (::fstatat(folder, temporary.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(entry.st_mode)) {
        return false;
    }
    const int fd = ::openat(folder, temporary.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    const bool unheld =
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && entryNamesFile(folder, temporary.c_str(), fd);
    const bool removed = unheld && ::unlinkat(folder, temporary.c_str(), 0) == 0;
    ::close(fd);
    return removed;
}

// renameat() that never replaces: renameat2 where the system and the file system know it,
// otherwise linkat(), which fails on an existing name as well, and the temporary's name removed.
int renameNoReplace(int folder, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
    if (::linkat(folder, from, folder, to, 0) != 0) return -1;
    ::unlinkat(folder, from, 0);
    return 0;
}

// An unnamed file gets its name through its entry under /proc/self/fd, which any process may
// link (a link by descriptor alone needs a privilege); without /proc it is not made at all.
bool canNameUnnamedFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

#ifdef O_TMPFILE
// Makes `file` a file without a name in the folder that `at` and `folder` reach (a held folder
// and ".", or the working folder and a path), named when it is placed; false where the system
// or the file system makes none there.
bool createUnnamed(int at, const char* folder, ReplacementFile& file) {
    if (!canNameUnnamedFiles()) return false;
    int fd = -1;
    do {
        // The mode is the one a new file gets (0666 under the mask): nobody can open a file
        // without a name, so it needs no privacy of its own while it is written.
        fd = ::openat(at, folder, O_TMPFILE | O_RDWR | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    file.unnamed = true;
    file.handle = FileHandle{fd};
    return true;
}
#endif

// Creates the named temporary beside the target `file` names, a leftover of a crash removed
// first.
bool createTemporary(ReplacementFile& file) {
    const int folder = folderOf(file);
    const std::string name = temporaryName(file);
    for (int attempt = 0;; ++attempt) {
        int fd = -1;
        do {
            // 0600: nobody else may read what is written before it is in place.
            fd = ::openat(folder, name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            // A run that took the new file for a leftover in the meantime removes it: not ours.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && entryNamesFile(folder, name.c_str(), fd)) {
                file.handle = FileHandle{fd};
                return true;
            }
            ::close(fd);
            file.error = "cannot create " + file.temporary + ": another run took it";
            return false;
        }
        const int code = errno;
        if (code != EEXIST || attempt > 0 || !removeUnheld(folder, name)) {
            file.error = "cannot create " + file.temporary + ": " + reasonOf(code);
            return false;
        }
    }
}

// A file for the entry `name` of a held folder, looked at under `placement` and made named.
bool createInFolder(FolderHandle folder, const char* name, const char* shown, Placement placement,
                    ReplacementFile& file) {
    file = ReplacementFile{};
    file.placement = placement;
    file.folder = folder;
    file.name = name;
    file.target = shown;
    bool link = false;
    if (!acceptEntry(folderOf(file), name, shown, placement, link, file.error)) return false;
    file.temporary = temporaryBeside(file.target);
    return createTemporary(file);
}

}  // namespace

bool createNewEntry(FolderHandle folder, const char* name, const char* shown,
                    ReplacementFile& file) {
#ifdef O_TMPFILE
    file = ReplacementFile{};
    file.placement = Placement::New;
    file.folder = folder;
    file.name = name;
    file.target = shown;
    // Else (a file system without unnamed files, or a folder that refuses any new file) the
    // named way, which says why in the second case.
    if (createUnnamed(static_cast<int>(folder.value), ".", file)) return true;
#endif
    return createInFolder(folder, name, shown, Placement::New, file);
}

bool createEntryReplacement(FolderHandle folder, const char* name, const char* shown,
                            ReplacementFile& file) {
    return createInFolder(folder, name, shown, Placement::ReplaceEntry, file);
}

bool createReplacement(const char* path, Placement placement, ReplacementFile& file) {
    file = ReplacementFile{};
    file.placement = placement;
    if (!resolveTarget(path, placement, file.target, file.error)) return false;
    file.name = file.target;
    file.temporary = temporaryBeside(file.target);
    return createTemporary(file);
}

bool createNewEntryAt(const char* path, ReplacementFile& file) {
    file = ReplacementFile{};
    file.placement = Placement::New;
    // Refused as the named way refuses it: an entry there now, before anything is written.
    if (!resolveTarget(path, Placement::New, file.target, file.error)) return false;
#ifdef O_TMPFILE
    file.name = file.target;
    if (createUnnamed(AT_FDCWD, folderPathOf(file.target).c_str(), file)) return true;
#endif
    return posix::createReplacement(path, Placement::New, file);
}

bool replacementCouldBeMade(const char* path, Placement placement, std::string& error) {
    std::string target;
    if (!resolveTarget(path, placement, target, error)) return false;
    // The test the create makes of the folder (a read-only file system included), without the
    // file.
    if (::access(folderPathOf(target).c_str(), W_OK | X_OK) != 0) {
        error = "cannot create " + temporaryBeside(target) + ": " + reasonOf(errno);
        return false;
    }
    return true;
}

bool giveTargetAttributes(ReplacementFile& file) {
    if (file.unnamed) return true;  // made with the bits of a new file
    const int fd = fdOf(file.handle);
    struct stat target {};
    const bool replaces =
        file.placement != Placement::New &&
        ::fstatat(folderOf(file), file.name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(target.st_mode);
    mode_t mode = 0;
    if (!replaces) {
        // The mask can only be read by setting it; 077 meanwhile keeps anything made private.
        const mode_t mask = ::umask(077);
        ::umask(mask);
        mode = 0666 & ~mask;
    } else {
        struct stat own {};
        if (::fstat(fd, &own) != 0) {
            file.error = "cannot look at " + file.temporary + ": " + reasonOf(errno);
            return false;
        }
        if (own.st_uid != target.st_uid || own.st_gid != target.st_gid) {
            // Only a privileged run may give the file away; anyone may keep a group of theirs.
            if (::fchown(fd, target.st_uid, target.st_gid) != 0) {
                (void)!::fchown(fd, static_cast<uid_t>(-1), target.st_gid);
            }
            if (::fstat(fd, &own) != 0) {
                file.error = "cannot look at " + file.temporary + ": " + reasonOf(errno);
                return false;
            }
        }
        mode = target.st_mode & 07777;
        if (own.st_uid != target.st_uid) mode &= static_cast<mode_t>(~S_ISUID);
        if (own.st_gid != target.st_gid) {
            // Another group than the file's gets no more than everybody else.
            mode = static_cast<mode_t>((mode & ~static_cast<mode_t>(S_ISGID | 070)) |
                                       ((mode & 07) << 3));
        }
    }
    if (::fchmod(fd, mode) != 0) {
        file.error = "cannot give " + file.temporary + " the permissions of " + file.target + ": " +
                     reasonOf(errno);
        return false;
    }
    return true;
}

bool placeReplacement(ReplacementFile& file, FileHandle*) {
    const int folder = folderOf(file);
    if (file.unnamed) {
        // linkat never replaces: a name taken meanwhile fails it.
        const std::string entry = "/proc/self/fd/" + std::to_string(fdOf(file.handle));
        if (::linkat(AT_FDCWD, entry.c_str(), folder, file.name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            file.error = "cannot create " + file.target + ": " + reasonOf(errno);
            return false;
        }
    } else {
        const std::string temporary = temporaryName(file);
        const int result = file.placement == Placement::New
                               ? renameNoReplace(folder, temporary.c_str(), file.name.c_str())
                               : ::renameat(folder, temporary.c_str(), folder, file.name.c_str());
        if (result != 0) {
            file.error = "cannot put " + file.temporary + " in the place of " + file.target +
                         ": " + reasonOf(errno);
            return false;
        }
    }
    file.placed = true;
    ::close(fdOf(file.handle));
    file.handle = kClosedFile;
    const bool flushed =
        !file.durable ||
        (isOpen(file.folder) ? flushFolder(folder) : flushDirectoryOf(file.target.c_str()));
    if (!flushed) {
        file.error = file.target + " is in place, but the flush of its folder failed: it may " +
                     "not have reached the disk yet";
        return false;
    }
    return true;
}

void discardReplacement(ReplacementFile& file) {
    if (!isOpen(file.handle)) return;
    // Removed while still held, so that no other run takes it for a leftover meanwhile; an
    // unnamed file goes with its last descriptor.
    if (!file.placed && !file.unnamed) ::unlinkat(folderOf(file), temporaryName(file).c_str(), 0);
    ::close(fdOf(file.handle));
    file.handle = kClosedFile;
}

bool removeLeftoverReplacement(const char* path, std::string* removed) {
    std::string target;
    std::string error;
    if (!resolveTarget(path, Placement::Replace, target, error)) return false;
    const std::string temporary = temporaryBeside(target);
    if (!removeUnheld(AT_FDCWD, temporary)) return false;
    if (removed != nullptr) *removed = temporary;
    return true;
}

}  // namespace quentar::platform::posix
