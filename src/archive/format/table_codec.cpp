/*
 * Converts the hash and block tables between records in memory and their encrypted little-endian
 * form, and lays out the header around them. The public table functions only choose the table's
 * name, which gives the key, and a loader or storer for its records; two shared templates do the
 * work. A new empty archive is put together from the same parts: empty slots, encryption of the
 * whole table, then a header computed from the table sizes.
 */
#include "archive/format/table_codec.h"

#include <cstring>

#include "archive/format/block_key.h"
#include "cipher/block_cipher.h"

namespace quentar::archive {
namespace {

// Both tables are one cipher stream under the key of their name, and each entry is four
// little-endian words in the order of its record's fields: each word is decrypted or encrypted
// as it is read or made, in one pass over the table. A table of 1 GiB or more (whose stream
// covers fewer words, see cipheredWords) goes through the block cipher instead.
template <typename Entry, typename Load>
void decodeTable(const unsigned char* stored, std::uint32_t count, const char* tableName,
                 Entry* out, Load load) {
    // The word path fills a record from exactly four words, and the other path copies tables as
    // raw records, so a record of any other size must not compile.
    static_assert(sizeof(Entry) == TABLE_ENTRY_SIZE);
    if (cipher::cipheredWords(count * TABLE_ENTRY_SIZE) != std::uint64_t{count} * 4) {
        auto* bytes = reinterpret_cast<unsigned char*>(out);
        // The output array doubles as the work buffer: the encrypted bytes are copied there and
        // decrypted in place. memmove allows `stored` and `out` to overlap.
        std::memmove(bytes, stored, std::size_t{count} * TABLE_ENTRY_SIZE);
        cipher::decryptBlock(tableName, bytes, count * TABLE_ENTRY_SIZE, 0);
        for (std::uint32_t i = 0; i < count; ++i) {
            // out[i] occupies the very bytes it is loaded from, so they are copied aside first.
            // The copy holds a single record, hence index 0.
            unsigned char entry[TABLE_ENTRY_SIZE];
            std::memcpy(entry, bytes + std::size_t{i} * TABLE_ENTRY_SIZE, TABLE_ENTRY_SIZE);
            out[i] = load(entry, 0);
        }
        return;
    }
    // The cipher's state runs on from word to word, so the words must be taken strictly in stored
    // order, without skipping any.
    cipher::CipherStream stream{fileKeyOf(tableName)};
    for (std::uint32_t i = 0; i < count; ++i, stored += TABLE_ENTRY_SIZE) {
        const std::uint32_t w0 = cipher::decryptWord(stream, loadU32(stored));
        const std::uint32_t w1 = cipher::decryptWord(stream, loadU32(stored + 4));
        const std::uint32_t w2 = cipher::decryptWord(stream, loadU32(stored + 8));
        const std::uint32_t w3 = cipher::decryptWord(stream, loadU32(stored + 12));
        out[i] = Entry{w0, w1, w2, w3};
    }
}

// An entry's record holds its four words in the order they are stored.
template <typename Entry, typename Store>
void encodeTable(const Entry* entries, std::uint32_t count, const char* tableName,
                 unsigned char* out, Store store) {
    static_assert(sizeof(Entry) == TABLE_ENTRY_SIZE);
    if (cipher::cipheredWords(count * TABLE_ENTRY_SIZE) != std::uint64_t{count} * 4) {
        // The storer takes the table's start and an index, so `out` stays put here and can then be
        // encrypted as one block.
        for (std::uint32_t i = 0; i < count; ++i) store(out, i, entries[i]);
        cipher::encryptBlock(tableName, out, count * TABLE_ENTRY_SIZE, 0);
        return;
    }
    cipher::CipherStream stream{fileKeyOf(tableName)};
    for (std::uint32_t i = 0; i < count; ++i, out += TABLE_ENTRY_SIZE) {
        std::uint32_t w[4];
        // Copying the record into words avoids reading its fields through a pointer of another
        // type.
        std::memcpy(w, &entries[i], TABLE_ENTRY_SIZE);
        storeU32(out, cipher::encryptWord(stream, w[0]));
        storeU32(out + 4, cipher::encryptWord(stream, w[1]));
        storeU32(out + 8, cipher::encryptWord(stream, w[2]));
        storeU32(out + 12, cipher::encryptWord(stream, w[3]));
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
    encodeTable(entries, count, cipher::HASH_TABLE_NAME, out, storeHashEntry);
}

void encodeBlockTable(const BlockEntry* entries, std::uint32_t count, unsigned char* out) {
    encodeTable(entries, count, cipher::BLOCK_TABLE_NAME, out, storeBlockEntry);
}

// Positions count from the archive's start, not the file's. With the hash table at 32, 16 hash
// entries and 2 block entries, the block table lies at 32 + 256 = 288 and the archive size is 288
// + 32 = 320. The caller must pass counts whose sums fit the header's fields.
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
    // Widened before anything is added, so that the sums do not wrap at 4 GiB. For a start of 512,
    // a size of 320 and a block table at 288 with 4 entries, the table ends at 864, past 832, and
    // 864 is returned.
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
    // The slots must all be written by now, since the table is encrypted as one block.
    cipher::encryptBlock(cipher::HASH_TABLE_NAME, bytes.data() + offset + HEADER_SIZE,
                         entries * TABLE_ENTRY_SIZE, 0);
    ArchiveHeader base{};
    std::memcpy(base.magic, ARCHIVE_MAGIC, 4);
    base.headerSize = HEADER_SIZE;
    base.sectorShift = sectorShift;
    // With no block entries, the block table's position and the archive's size both fall on the
    // end of the hash table, which is also the end of the buffer.
    encodeHeader(headerWithTablesAt(base, HEADER_SIZE, entries, 0), bytes.data() + offset);
    return bytes;
}

}  // namespace quentar::archive
