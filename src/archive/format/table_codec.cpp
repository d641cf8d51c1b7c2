#include "archive/format/table_codec.h"

#include <cstring>

#include "archive/format/archive_format.h"
#include "cipher/block_cipher.h"

namespace quentar::archive {

Bytes newArchiveBytes(std::uint32_t entries, std::uint16_t sectorShift, std::uint32_t offset) {
    const std::uint32_t hashBytes = entries * TABLE_ENTRY_SIZE;
    // Every slot empty: all four words of each entry 0xFFFFFFFF.
    Bytes bytes(std::size_t{offset} + HEADER_SIZE + hashBytes, 0);
    unsigned char* table = bytes.data() + offset + HEADER_SIZE;
    std::memset(table, 0xFF, hashBytes);
    cipher::encryptBlock(cipher::HASH_TABLE_NAME, table, hashBytes, 0);

    ArchiveHeader header{};
    std::memcpy(header.magic, ARCHIVE_MAGIC, 4);
    header.headerSize = HEADER_SIZE;
    header.archiveSize = HEADER_SIZE + hashBytes;
    header.sectorShift = sectorShift;
    header.hashTablePos = HEADER_SIZE;
    header.blockTablePos = HEADER_SIZE + hashBytes;
    header.hashTableEntries = entries;
    header.blockTableEntries = 0;
    encodeHeader(header, bytes.data() + offset);
    return bytes;
}

}  // namespace quentar::archive
