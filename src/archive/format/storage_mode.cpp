/*
 * Translates between mode words and block flags, and puts block flags into words for messages. A
 * mode word is taken apart once into a compression, an encryption and the block flags that
 * announce both; the reverse function builds a mode word from the flags of an existing block.
 * Where both compression flags are set, typed compression wins over plain implode in either
 * direction. No state is kept: each result follows from the arguments alone.
 */
#include "archive/format/storage_mode.h"

#include "archive/format/archive_format.h"
#include "archive/format/text_format.h"

namespace quentar::archive {

StorageMode decodeMode(std::uint32_t mode) {
    StorageMode decoded{SectorCompression::None, SectorEncryption::None, BLOCK_EXISTS};
    // The adjusted bit is tested first and is enough by itself: a mode with MODE_ENCRYPT_ADJUSTED
    // but without MODE_ENCRYPT still gives an encrypted block. So BLOCK_KEY_ADJUSTED is not set
    // here without BLOCK_ENCRYPTED beside it.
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

StorageMode storageOf(std::uint32_t mode, std::uint64_t size) {
    return decodeMode(size == 0 ? 0 : mode);
}

std::uint32_t modeOfBlockFlags(std::uint32_t flags) {
    std::uint32_t mode = 0;
    // BLOCK_KEY_ADJUSTED counts only together with BLOCK_ENCRYPTED; alone it adds nothing to the
    // mode.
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

bool sameStoredMode(std::uint32_t stored, std::uint32_t given, bool otherKind) {
    // An entry that holds no file matches no mode, even if the remaining bits happen to agree, so
    // this comes before both comparisons.
    if (isDeletionMarker(stored) || (stored & BLOCK_EXISTS) == 0) return false;
    if (!otherKind) return stored == given;
    constexpr std::uint32_t cipher = BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED;
    // Compression is compared as yes or no, so a compressed block matches a mode that implodes.
    // The cipher bits must agree exactly: a block under the plain key does not match one under the
    // adjusted key.
    return ((stored & COMPRESSION_FLAGS) != 0) == ((given & COMPRESSION_FLAGS) != 0) &&
           (stored & cipher) == (given & cipher);
}

bool otherToolsLayout(std::uint32_t flags) {
    return (flags & (BLOCK_SINGLE_UNIT | BLOCK_SECTOR_CHECKSUMS)) != 0;
}

std::string sectorTypeWord(std::uint8_t type) {
    switch (type) {
        case SECTOR_TYPE_ZLIB:
            return "zlib";
        case SECTOR_TYPE_IMPLODE:
            return "implode";
        case SECTOR_TYPE_BZIP2:
            return "bzip2";
        default:
            return "type " + hex(type, 2);
    }
}

std::string storageWords(std::uint32_t flags, const std::vector<std::uint8_t>& sectorTypes) {
    // Collects the flags that the words account for; what is left over is printed as a number at
    // the end. With both compression flags set, only BLOCK_COMPRESSED is added, so the text ends
    // in "other flags" with the implode bit.
    std::uint32_t explained = BLOCK_EXISTS;
    std::string words;
    if ((flags & BLOCK_EXISTS) == 0) {
        words = "no file";
    } else if ((flags & BLOCK_DELETION_MARKER) != 0) {
        // No data is read of it: how it would be stored does not matter.
        words = "deletion marker";
        explained |= BLOCK_DELETION_MARKER | COMPRESSION_FLAGS | BLOCK_ENCRYPTED |
                     BLOCK_KEY_ADJUSTED | BLOCK_SINGLE_UNIT | BLOCK_SECTOR_CHECKSUMS;
    } else {
        // Where both compression flags are set, the reader goes by the type bytes.
        if ((flags & BLOCK_COMPRESSED) != 0) {
            words = "compressed";
            explained |= BLOCK_COMPRESSED;
            // The kinds of its sectors, where they are not implode alone as written here.
            if (!sectorTypes.empty() &&
                !(sectorTypes.size() == 1 && sectorTypes[0] == SECTOR_TYPE_IMPLODE)) {
                std::string kinds;
                for (const std::uint8_t type : sectorTypes) {
                    kinds += (kinds.empty() ? "" : ", ") + sectorTypeWord(type);
                }
                words += " (" + kinds + ")";
            }
        } else if ((flags & BLOCK_IMPLODED) != 0) {
            words = "imploded";
            explained |= BLOCK_IMPLODED;
        } else {
            words = "uncompressed";
        }
        if ((flags & BLOCK_SINGLE_UNIT) != 0) {
            words += ", single unit";
            explained |= BLOCK_SINGLE_UNIT;
        }
        // Only an offset table has room for the checksum table's end.
        if ((flags & BLOCK_SECTOR_CHECKSUMS) != 0 && blockHasOffsetTable(flags)) {
            words += ", sector checksums";
            explained |= BLOCK_SECTOR_CHECKSUMS;
        }
        if ((flags & BLOCK_ENCRYPTED) != 0) {
            // The adjusted flag is explained only along with encryption. On an unencrypted block
            // it has no effect on the words and shows up among the other flags.
            explained |= BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED;
            words +=
                (flags & BLOCK_KEY_ADJUSTED) != 0 ? ", encrypted (adjusted key)" : ", encrypted";
        }
    }
    if ((flags & ~explained) != 0) words += ", other flags " + hex(flags & ~explained, 8);
    return words;
}

}  // namespace quentar::archive
