// How one sector is stored: compressed when that pays, encrypted as the mode asks.
#pragma once

#include <cstdint>

#include "archive/format/storage_mode.h"
#include "compress/compress_in_place.h"

namespace quentar::archive {

struct StoredSector {
    unsigned char* bytes;
    std::uint32_t length;
};

// Compresses the `length` bytes at `raw` through `sectorBuffer` (length + 1 bytes; byte 0 takes
// the type byte) and returns what is stored: under TypedImplode the type byte and the stream
// when that is shorter by two bytes or more, under Implode the bare stream when it is shorter
// at all, else the bytes at `raw` as read. `workspace` is the calling thread's own.
StoredSector compressSector(SectorCompression compression, compress::CompressWorkspace& workspace,
                            unsigned char* sectorBuffer, unsigned char* raw, std::uint32_t length);

// Encrypts a stored sector (addend: its index) or the offset table (addend OFFSET_TABLE_KEY_ADDEND)
// in place.
void encryptStored(SectorEncryption encryption, std::uint32_t keyBase, unsigned char* bytes,
                   std::uint32_t length, std::uint32_t addend);

}  // namespace quentar::archive
