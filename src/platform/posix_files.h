// The POSIX backend's operations under names of their own, one for each call of the file API
// and with its meaning. posix_backend.cpp makes them the file API of a build; the
// fault-injecting test backend wraps them instead.
#pragma once

#include "platform/file_api.h"
#include "platform/replacement_file.h"
#include "platform/threads.h"

namespace quentar::platform::posix {

FileHandle openForReading(const char* path);
FileHandle openForWriting(const char* path);
FileHandle openForReadingWaiting(const char* path, std::uint32_t waitMilliseconds);
FileHandle openForWritingWaiting(const char* path, std::uint32_t waitMilliseconds);
FileHandle createNewFile(const char* path);
std::uint64_t fileSize(FileHandle handle);
bool fileStamp(FileHandle handle, FileStamp* stamp);
bool pathStamp(const char* path, FileStamp* stamp);
bool readableFileStamp(const char* path, FileStamp* stamp, const SeenFile* seen);
std::uint32_t setPosition(FileHandle handle, std::int64_t distance, SeekOrigin origin);
std::uint32_t readBytes(FileHandle handle, void* buffer, std::uint32_t count);
std::uint32_t writeBytes(FileHandle handle, const void* buffer, std::uint32_t count);
std::uint32_t readBytesAt(FileHandle handle, std::uint64_t position, void* buffer,
                          std::uint32_t count);
CopyOutcome copyFileBytesFrom(FileHandle source, std::uint64_t sourcePosition,
                              FileHandle destination, std::uint32_t count);
CopyOutcome copyFileBytes(FileHandle source, FileHandle destination, std::uint32_t count);
bool flushFile(FileHandle handle);
void startFlush(FileHandle handle);
bool truncateFile(FileHandle handle, std::uint32_t size);
bool copyPermissions(FileHandle from, FileHandle to);
void closeFile(FileHandle handle);
bool replaceFile(const char* from, const char* to);
bool removeFile(const char* path);
FileHandle openForWritingThrough(const char* path);
FileHandle openForReadingThrough(const char* path);
bool createReplacement(const char* path, Placement placement, ReplacementFile& file);
bool createEntryReplacement(FolderHandle folder, const char* name, const char* shown,
                            ReplacementFile& file);
bool createNewEntry(FolderHandle folder, const char* name, const char* shown,
                    ReplacementFile& file);
bool createNewEntryAt(const char* path, ReplacementFile& file);
bool replacementCouldBeMade(const char* path, Placement placement, std::string& error);
bool giveTargetAttributes(ReplacementFile& file);
bool placeReplacement(ReplacementFile& file, FileHandle* heldTarget);
void discardReplacement(ReplacementFile& file);
bool removeLeftoverReplacement(const char* path, std::string* removed);
PathKind pathKind(const char* path);
bool isSymbolicLink(const char* path);
PathKind entryKind(const char* path);
bool createFolder(const char* path, std::string& reason);
bool resolvedPath(const char* path, std::string& out);
bool listDirectory(const char* path, std::vector<DirectoryEntry>& out);
FolderHandle openFolder(const char* path, std::string& reason);
FolderHandle openFolderIn(FolderHandle parent, const char* name, FolderProblem& problem,
                          std::string& reason);
void closeFolder(FolderHandle folder);
PathKind entryKindIn(FolderHandle folder, const char* name);
bool entryStampIn(FolderHandle folder, const char* name, FileStamp* stamp);
bool removeFileIn(FolderHandle folder, const char* name);
bool startThread(Thread& thread);
void joinThread(Thread& thread);

// Shared by the POSIX sources. The typed path with every backslash read as a directory
// separator, to be freed; nullptr when out of memory.
char* posixPath(const char* path);
// Whether the entry `name` of the folder `folder` (a descriptor, or AT_FDCWD for a path in
// POSIX form) is itself still the file open as `fd`.
bool entryNamesFile(int folder, const char* name, int fd);
// The directory that holds `path` (in POSIX form), opened to make a rename in it durable.
int openParentDirectory(const char* path);
// Flushes that directory: a rename in it is durable once this returns true.
bool flushDirectoryOf(const char* path);
// The same for a folder held as `folder` (a descriptor that may not be open for reading).
bool flushFolder(int folder);
// Notes the reason of a write, copy or flush that failed with `code` (an errno value).
void noteWriteFailure(int code);

}  // namespace quentar::platform::posix
