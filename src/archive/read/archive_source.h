// Where an archive's bytes come from: a file read by position, so that nothing but what is
// asked for is held in memory, or bytes in memory (the tests' archives).
#pragma once

#include "quentar/limits.h"
#include "quentar/status.h"

#include <cstdint>
#include <string>

#include "archive/read/file_bytes.h"
#include "platform/file_api.h"
#include "platform/open_problem.h"

namespace quentar::archive {

// Closes its file when it goes, unless the file is only borrowed (another record owns the
// handle and closes it); moved, never copied.
struct OpenFile {
    platform::FileHandle handle = platform::kClosedFile;
    bool borrowed = false;

    OpenFile() = default;
    explicit OpenFile(platform::FileHandle opened, bool isBorrowed = false)
        : handle(opened), borrowed(isBorrowed) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    OpenFile(OpenFile&& other) noexcept : handle(other.handle), borrowed(other.borrowed) {
        other.handle = platform::kClosedFile;
    }
    OpenFile& operator=(OpenFile&& other) noexcept;
    ~OpenFile();
};

struct ArchiveSource {
    OpenFile file;  // read by position when open
    Bytes memory;   // the bytes otherwise
    std::uint64_t size = 0;
};

ArchiveSource sourceOfBytes(Bytes bytes);

// "cannot open PATH" with the reason of the open's failure: no such file, not a regular file,
// another program holding it, no permission, a read-only file system.
std::string openFailureText(const char* path, platform::OpenProblem problem, bool forWriting);

// The code of a Status for an open that failed so.
ErrorCode codeOfOpenProblem(platform::OpenProblem problem);

// How long a reader waits for a writer that holds the archive.
inline constexpr std::uint32_t READER_WAIT_MS = DEFAULT_WAIT_MILLISECONDS;

// Opens a regular file (platform::openExisting: shared with other readers or exclusively, waiting
// up to `waitMs` for another program's hold) and takes its size; `error` says why in one line on
// failure.
bool openSourceFile(const char* path, platform::FileAccess access, std::uint32_t waitMs,
                    ArchiveSource& source, std::string& error);

// Reads `count` bytes at `position` in one positioned read (several threads may read one
// source at once); false when any of them lies beyond the source or the read comes up short.
bool readAt(const ArchiveSource& source, std::uint64_t position, unsigned char* out,
            std::uint32_t count);

}  // namespace quentar::archive
