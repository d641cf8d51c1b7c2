// On-disk records of the archive, all little-endian. Positions in the header and in block
// entries are relative to archiveStart, the file offset at which the header was found.
#pragma once

#include <cstdint>
#include <cstring>

#include "archive/format/little_endian.h"
#include "quentar/format.h"
#include "quentar/limits.h"

namespace quentar::archive {

inline constexpr std::uint32_t HEADER_SIZE = 32;
inline constexpr std::uint32_t HEADER_ALIGNMENT = 256;
inline constexpr std::uint32_t TABLE_ENTRY_SIZE = 16;
inline constexpr unsigned char ARCHIVE_MAGIC[4] = {0x4D, 0x50, 0x51, 0x1A};  // "MPQ" 0x1A
using quentar::MAX_HASH_ENTRIES;
using quentar::MAX_SECTOR_SHIFT;

struct ArchiveHeader {
    unsigned char magic[4];
    std::uint32_t headerSize;
    std::uint32_t archiveSize;
    std::uint16_t formatVersion;
    std::uint16_t sectorShift;
    std::uint32_t hashTablePos;
    std::uint32_t blockTablePos;
    std::uint32_t hashTableEntries;
    std::uint32_t blockTableEntries;
};

struct HashEntry {
    std::uint32_t hashA;
    std::uint32_t hashB;
    std::uint32_t locale;
    std::uint32_t blockIndex;

    bool operator==(const HashEntry&) const = default;
};

struct BlockEntry {
    std::uint32_t filePos;
    std::uint32_t compressedSize;
    std::uint32_t fileSize;
    std::uint32_t flags;

    bool operator==(const BlockEntry&) const = default;
};

inline constexpr std::uint32_t HASH_ENTRY_EMPTY = 0xFFFFFFFF;
inline constexpr std::uint32_t HASH_ENTRY_DELETED = 0xFFFFFFFE;

using quentar::BLOCK_COMPRESSED;
using quentar::BLOCK_DELETION_MARKER;
using quentar::BLOCK_ENCRYPTED;
using quentar::BLOCK_EXISTS;
using quentar::BLOCK_IMPLODED;
using quentar::BLOCK_KEY_ADJUSTED;
using quentar::BLOCK_SECTOR_CHECKSUMS;
using quentar::BLOCK_SINGLE_UNIT;

// Either of them: the data is compressed, in sectors behind an offset table or, under
// BLOCK_SINGLE_UNIT, as one piece.
inline constexpr std::uint32_t COMPRESSION_FLAGS = BLOCK_IMPLODED | BLOCK_COMPRESSED;

// Whether a block's data lie in sectors behind an offset table: compressed, not as one unit.
inline bool blockHasOffsetTable(std::uint32_t flags) {
    return (flags & COMPRESSION_FLAGS) != 0 && (flags & BLOCK_SINGLE_UNIT) == 0;
}

// A deletion marker: an entry that holds no file (other tools' patch archives mark a file
// deleted so); never read.
inline bool isDeletionMarker(std::uint32_t flags) {
    return (flags & BLOCK_EXISTS) != 0 && (flags & BLOCK_DELETION_MARKER) != 0;
}

using quentar::SECTOR_TYPE_BZIP2;
using quentar::SECTOR_TYPE_IMPLODE;
using quentar::SECTOR_TYPE_ZLIB;

// The records' words (little_endian.h).
using quentar::loadU16;
using quentar::loadU32;
using quentar::storeU16;
using quentar::storeU32;

// A header candidate: the magic, then a header size whose two low bytes are 32 (its high
// bytes do not count). `bytes` holds at least HEADER_SIZE bytes.
inline bool isHeaderStart(const unsigned char* bytes) {
    return std::memcmp(bytes, ARCHIVE_MAGIC, 4) == 0 && bytes[4] == HEADER_SIZE && bytes[5] == 0;
}

// 512 << (low byte of sectorShift); 0 when that gives no usable 32-bit size.
inline std::uint32_t sectorSizeOf(std::uint16_t sectorShift) {
    const std::uint32_t shift = sectorShift & 0xFFu;
    return shift <= MAX_SECTOR_SHIFT ? 512u << shift : 0;
}

// The 32 header bytes as stored, and back.
ArchiveHeader decodeHeader(const unsigned char* bytes);
void encodeHeader(const ArchiveHeader& header, unsigned char* bytes);

// Entry k of a decrypted table held as bytes.
HashEntry loadHashEntry(const unsigned char* table, std::uint32_t slot);
void storeHashEntry(unsigned char* table, std::uint32_t slot, const HashEntry& entry);
BlockEntry loadBlockEntry(const unsigned char* table, std::uint32_t index);
void storeBlockEntry(unsigned char* table, std::uint32_t index, const BlockEntry& entry);

// Where the data of `count` block entries end, relative to the header: the furthest
// filePos + compressedSize of any of them, an entry that holds no file included (in 64 bits, so
// that no entry wraps), and never within the header.
std::uint64_t blocksEnd(const BlockEntry* blocks, std::uint32_t count);

// Sectors of a file: (fileSize - 1) / sectorSize + 1; a file of 0 bytes has none.
inline std::uint32_t sectorCount(std::uint32_t fileSize, std::uint32_t sectorSize) {
    return fileSize == 0 ? 0 : (fileSize - 1) / sectorSize + 1;
}

// The bytes of the offset table that leads a compressed block of `sectors` sectors: a word for
// where each sector starts and one for where the last ends; under BLOCK_SECTOR_CHECKSUMS in the
// block's `flags` one more, for where the checksum table behind the last sector ends.
inline std::uint64_t offsetTableBytes(std::uint32_t sectors, std::uint32_t flags = 0) {
    return (std::uint64_t{sectors} + ((flags & BLOCK_SECTOR_CHECKSUMS) != 0 ? 2 : 1)) * 4;
}

}  // namespace quentar::archive
