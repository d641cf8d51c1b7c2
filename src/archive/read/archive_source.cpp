#include "archive/read/archive_source.h"

#include <cstring>
#include <utility>

namespace quentar::archive {

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        // The handle held so far is closed first, or it would leak; a borrowed one is left to its
        // owner.
        if (platform::isOpen(handle) && !borrowed) platform::closeFile(handle);
        handle = other.handle;
        borrowed = other.borrowed;
        // Emptying the moved-from side keeps its destructor from closing the handle that now lives
        // here.
        other.handle = platform::kClosedFile;
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (platform::isOpen(handle) && !borrowed) platform::closeFile(handle);
}

ErrorCode codeOfOpenProblem(platform::OpenProblem problem) {
    switch (problem) {
        case platform::OpenProblem::Missing: return ErrorCode::NotFound;
        case platform::OpenProblem::Held: return ErrorCode::Busy;
        case platform::OpenProblem::Denied:
        case platform::OpenProblem::ReadOnlyFileSystem: return ErrorCode::PermissionDenied;
        case platform::OpenProblem::NotRegular: return ErrorCode::InvalidArgument;
        case platform::OpenProblem::None:
        case platform::OpenProblem::Other: break;
    }
    return ErrorCode::ReadFailed;
}

std::string openFailureText(const char* path, platform::OpenProblem problem, bool forWriting) {
    const std::string text = std::string("cannot open ") + path;
    const char* access = forWriting ? " for write access" : " for reading";
    switch (problem) {
        case platform::OpenProblem::Missing: return text + ": no such file";
        case platform::OpenProblem::NotRegular: return text + ": not a regular file";
        case platform::OpenProblem::Held:
            return text + access +
                   (forWriting ? " (another program holds it)" : " (another program is writing it)");
        case platform::OpenProblem::Denied: return text + access + ": permission denied";
        case platform::OpenProblem::ReadOnlyFileSystem:
            return text + access + ": the file system is read-only";
        case platform::OpenProblem::None:
        case platform::OpenProblem::Other: break;
    }
    return text + access;
}

ArchiveSource sourceOfBytes(Bytes bytes) {
    ArchiveSource source;
    // The size is taken before the move, which may leave bytes empty.
    source.size = bytes.size();
    source.memory = std::move(bytes);
    return source;
}

bool openSourceFile(const char* path, platform::FileAccess access, std::uint32_t waitMs,
                    ArchiveSource& source, std::string& error) {
    source = ArchiveSource{};
    source.file = OpenFile(platform::openExisting(path, access, waitMs));
    if (!platform::isOpen(source.file.handle)) {
        error = openFailureText(path, platform::lastOpenProblem(),
                                access == platform::FileAccess::Exclusive);
        return false;
    }
    source.size = platform::fileSize(source.file.handle);
    if (source.size == UINT64_MAX) {
        source = ArchiveSource{};
        error = std::string("cannot take the size of ") + path;
        return false;
    }
    return true;
}

bool readAt(const ArchiveSource& source, std::uint64_t position, unsigned char* out,
            std::uint32_t count) {
    // Subtracting instead of adding position and count avoids overflow: at position 90 of 100, a
    // count of 10 passes and 11 fails.
    if (position > source.size || count > source.size - position) return false;
    if (count == 0) return true;
    if (!platform::isOpen(source.file.handle)) {
        std::memcpy(out, source.memory.data() + position, count);
        return true;
    }
    // The file API moves 32-bit positions: what lies beyond them cannot be read.
    if (position >= UINT32_MAX) return false;
    return platform::readBytesAt(source.file.handle, position, out, count) == count;
}

}  // namespace quentar::archive
