// The POSIX calls as the file API of a build.
#include "platform/file_api.h"
#include "platform/posix_files.h"
#include "platform/replacement_file.h"

namespace quentar::platform {

// Each call here needs its posix:: qualifier: unqualified, the name would find this very function
// first and recurse without end.
FileHandle openForReading(const char* path) {
    return posix::openForReading(path);
}

FileHandle openForWriting(const char* path) {
    return posix::openForWriting(path);
}

FileHandle openForReadingWaiting(const char* path, std::uint32_t waitMilliseconds) {
    return posix::openForReadingWaiting(path, waitMilliseconds);
}

FileHandle openForWritingWaiting(const char* path, std::uint32_t waitMilliseconds) {
    return posix::openForWritingWaiting(path, waitMilliseconds);
}

FileHandle createNewFile(const char* path) {
    return posix::createNewFile(path);
}

std::uint64_t fileSize(FileHandle handle) {
    return posix::fileSize(handle);
}

bool fileStamp(FileHandle handle, FileStamp* stamp) {
    return posix::fileStamp(handle, stamp);
}

bool pathStamp(const char* path, FileStamp* stamp) {
    return posix::pathStamp(path, stamp);
}

bool readableFileStamp(const char* path, FileStamp* stamp, const SeenFile* seen) {
    return posix::readableFileStamp(path, stamp, seen);
}

std::uint32_t setPosition(FileHandle handle, std::int64_t distance, SeekOrigin origin) {
    return posix::setPosition(handle, distance, origin);
}

std::uint32_t readBytes(FileHandle handle, void* buffer, std::uint32_t count) {
    return posix::readBytes(handle, buffer, count);
}

std::uint32_t writeBytes(FileHandle handle, const void* buffer, std::uint32_t count) {
    return posix::writeBytes(handle, buffer, count);
}

CopyOutcome copyFileBytes(FileHandle source, FileHandle destination, std::uint32_t count) {
    return posix::copyFileBytes(source, destination, count);
}

std::uint32_t readBytesAt(FileHandle handle, std::uint64_t position, void* buffer,
                          std::uint32_t count) {
    return posix::readBytesAt(handle, position, buffer, count);
}

CopyOutcome copyFileBytesFrom(FileHandle source, std::uint64_t sourcePosition,
                              FileHandle destination, std::uint32_t count) {
    return posix::copyFileBytesFrom(source, sourcePosition, destination, count);
}

// finishReplacement calls this before the placement, so with `durable` set the contents are
// flushed before the target's name leads to them; a false return discards the temporary.
bool flushFile(FileHandle handle) {
    return posix::flushFile(handle);
}

void startFlush(FileHandle handle) {
    posix::startFlush(handle);
}

bool truncateFile(FileHandle handle, std::uint32_t size) {
    return posix::truncateFile(handle, size);
}

bool copyPermissions(FileHandle from, FileHandle to) {
    return posix::copyPermissions(from, to);
}

// Not for the handle of a ReplacementFile still being written: its lock marks the temporary as in
// use, and placing or discarding closes the descriptor itself.
void closeFile(FileHandle handle) {
    posix::closeFile(handle);
}

bool replaceFile(const char* from, const char* to) {
    return posix::replaceFile(from, to);
}

bool removeFile(const char* path) {
    return posix::removeFile(path);
}

FileHandle openForWritingThrough(const char* path) {
    return posix::openForWritingThrough(path);
}

FileHandle openForReadingThrough(const char* path) {
    return posix::openForReadingThrough(path);
}

// Resets `file` first, so a handle still open in it would be lost. A name already taken is retried
// once, and only after the leftover under it could be removed.
bool createReplacement(const char* path, Placement placement, ReplacementFile& file) {
    return posix::createReplacement(path, placement, file);
}

// The steps hash `name` for the temporary while messages hash the last part of `shown`, so the two
// must end in the same file name for an error to name the real temporary.
bool createEntryReplacement(FolderHandle folder, const char* name, const char* shown,
                            ReplacementFile& file) {
    return posix::createEntryReplacement(folder, name, shown, file);
}

// Tries an unnamed file first; when that fails, the named way starts over and does look at the
// entry, so an existing one is then refused here already.
bool createNewEntry(FolderHandle folder, const char* name, const char* shown,
                    ReplacementFile& file) {
    return posix::createNewEntry(folder, name, shown, file);
}

bool createNewEntryAt(const char* path, ReplacementFile& file) {
    return posix::createNewEntryAt(path, file);
}

bool replacementCouldBeMade(const char* path, Placement placement, std::string& error) {
    return posix::replacementCouldBeMade(path, placement, error);
}

// The owner is changed before the mode, since a change of owner can clear set-ID bits. Where the
// group cannot be kept, its bits become those of others: 0664 turns into 0644, and 0640 into 0600.
// A new named file under mask 022 gets 0644.
bool giveTargetAttributes(ReplacementFile& file) {
    return posix::giveTargetAttributes(file);
}

// `heldTarget` is ignored here, as a rename works over an open file: the caller's handle stays
// open on the old file. On failure before the placement `file.handle` stays open too, which
// discardReplacement relies on.
bool placeReplacement(ReplacementFile& file, FileHandle* heldTarget) {
    return posix::placeReplacement(file, heldTarget);
}

// Does nothing once the handle is closed, so a call after a placement or a second discard is
// harmless.
void discardReplacement(ReplacementFile& file) {
    posix::discardReplacement(file);
}

// A missing target is no obstacle: its leftover is still looked for. `removed` may be null and is
// set only on true; the reason for a refused path is dropped.
bool removeLeftoverReplacement(const char* path, std::string* removed) {
    return posix::removeLeftoverReplacement(path, removed);
}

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

bool listDirectory(const char* path, std::vector<DirectoryEntry>& out) {
    return posix::listDirectory(path, out);
}

FolderHandle openFolder(const char* path, std::string& reason) {
    return posix::openFolder(path, reason);
}

FolderHandle openFolderIn(FolderHandle parent, const char* name, FolderProblem& problem,
                          std::string& reason) {
    return posix::openFolderIn(parent, name, problem, reason);
}

// A ReplacementFile made in this folder keeps only the descriptor's number, so it must be placed
// or discarded before this call.
void closeFolder(FolderHandle folder) {
    posix::closeFolder(folder);
}

PathKind entryKindIn(FolderHandle folder, const char* name) {
    return posix::entryKindIn(folder, name);
}

bool entryStampIn(FolderHandle folder, const char* name, FileStamp* stamp) {
    return posix::entryStampIn(folder, name, stamp);
}

bool removeFileIn(FolderHandle folder, const char* name) {
    return posix::removeFileIn(folder, name);
}

bool startThread(Thread& thread) {
    return posix::startThread(thread);
}

void joinThread(Thread& thread) {
    posix::joinThread(thread);
}

}  // namespace quentar::platform
