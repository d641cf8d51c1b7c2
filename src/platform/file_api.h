// The file API the tool runs on: existing files only, 32-bit positions, transfers judged by
// the count of bytes moved. One backend is linked per build (POSIX, Windows, or the
// fault-injecting test backend); the code above this header is the same for all of them.
#pragma once

#include <cstdint>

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
// file systems tell upper from lower case); Windows opens the text upper-cased.

// Opens an existing file for reading while others may read it too. A file that another
// process holds for writing cannot be opened (a sharing violation).
FileHandle openForReading(const char* path);

// Opens an existing file for an in-place update: no sharing, never created, never truncated.
// The handle can read back what it writes. Fails while any other handle is open on the file.
FileHandle openForWriting(const char* path);

// The full size of the file; the caller decides what a size of 4 GiB or more means.
// Returns UINT64_MAX when the size cannot be had.
std::uint64_t fileSize(FileHandle handle);

// Moves the position by a 32-bit distance; returns the new position, or UINT32_MAX on failure.
std::uint32_t setPosition(FileHandle handle, std::int64_t distance, SeekOrigin origin);

// Transfers up to `count` bytes at the current position; returns how many were moved.
std::uint32_t readBytes(FileHandle handle, void* buffer, std::uint32_t count);
std::uint32_t writeBytes(FileHandle handle, const void* buffer, std::uint32_t count);

// Moves up to `count` bytes from the source's position to the destination's, as a read and a
// write would, but inside the system where it can; returns how many arrived at the destination.
std::uint32_t copyBytes(FileHandle source, FileHandle destination, std::uint32_t count);

// Makes what was written durable before returning (the ordering points of the update).
bool flushFile(FileHandle handle);

// Starts writing what is buffered to the disk without waiting for it, so that the flush that
// follows has less left to do. Only a hint: it makes nothing durable and may do nothing.
void startFlush(FileHandle handle);

// Cuts the file at `size` bytes (only used to shorten a file the tool itself lengthened).
bool truncateFile(FileHandle handle, std::uint32_t size);

void closeFile(FileHandle handle);

}  // namespace quentar::platform
