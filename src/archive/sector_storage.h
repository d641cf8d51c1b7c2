// How one sector is stored: compressed when that pays, encrypted as the mode asks, and the
// block flags that tell readers which.
#pragma once

#include <cstdint>

namespace quentar::archive {

struct StoredSector {
    unsigned char* bytes;
    std::uint32_t length;
};

// The block flags of a file added in `mode`.
std::uint32_t blockFlagsForMode(std::uint32_t mode);

// Compresses the `length` bytes at `raw` through `sectorBuffer` (length + 1 bytes; byte 0 takes
// the type byte) and returns what is stored: the type byte and the stream under
// MODE_COMPRESS when that is shorter by two bytes or more, the bare stream otherwise when it is
// shorter at all, else the bytes at `raw` as read.
StoredSector compressSector(std::uint32_t mode, unsigned char* sectorBuffer, unsigned char* raw,
                            std::uint32_t length);

// Encrypts a stored sector, or the offset table with addend 0xFFFFFFFF, in place.
void encryptStored(std::uint32_t mode, const char* keyName, unsigned char* bytes,
                   std::uint32_t length, std::uint32_t addend, std::uint32_t fileSize,
                   std::uint32_t dataStart);

}  // namespace quentar::archive
