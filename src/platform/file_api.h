// The file API the tool runs on: 32-bit positions, transfers judged by the count of bytes
// moved. One backend is linked per build (POSIX, Windows, or the fault-injecting test
// backend); the code above this header is the same for all of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quentar::platform {

// An open file. `value` is the backend's own descriptor; kClosedFile marks a slot that holds
// no open file, so an owner can tell what still has to be closed.
struct FileHandle {
    std::intptr_t value;
};
inline constexpr FileHandle kClosedFile{-1};
inline bool isOpen(FileHandle handle) { return handle.value != kClosedFile.value; }

enum class SeekOrigin { Begin, Current };

// Paths are given as the user typed them. The backend turns them into what its file system
// opens: POSIX reads each backslash as a directory separator and keeps the case as typed (its
// file systems tell upper from lower case). Windows opens an existing file by its path
// upper-cased and takes every other path as typed; its file systems do not tell case.

// Opens an existing regular file for reading while others may read it too. A file that
// another process holds for writing cannot be opened (a sharing violation). Anything else
// under the path (a directory, a FIFO, a device) is refused at once, without waiting for it.
FileHandle openForReading(const char* path);

// Opens an existing regular file for an in-place update: no sharing, never created, never
// truncated. The handle can read back what it writes. Fails while any other handle is open
// on the file.
FileHandle openForWriting(const char* path);

// As the two above, but while another handle keeps the file from being opened so, tries
// again until `waitMilliseconds` have passed.
FileHandle openForReadingWaiting(const char* path, std::uint32_t waitMilliseconds);
FileHandle openForWritingWaiting(const char* path, std::uint32_t waitMilliseconds);

// How an existing file is opened: shared with other readers, or exclusively for an in-place
// update (openForReading and openForWriting).
enum class FileAccess { Shared, Exclusive };

// The open of the one of the four above that `access` and `waitMilliseconds` (0: no wait) ask.
inline FileHandle openExisting(const char* path, FileAccess access,
                               std::uint32_t waitMilliseconds) {
    if (access == FileAccess::Shared) {
        return waitMilliseconds == 0 ? openForReading(path)
                                     : openForReadingWaiting(path, waitMilliseconds);
    }
    return waitMilliseconds == 0 ? openForWriting(path)
                                 : openForWritingWaiting(path, waitMilliseconds);
}

// Creates a regular file that must not exist yet, open for reading and writing, held as
// openForWriting holds a file.
FileHandle createNewFile(const char* path);

// The full size of the file; the caller decides what a size of 4 GiB or more means.
// Returns UINT64_MAX when the size cannot be had.
std::uint64_t fileSize(FileHandle handle);

// Which file a handle is on and the state it was last changed to: two handles with the same
// device and inode are on the same file, and a write changes the size or the modification time.
struct FileStamp {
    std::uint64_t device;  // POSIX st_dev; Windows the volume serial number
    std::uint64_t inode;   // POSIX st_ino; Windows the file index
    std::uint64_t size;
    std::int64_t modifiedNanoseconds;  // the last write, from 1970-01-01 UTC
    std::uint64_t links;               // the names the file has (hard links)
};
[[nodiscard]] bool fileStamp(FileHandle handle, FileStamp* stamp);

// Whether two stamps are of one file: the same device and inode (volume and file index).
inline bool sameFile(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode;
}

// Whether they are of one file in one state: the same file, of the same size, last written at
// the same time.
inline bool sameFileUnchanged(const FileStamp& a, const FileStamp& b) {
    return sameFile(a, b) && a.size == b.size && a.modifiedNanoseconds == b.modifiedNanoseconds;
}

// The stamp of the file a path leads to (a symbolic link followed), without opening it for
// reading or writing; false when the path leads to nothing.
[[nodiscard]] bool pathStamp(const char* path, FileStamp* stamp);

// The stamp of the regular file `path` names, false where openForReading would fail for the file
// itself (nothing there, no permission to read it, no regular file), without holding the file
// against writers, which a later openForReading does: a look at each file of a tree before any
// is read, cheaper than that open (on POSIX no open at all; on Windows the same open, closed).
// `seen`, where given, is what a listing saw of the regular file at the path (a
// DirectoryEntry's): on POSIX the path is then not looked at again for it.
struct SeenFile {
    FileStamp stamp{};
    bool readable = false;  // whether openForReading may open it, asked of the folder listed
};
[[nodiscard]] bool readableFileStamp(const char* path, FileStamp* stamp,
                                     const SeenFile* seen = nullptr);

// Moves the position by a 32-bit distance; returns the new position, or UINT32_MAX on failure.
std::uint32_t setPosition(FileHandle handle, std::int64_t distance, SeekOrigin origin);

// Transfers up to `count` bytes at the current position; returns how many were moved.
std::uint32_t readBytes(FileHandle handle, void* buffer, std::uint32_t count);
std::uint32_t writeBytes(FileHandle handle, const void* buffer, std::uint32_t count);

// Transfers up to `count` bytes from `position` on; returns how many arrived. Reads by
// position leave the handle's own position alone on POSIX and move it behind the bytes read on
// Windows, so a handle read this way is never read by its position as well. Several threads may
// read one handle this way at once.
std::uint32_t readBytesAt(FileHandle handle, std::uint64_t position, void* buffer,
                          std::uint32_t count);

// How a file-to-file copy ended. `sourceEnded`: the source delivered fewer bytes than were
// asked for (its end, or a failed read); otherwise any shortfall is the destination's.
struct CopyOutcome {
    std::uint32_t copied;  // bytes that arrived at the destination
    bool sourceEnded;
};

// Moves up to `count` bytes from the source's position to the destination's, as a read and a
// write would, but inside the system where it can.
CopyOutcome copyFileBytes(FileHandle source, FileHandle destination, std::uint32_t count);

// The same from the source's bytes at `sourcePosition` (its own position is left as for
// readBytesAt) to the destination's position: inside the system where it can (POSIX
// copy_file_range), else through large reads by position and writes.
CopyOutcome copyFileBytesFrom(FileHandle source, std::uint64_t sourcePosition,
                              FileHandle destination, std::uint32_t count);

// Makes what was written durable before returning (the ordering points of the update).
[[nodiscard]] bool flushFile(FileHandle handle);

// Starts writing what is buffered to the disk without waiting for it, so that the flush that
// follows has less left to do. Only a hint: it makes nothing durable and may do nothing.
void startFlush(FileHandle handle);

// Cuts the file at `size` bytes (only used to shorten a file the tool itself lengthened).
[[nodiscard]] bool truncateFile(FileHandle handle, std::uint32_t size);

// Gives `to` the permission bits of `from` (POSIX; Windows has none to copy and succeeds).
[[nodiscard]] bool copyPermissions(FileHandle from, FileHandle to);

void closeFile(FileHandle handle);

// Puts the file `from` in the place of `to` in one step, replacing what `to` named: a reader
// opens either the old file or the new one, never neither, and after a crash the disk holds
// one of them. False when the replacement failed or may not have reached the disk.
[[nodiscard]] bool replaceFile(const char* from, const char* to);

[[nodiscard]] bool removeFile(const char* path);

// Opens what is no regular file, a device or a FIFO, for writing through as it is: nothing is
// created or cut. Waits, as any writer does, for a FIFO's reader; a stop request ends the
// wait. kClosedFile for a regular file, a folder, or what cannot be opened.
FileHandle openForWritingThrough(const char* path);
// The same for reading: a FIFO (a shell's process substitution) or a device read as it comes.
FileHandle openForReadingThrough(const char* path);

// What a path names, looked at without opening it. A symbolic link counts as what it leads
// to; one that leads nowhere is Missing.
enum class PathKind { Missing, Regular, Directory, Other };
PathKind pathKind(const char* path);

// Whether the last part of `path` is itself a symbolic link (on Windows also a junction).
bool isSymbolicLink(const char* path);

// What the last part of `path` is itself, in one look: a symbolic link (on Windows also a
// junction) is Other, whatever it leads to.
PathKind entryKind(const char* path);

// Creates the folder `path` (its parent must exist); false, with the system's reason, when it
// cannot, also when something is there already.
[[nodiscard]] bool createFolder(const char* path, std::string& reason);

// The absolute path of what `path` leads to, every link on its way followed (symbolic links;
// on Windows also junctions) and "." and ".." taken as the system takes them, so that two
// paths to the same file or folder give the same text. False when it leads nowhere.
[[nodiscard]] bool resolvedPath(const char* path, std::string& out);

// A folder held open, so that what is made below it is reached from it by handle, never again by
// a path that something put in a folder's place meanwhile (a link) could lead elsewhere.
// `value` is the backend's own.
struct FolderHandle {
    std::intptr_t value;
};
inline constexpr FolderHandle kClosedFolder{-1};
inline bool isOpen(FolderHandle folder) {
    return folder.value != kClosedFolder.value;
}

// Opens the folder `path` leads to, as any typed path is taken (a link on its way followed);
// kClosedFolder, with the system's reason, when it cannot.
[[nodiscard]] FolderHandle openFolder(const char* path, std::string& reason);

// Why openFolderIn had no folder: a symbolic link there (on Windows also a junction), something
// else that is no folder, a folder that could not be made, or one that could not be opened.
enum class FolderProblem { None, Link, NotFolder, NotCreated, NotOpened };

// Opens the folder `name` (one component, no separator) of `parent`, making it where nothing
// is. A link there is never followed. On Windows the folder and every one it was reached
// through from openFolder's are held, while it is open, so that none of them can be renamed,
// removed or put in the place of another.
[[nodiscard]] FolderHandle openFolderIn(FolderHandle parent, const char* name,
                                        FolderProblem& problem, std::string& reason);

void closeFolder(FolderHandle folder);

// entryKind and pathStamp for the entry `name` of a held folder.
PathKind entryKindIn(FolderHandle folder, const char* name);
[[nodiscard]] bool entryStampIn(FolderHandle folder, const char* name, FileStamp* stamp);

// Removes the file (or the link itself) `name` of a held folder.
[[nodiscard]] bool removeFileIn(FolderHandle folder, const char* name);

struct DirectoryEntry {
    std::string name;
    PathKind kind;  // what the entry leads to, a link followed
    bool link;      // a symbolic link (on Windows also a junction); one leading nowhere is Missing
    // The listing named the entry but it could not be looked at itself: gone by then (kind
    // Missing), or the system refused the look (kind Other; on POSIX a folder that may be read
    // but not searched). `link` then says nothing.
    bool unseen;
    // What the listing's look saw of what the entry leads to, where it gives the whole stamp
    // (on POSIX; on Windows never): what pathStamp would give of the entry's path.
    bool stamped = false;
    FileStamp stamp{};
    // Where stamped and a regular file: whether this process may read it, as readableFileStamp
    // judges it. Asked of the folder listed, so the whole path is not walked again per file.
    bool readable = false;
};

// The entries of a directory but "." and "..", sorted by name byte for byte. A link is not
// followed further than to tell what it leads to: a walk that goes on through it sees to it
// that it does not loop. False when the directory cannot be read.
[[nodiscard]] bool listDirectory(const char* path, std::vector<DirectoryEntry>& out);

}  // namespace quentar::platform
