// The mode word of an addition, decoded once into what the writer does: how each sector is
// compressed, how it is encrypted, and the block flags that tell readers so.
#pragma once

#include <cstdint>

namespace quentar::archive {

// Bits of the mode word; only its lowest byte means anything, and bits 0x04 and 0x08 nothing.
inline constexpr std::uint32_t MODE_ENCRYPT = 0x01;
inline constexpr std::uint32_t MODE_ENCRYPT_ADJUSTED = 0x02;  // wins over MODE_ENCRYPT
inline constexpr std::uint32_t MODE_IMPLODE = 0x10;
inline constexpr std::uint32_t MODE_COMPRESS = 0x20;  // wins over MODE_IMPLODE
inline constexpr std::uint32_t MODE_COMPRESSION_BITS = 0xF0;

enum class SectorCompression {
    None,          // sectors as read, no offset table
    Implode,       // imploded with the 4096-byte dictionary when shorter at all
    TypedImplode,  // a type byte and the stream, when shorter by two bytes or more
};

enum class SectorEncryption {
    None,
    FileKey,      // the key of the name's last component, plus the sector's index
    AdjustedKey,  // that key adjusted by the data's position and the file's size
};

struct StorageMode {
    SectorCompression compression;
    SectorEncryption encryption;
    std::uint32_t blockFlags;
};

StorageMode decodeMode(std::uint32_t mode);

// The mode word that stores a file as a block of `flags` is stored: the inverse of decodeMode's
// flags, for a file written again as its block was (the listfile kept in its own mode). Flags
// that no mode gives are left out.
std::uint32_t modeOfBlockFlags(std::uint32_t flags);

inline bool hasOffsetTable(const StorageMode& mode) {
    return mode.compression != SectorCompression::None;
}

// Sectors stored exactly as read: the file's bytes can go to the archive unchanged.
inline bool storedAsRead(const StorageMode& mode) {
    return mode.compression == SectorCompression::None &&
           mode.encryption == SectorEncryption::None;
}

}  // namespace quentar::archive
