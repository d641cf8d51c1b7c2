// The mode word of an addition, decoded once into what the writer does: how each sector is
// compressed, how it is encrypted, and the block flags that tell readers so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quentar/mode.h"

namespace quentar::archive {

using quentar::MODE_COMPRESS;
using quentar::MODE_COMPRESSION_BITS;
using quentar::MODE_ENCRYPT;
using quentar::MODE_ENCRYPT_ADJUSTED;
using quentar::MODE_IMPLODE;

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

// How a file of `size` bytes is stored in `mode`: an empty file has no sectors, so nothing to
// compress or encrypt and no offset table: its block says "exists" only, whatever the mode.
StorageMode storageOf(std::uint32_t mode, std::uint64_t size);

// The mode word that stores a file as a block of `flags` is stored: the inverse of decodeMode's
// flags, for a file written again as its block was (the listfile kept in its own mode). Flags
// that no mode gives are left out.
std::uint32_t modeOfBlockFlags(std::uint32_t flags);

// Whether a block stored with `stored` flags holds its file as a mode giving the flags `given`
// would. Our own kinds are the same mode only with the same flags. A block of a kind other tools
// write (`otherKind`: zlib, bzip2 or other type bytes, a single unit, sector checksums), which no
// mode gives, counts as the mode's where it is compressed (in any kind) exactly where the mode
// compresses, and encrypted, its key adjusted or not, as the mode's is. Never a deletion marker.
bool sameStoredMode(std::uint32_t stored, std::uint32_t given, bool otherKind);

// Whether flags alone tell a block of other tools' layouts (a single unit, sector checksums);
// their sectors' type bytes may tell more.
bool otherToolsLayout(std::uint32_t flags);

// How a reader takes a block of these flags, in words: "uncompressed", "imploded" or
// "compressed" (a type byte ahead of every shorter sector) with, where `sectorTypes` (the type
// bytes its shorter sectors have, each once, ascending) holds more than implode, their kinds
// ("compressed (zlib)", "compressed (implode, type 0x41)"); then ", single unit" and
// ", sector checksums" (other tools' layouts), ", encrypted" with " (adjusted key)" where the
// key follows the block's position; "deletion marker" for an entry that is no file, "no file"
// without the exists flag, and any flag the reader does not act on named as a number.
std::string storageWords(std::uint32_t flags, const std::vector<std::uint8_t>& sectorTypes = {});

// A sector's type byte in words: "zlib", "implode", "bzip2", or "type 0xNN".
std::string sectorTypeWord(std::uint8_t type);

inline bool hasOffsetTable(const StorageMode& mode) {
    return mode.compression != SectorCompression::None;
}

// Sectors stored exactly as read: the file's bytes can go to the archive unchanged.
inline bool storedAsRead(const StorageMode& mode) {
    return mode.compression == SectorCompression::None && mode.encryption == SectorEncryption::None;
}

}  // namespace quentar::archive
