#include "archive/sector_storage.h"

#include <cstring>

#include "archive/archive_format.h"
#include "cipher/block_cipher.h"
#include "cli/run_state.h"
#include "compress/compress_in_place.h"

namespace quentar::archive {
namespace {

// Below this length a sector compresses better with the small dictionary.
constexpr std::uint32_t kLargeDictionaryFrom = 1536;

}  // namespace

std::uint32_t blockFlagsForMode(std::uint32_t mode) {
    std::uint32_t flags = BLOCK_EXISTS;
    if (mode & MODE_ENCRYPT_ADJUSTED) {
        flags |= BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED;
    } else if (mode & MODE_ENCRYPT) {
        flags |= BLOCK_ENCRYPTED;
    }
    // Bits 0x40 and 0x80 implode the sectors like MODE_IMPLODE; the flag has to say so, or
    // readers would take the streams for plain bytes.
    if (mode & MODE_COMPRESS) {
        flags |= BLOCK_COMPRESSED;
    } else if (mode & MODE_COMPRESSION_BITS) {
        flags |= BLOCK_IMPLODED;
    }
    return flags;
}

StoredSector compressSector(std::uint32_t mode, unsigned char* sectorBuffer, unsigned char* raw,
                            std::uint32_t length) {
    std::memcpy(sectorBuffer + 1, raw, length);
    if (mode & MODE_COMPRESS) {
        const std::uint32_t dictionary = length >= kLargeDictionaryFrom ? 4096 : 1024;
        const std::uint32_t packed = compress::compressInPlace(sectorBuffer + 1, length, dictionary);
        // The type byte counts: a stream one byte shorter than the data does not pay.
        if (packed + 1 < length) {
            sectorBuffer[0] = SECTOR_TYPE_IMPLODE;
            return StoredSector{sectorBuffer, packed + 1};
        }
        return StoredSector{raw, length};
    }
    const std::uint32_t packed = compress::compressInPlace4096(sectorBuffer + 1, length);
    if (packed < length) return StoredSector{sectorBuffer + 1, packed};
    return StoredSector{raw, length};
}

void encryptStored(std::uint32_t mode, const char* keyName, unsigned char* bytes,
                   std::uint32_t length, std::uint32_t addend, std::uint32_t fileSize,
                   std::uint32_t dataStart) {
    if (mode & MODE_ENCRYPT_ADJUSTED) {
        cipher::encryptBlockAdjusted(keyName, bytes, length, addend, fileSize, dataStart);
    } else if (mode & MODE_ENCRYPT) {
        cipher::encryptBlock(keyName, bytes, length, addend);
    }
}

}  // namespace quentar::archive
