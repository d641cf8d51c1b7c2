/*
 * Turns a raw sector into the bytes the archive holds: compressSector picks the form, then
 * encryptStored works on that result in place. A StoredSector owns nothing; it points into the
 * caller's buffer or at the raw bytes, so both must outlive it.
 */
#include "archive/update/sector_storage.h"

#include <cstring>

#include "archive/format/archive_format.h"
#include "cipher/block_cipher.h"

namespace quentar::archive {
namespace {

// Below this length a sector compresses better with the small dictionary.
constexpr std::uint32_t kLargeDictionaryFrom = 1536;

}  // namespace

StoredSector compressSector(SectorCompression compression, compress::CompressWorkspace& workspace,
                            unsigned char* sectorBuffer, unsigned char* raw, std::uint32_t length) {
    // Compressing a copy keeps raw intact for the fallback, and starting at byte 1 leaves room for
    // the type byte.
    std::memcpy(sectorBuffer + 1, raw, length);
    if (compression == SectorCompression::TypedImplode) {
        const std::uint32_t dictionary = length >= kLargeDictionaryFrom ? 4096 : 1024;
        const std::uint32_t packed =
            compress::compressInPlace(workspace, sectorBuffer + 1, length, dictionary);
        // The type byte counts: a stream one byte shorter than the data does not pay.
        if (packed + 1 < length) {
            sectorBuffer[0] = SECTOR_TYPE_IMPLODE;
            return StoredSector{sectorBuffer, packed + 1};
        }
        // With length 4096, a 4094-byte stream is stored as 4095 bytes, but one of 4095 ends here.
        return StoredSector{raw, length};
    }
    const std::uint32_t packed =
        compress::compressInPlace(workspace, sectorBuffer + 1, length, 4096);
    if (packed < length) return StoredSector{sectorBuffer + 1, packed};
    return StoredSector{raw, length};
}

void encryptStored(SectorEncryption encryption, std::uint32_t keyBase, unsigned char* bytes,
                   std::uint32_t length, std::uint32_t addend) {
    if (encryption != SectorEncryption::None) {
        // The sum wraps at 32 bits, so addend 0xFFFFFFFF gives keyBase - 1.
        cipher::encryptWithKey(keyBase + addend, bytes, length);
    }
}

}  // namespace quentar::archive
