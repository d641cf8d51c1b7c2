/*
 * Translates between the mode word of an addition and the flags of its block entry, in both
 * directions. Encryption and compression are settled independently, and where two bits of one kind
 * are set, the order of the tests decides which wins.
 */
#include "archive/format/storage_mode.h"

#include "archive/format/archive_format.h"

namespace quentar::archive {

StorageMode decodeMode(std::uint32_t mode) {
    StorageMode decoded{SectorCompression::None, SectorEncryption::None, BLOCK_EXISTS};
    if (mode & MODE_ENCRYPT_ADJUSTED) {
        decoded.encryption = SectorEncryption::AdjustedKey;
        decoded.blockFlags |= BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED;
    } else if (mode & MODE_ENCRYPT) {
        decoded.encryption = SectorEncryption::FileKey;
        decoded.blockFlags |= BLOCK_ENCRYPTED;
    }
    // Bits 0x40 and 0x80 implode the sectors like MODE_IMPLODE; the flag has to say so, or
    // readers would take the streams for plain bytes.
    if (mode & MODE_COMPRESS) {
        decoded.compression = SectorCompression::TypedImplode;
        decoded.blockFlags |= BLOCK_COMPRESSED;
    } else if (mode & MODE_COMPRESSION_BITS) {
        decoded.compression = SectorCompression::Implode;
        decoded.blockFlags |= BLOCK_IMPLODED;
    }
    return decoded;
}

// Gives back the same flags but not always the same word: mode 0x42 decodes to encrypted,
// key-adjusted and imploded, which comes back as 0x13 and decodes to those flags again.
std::uint32_t modeOfBlockFlags(std::uint32_t flags) {
    std::uint32_t mode = 0;
    if ((flags & BLOCK_ENCRYPTED) != 0) {
        mode |=
            (flags & BLOCK_KEY_ADJUSTED) != 0 ? MODE_ENCRYPT | MODE_ENCRYPT_ADJUSTED : MODE_ENCRYPT;
    }
    if ((flags & BLOCK_COMPRESSED) != 0) {
        mode |= MODE_COMPRESS;
    } else if ((flags & BLOCK_IMPLODED) != 0) {
        mode |= MODE_IMPLODE;
    }
    return mode;
}

}  // namespace quentar::archive
