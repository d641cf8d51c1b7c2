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

bool findArchiveHeader(platform::FileHandle archive, std::uint32_t* archiveStart,
                       unsigned char* headerBytes) {
    if (platform::setPosition(archive, 0, platform::SeekOrigin::Begin) != 0) return false;
    unsigned char chunk[kChunkBytes];
    std::uint64_t chunkStart = 0;
    for (;;) {
        const std::uint32_t got = platform::readBytes(archive, chunk, kChunkBytes);
        for (std::uint32_t offset = 0; offset + HEADER_SIZE <= got; offset += HEADER_ALIGNMENT) {
            const std::uint64_t candidate = chunkStart + offset;
            if (candidate > UINT32_MAX) return false;
            if (isHeaderStart(chunk + offset)) {
                *archiveStart = static_cast<std::uint32_t>(candidate);
                std::memcpy(headerBytes, chunk + offset, HEADER_SIZE);
                return true;
            }
        }
        // A short chunk is the end of the file: its last candidate had fewer than 32 bytes.
        if (got < kChunkBytes) return false;
        // A search through gigabytes without a header takes seconds; a stop request ends it.
        if (platform::interruptRequested()) return false;
        chunkStart += kChunkBytes;
    }
}

}  // namespace quentar::archive
