/*
 * Serves byte ranges of an archive from either a buffer in memory or a file held open. Whichever
 * function fills the source also sets its size; readAt checks each request against that size, then
 * chooses the place by whether the handle is open. The handle has one owner and is closed with it.
 */
#include "archive_kit/archive_source.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace quentar::kit {
namespace {

// Looks at the path only after the open has failed. When the status query itself fails for a
// reason other than absence, the type proves nothing, so the general text is used.
std::string whyNotOpened(const char* path) {
    std::error_code code;
    std::filesystem::file_status status = std::filesystem::status(path, code);
    if (status.type() == std::filesystem::file_type::not_found) {
        return std::string("cannot open ") + path + ": no such file";
    }
    if (!code && status.type() != std::filesystem::file_type::regular) {
        return std::string("cannot open ") + path + ": not a regular file";
    }
    return std::string("cannot open ") + path + " for reading (is another program writing it?)";
}

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    // Without this test, self-assignment would close the handle and then lose it.
    if (this != &other) {
        if (platform::isOpen(handle)) platform::closeFile(handle);
        handle = other.handle;
        other.handle = platform::kClosedFile;
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (platform::isOpen(handle)) platform::closeFile(handle);
}

ArchiveSource sourceOfBytes(Bytes bytes) {
    ArchiveSource source;
    source.size = bytes.size();
    source.memory = std::move(bytes);
    return source;
}

bool openSourceFile(const char* path, std::uint32_t waitMs, ArchiveSource& source,
                    std::string& error) {
    source = ArchiveSource{};
    source.file = OpenFile(platform::openForReadingWaiting(path, waitMs));
    if (!platform::isOpen(source.file.handle)) {
        error = whyNotOpened(path);
        return false;
    }
    source.size = platform::fileSize(source.file.handle);
    if (source.size == UINT64_MAX) {
        // The file is open by now; resetting the source closes it and leaves the caller an empty
        // source.
        source = ArchiveSource{};
        error = std::string("cannot take the size of ") + path;
        return false;
    }
    return true;
}

bool readAt(const ArchiveSource& source, std::uint64_t position, unsigned char* out,
            std::uint32_t count) {
    // Subtracting cannot wrap once position is within size, whereas adding position and count
    // could. With size 100 and position 90, a count of 10 passes and 20 is refused.
    if (position > source.size || count > source.size - position) return false;
    if (count == 0) return true;
    if (!platform::isOpen(source.file.handle)) {
        std::memcpy(out, source.memory.data() + position, count);
        return true;
    }
    // The file API moves 32-bit positions: what lies beyond them cannot be read.
    const platform::FileHandle handle = source.file.handle;
    if (position >= UINT32_MAX || platform::setPosition(handle, static_cast<std::int64_t>(position),
                                                        platform::SeekOrigin::Begin) != position) {
        return false;
    }
    return platform::readBytes(handle, out, count) == count;
}

}  // namespace quentar::kit
