// Files stored as other tools of the format store them, made from the format's description
// alone, for the tests and the fuzz seeds: sectors compressed behind a type byte of another
// kind (zlib's stream, 0x02; a bzip2 stream, 0x10; or one that cannot be read here), a file
// stored as a single unit (0x01000000: the whole file one piece behind no offset table,
// compressed where that made it shorter, encrypted under the key of sector 0), sector checksums
// (0x04000000: a checksum table behind the sectors, its end one more entry of the offset
// table), deletion markers (0x02000000). The archive builder lays them out; zlib and bzip2
// streams are made by the system's compressors, implode streams by the tool's compressor.
#pragma once

#include <cstdint>
#include <string>

#include "tests/archive/builder/archive_builder.h"

namespace quentar::archive {

inline constexpr std::uint32_t OTHER_SINGLE_UNIT = 0x01000000;
inline constexpr std::uint32_t OTHER_DELETION_MARKER = 0x02000000;
inline constexpr std::uint32_t OTHER_SECTOR_CHECKSUMS = 0x04000000;

// `content` stored under `flags` in sectors of `sectorSize` (or as one unit). Under 0x200 each
// sector (the unit) is compressed as `type` says behind that type byte: 0x08 implode, 0x02
// zlib, 0x10 bzip2, any other byte followed by half the sector's bytes (a kind that cannot be
// read here); under 0x100 alone a bare implode stream. A sector that does not come out shorter
// is stored as it stands, as those tools store it. Under 0x04000000, `checksums` lies behind.
FileRecipe otherKindFile(std::string name, const Bytes& content, std::uint32_t flags,
                         std::uint8_t type, std::uint32_t sectorSize, Bytes checksums = {});

}  // namespace quentar::archive
