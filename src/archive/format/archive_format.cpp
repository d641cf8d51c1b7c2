/*
 * Translates the archive's records between their stored bytes and the structs the library works
 * with, and measures how far the blocks reach. Each field is loaded or stored by itself at a fixed
 * offset, so neither struct padding nor the host's byte order gets into the format. Every load has
 * a store that mirrors it, so an offset changed in one must change in the other. Nothing is
 * checked here: the caller provides 32 bytes for a header and 16 for each table entry.
 */
#include "archive/format/archive_format.h"

namespace quentar::archive {

ArchiveHeader decodeHeader(const unsigned char* bytes) {
    ArchiveHeader header{};
    std::memcpy(header.magic, bytes, 4);
    header.headerSize = loadU32(bytes + 4);
    header.archiveSize = loadU32(bytes + 8);
    header.formatVersion = loadU16(bytes + 12);
    header.sectorShift = loadU16(bytes + 14);
    header.hashTablePos = loadU32(bytes + 16);
    header.blockTablePos = loadU32(bytes + 20);
    header.hashTableEntries = loadU32(bytes + 24);
    header.blockTableEntries = loadU32(bytes + 28);
    return header;
}

void encodeHeader(const ArchiveHeader& header, unsigned char* bytes) {
    std::memcpy(bytes, header.magic, 4);
    storeU32(bytes + 4, header.headerSize);
    storeU32(bytes + 8, header.archiveSize);
    storeU16(bytes + 12, header.formatVersion);
    storeU16(bytes + 14, header.sectorShift);
    storeU32(bytes + 16, header.hashTablePos);
    storeU32(bytes + 20, header.blockTablePos);
    storeU32(bytes + 24, header.hashTableEntries);
    storeU32(bytes + 28, header.blockTableEntries);
}

HashEntry loadHashEntry(const unsigned char* table, std::uint32_t slot) {
    // Widened before the product, so that where size_t has 64 bits a large slot does not wrap;
    // slot 3 starts at byte 48.
    const unsigned char* p = table + static_cast<std::size_t>(slot) * TABLE_ENTRY_SIZE;
    return HashEntry{loadU32(p), loadU32(p + 4), loadU32(p + 8), loadU32(p + 12)};
}

void storeHashEntry(unsigned char* table, std::uint32_t slot, const HashEntry& entry) {
    unsigned char* p = table + static_cast<std::size_t>(slot) * TABLE_ENTRY_SIZE;
    storeU32(p, entry.hashA);
    storeU32(p + 4, entry.hashB);
    storeU32(p + 8, entry.locale);
    storeU32(p + 12, entry.blockIndex);
}

BlockEntry loadBlockEntry(const unsigned char* table, std::uint32_t index) {
    const unsigned char* p = table + static_cast<std::size_t>(index) * TABLE_ENTRY_SIZE;
    return BlockEntry{loadU32(p), loadU32(p + 4), loadU32(p + 8), loadU32(p + 12)};
}

void storeBlockEntry(unsigned char* table, std::uint32_t index, const BlockEntry& entry) {
    unsigned char* p = table + static_cast<std::size_t>(index) * TABLE_ENTRY_SIZE;
    storeU32(p, entry.filePos);
    storeU32(p + 4, entry.compressedSize);
    storeU32(p + 8, entry.fileSize);
    storeU32(p + 12, entry.flags);
}

std::uint64_t blocksEnd(const BlockEntry* blocks, std::uint32_t count) {
    // The result for no blocks at all. Blocks may come in any order: 200 + 50 followed by 32 + 100
    // gives 250.
    std::uint64_t end = HEADER_SIZE;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t blockEnd = std::uint64_t{blocks[i].filePos} + blocks[i].compressedSize;
        if (blockEnd > end) end = blockEnd;
    }
    return end;
}

}  // namespace quentar::archive
