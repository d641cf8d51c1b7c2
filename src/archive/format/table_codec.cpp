#include "archive/format/table_codec.h"

#include <cstring>

#include "cipher/block_cipher.h"

namespace quentar::archive {
namespace {

// A stored table decrypted in the memory of its decoded entries, which are as large (four
// 32-bit words each), then each entry read from its own bytes: no second buffer is needed.
template <typename Entry, typename Load>
void decodeTable(const unsigned char* stored, std::uint32_t count, const char* tableName,
                 Entry* out, Load load) {
    static_assert(sizeof(Entry) == TABLE_ENTRY_SIZE);
    // An empty table may come as no memory at all, which no copy may be handed.
    if (count == 0) return;
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    std::memcpy(bytes, stored, std::size_t{count} * TABLE_ENTRY_SIZE);
    cipher::decryptBlock(tableName, bytes, count * TABLE_ENTRY_SIZE, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char entry[TABLE_ENTRY_SIZE];
        std::memcpy(entry, bytes + std::size_t{i} * TABLE_ENTRY_SIZE, TABLE_ENTRY_SIZE);
        out[i] = load(entry, 0);
    }
}

}  // namespace

void decodeHashTable(const unsigned char* stored, std::uint32_t count, HashEntry* out) {
    decodeTable(stored, count, cipher::HASH_TABLE_NAME, out, loadHashEntry);
}

void decodeBlockTable(const unsigned char* stored, std::uint32_t count, BlockEntry* out) {
    decodeTable(stored, count, cipher::BLOCK_TABLE_NAME, out, loadBlockEntry);
}

void encodeHashTable(const HashEntry* entries, std::uint32_t count, unsigned char* out) {
    for (std::uint32_t i = 0; i < count; ++i) storeHashEntry(out, i, entries[i]);
    cipher::encryptBlock(cipher::HASH_TABLE_NAME, out, count * TABLE_ENTRY_SIZE, 0);
}

void encodeBlockTable(const BlockEntry* entries, std::uint32_t count, unsigned char* out) {
    for (std::uint32_t i = 0; i < count; ++i) storeBlockEntry(out, i, entries[i]);
    cipher::encryptBlock(cipher::BLOCK_TABLE_NAME, out, count * TABLE_ENTRY_SIZE, 0);
}

ArchiveHeader headerWithTablesAt(const ArchiveHeader& base, std::uint32_t hashTablePos,
                                 std::uint32_t hashEntries, std::uint32_t blockEntries) {
    ArchiveHeader header = base;
    header.hashTablePos = hashTablePos;
    header.blockTablePos = hashTablePos + hashEntries * TABLE_ENTRY_SIZE;
    header.archiveSize = header.blockTablePos + blockEntries * TABLE_ENTRY_SIZE;
    header.hashTableEntries = hashEntries;
    header.blockTableEntries = blockEntries;
    return header;
}

std::uint64_t archiveEndOf(const ArchiveHeader& header, std::uint32_t archiveStart) {
    const std::uint64_t start = archiveStart;
    std::uint64_t end = start + header.archiveSize;
    const std::uint64_t hashEnd =
        start + header.hashTablePos + std::uint64_t{header.hashTableEntries} * TABLE_ENTRY_SIZE;
    const std::uint64_t blockEnd =
        start + header.blockTablePos + std::uint64_t{header.blockTableEntries} * TABLE_ENTRY_SIZE;
    if (hashEnd > end) end = hashEnd;
    if (blockEnd > end) end = blockEnd;
    return end;
}

Bytes newArchiveBytes(std::uint32_t entries, std::uint16_t sectorShift, std::uint32_t offset) {
    Bytes bytes(std::size_t{offset} + HEADER_SIZE + std::size_t{entries} * TABLE_ENTRY_SIZE, 0);
    const HashEntry empty{HASH_ENTRY_EMPTY, HASH_ENTRY_EMPTY, HASH_ENTRY_EMPTY, HASH_ENTRY_EMPTY};
    for (std::uint32_t i = 0; i < entries; ++i) {
        storeHashEntry(bytes.data() + offset + HEADER_SIZE, i, empty);
    }
    cipher::encryptBlock(cipher::HASH_TABLE_NAME, bytes.data() + offset + HEADER_SIZE,
                         entries * TABLE_ENTRY_SIZE, 0);
    ArchiveHeader base{};
    std::memcpy(base.magic, ARCHIVE_MAGIC, 4);
    base.headerSize = HEADER_SIZE;
    base.sectorShift = sectorShift;
    encodeHeader(headerWithTablesAt(base, HEADER_SIZE, entries, 0), bytes.data() + offset);
    return bytes;
}

}  // namespace quentar::archive
