#include "archive/format/header_search.h"

#include <cstring>

#include "archive/format/archive_format.h"
#include "platform/interrupts.h"

namespace quentar::archive {
namespace {

// Read in large chunks: one 32-byte read per candidate would make the search of a large file
// without a header cost a system call per 256 bytes. A chunk is a multiple of 256, so every
// candidate's 32 bytes lie within the chunk that holds its first byte.
constexpr std::uint32_t kChunkBytes = 128 * 1024;
static_assert(kChunkBytes % HEADER_ALIGNMENT == 0);

}  // namespace

std::int64_t findHeaderAmong(const unsigned char* bytes, std::uint64_t count, std::uint64_t first) {
    for (std::uint64_t offset = 0; offset + HEADER_SIZE <= count; offset += HEADER_ALIGNMENT) {
        if (isHeaderStart(bytes + offset)) return static_cast<std::int64_t>(first + offset);
    }
    return -1;
}

bool findArchiveHeader(platform::FileHandle archive, std::uint32_t* archiveStart,
                       unsigned char* headerBytes) {
    if (platform::setPosition(archive, 0, platform::SeekOrigin::Begin) != 0) return false;
    unsigned char chunk[kChunkBytes];
    std::uint64_t chunkStart = 0;
    for (;;) {
        const std::uint32_t got = platform::readBytes(archive, chunk, kChunkBytes);
        const std::int64_t found = findHeaderAmong(chunk, got, chunkStart);
        if (found >= 0) {
            // 32-bit positions cannot address a header beyond them.
            if (static_cast<std::uint64_t>(found) > UINT32_MAX) return false;
            *archiveStart = static_cast<std::uint32_t>(found);
            std::memcpy(headerBytes, chunk + (static_cast<std::uint64_t>(found) - chunkStart),
                        HEADER_SIZE);
            return true;
        }
        if (chunkStart + got > std::uint64_t{UINT32_MAX} + 1) return false;
        // A short chunk is the end of the file: its last candidate had fewer than 32 bytes.
        if (got < kChunkBytes) return false;
        // A search through gigabytes without a header takes seconds; a stop request ends it.
        if (platform::interruptRequested()) return false;
        chunkStart += kChunkBytes;
    }
}

}  // namespace quentar::archive
