/*
 * Opens an archive held in memory and extracts its files without changing it. openArchive finds
 * the header, decrypts both tables and keeps them with the file bytes in one Archive, which must
 * be filled before the lookups and extractors use it. A read by name goes from extractFile through
 * findFileSlot to a block index; extractBlock then derives the key, and extractBlockWithKey checks
 * the block and decodes it sector by sector. A failed extraction returns false with a text in
 * error and leaves the output empty.
 */
#include "archive_kit/archive_reader.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "archive_kit/text_format.h"
#include "cipher/block_cipher.h"
#include "cipher/hash_string.h"

#ifdef QUENTAR_KIT_HAS_IMPLODE_DECODER
#include "compress/implode_decoder.h"
#endif

namespace quentar::kit {
namespace {

using archive::BlockEntry;
using archive::HashEntry;

// The caller must make sure that a whole header lies within the file from this position, as the
// loop in findArchiveHeader does; nothing is checked here.
bool isHeaderAt(const Bytes& file, std::uint64_t at) {
    const unsigned char* p = file.data() + at;
    // The magic, then the two low bytes of a header size of 32; the high bytes do not count.
    return std::memcmp(p, archive::ARCHIVE_MAGIC, 4) == 0 && p[4] == 0x20 && p[5] == 0x00;
}

// Decrypts the part of a table that lies within the file. Since the cipher runs word by word
// from the table's start, a prefix decrypts exactly as it would within the whole table.
Bytes readTable(const Archive& archive, std::uint32_t position, std::uint32_t entries,
                const char* tableName, bool& complete) {
    // Added in 64 bits, since a large position plus the archive's start could wrap in 32 and point
    // back into the file.
    std::uint64_t start = static_cast<std::uint64_t>(archive.archiveStart) + position;
    std::uint64_t wanted = static_cast<std::uint64_t>(entries) * archive::TABLE_ENTRY_SIZE;
    std::uint64_t size = archive.file.size();
    std::uint64_t present = start < size ? size - start : 0;
    // A table cut off by the end of the file keeps its whole entries only: with 256 bytes wanted
    // and 100 present, 96 are taken, which is six entries, and complete becomes false.
    std::uint64_t taken = wanted <= present ? wanted : present - present % 16;
    complete = taken == wanted;
    Bytes table;
    // The test also keeps a start beyond the end of the file from being turned into a pointer.
    if (taken > 0) table.assign(archive.file.data() + start, archive.file.data() + start + taken);
    cipher::decryptBlock(tableName, table.data(), static_cast<std::uint32_t>(table.size()), 0);
    return table;
}

// Rounds up: with sectors of 512, 512 bytes give one sector and 513 give two. Zero is handled
// apart because fileSize - 1 would wrap. sectorSize must not be 0, which both callers check first.
std::uint64_t sectorCount64(std::uint64_t fileSize, std::uint64_t sectorSize) {
    return fileSize == 0 ? 0 : (fileSize - 1) / sectorSize + 1;
}

// Returns false so that a caller can set the text and leave in one statement.
bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

std::string blockLabel(std::uint32_t blockIndex) { return "block " + decimal(blockIndex); }

// One compressed sector, already decrypted, into `target` of `length` bytes.
bool decodeSector(const unsigned char* stored, std::uint32_t storedLength, bool typeByte,
                  unsigned char* target, std::uint32_t length, std::string& error) {
    const unsigned char* stream = stored;
    std::uint32_t streamLength = storedLength;
    if (typeByte) {
        // Under BLOCK_COMPRESSED a shorter sector names its compression in its first byte.
        if (storedLength == 0) return fail(error, "an empty compressed sector");
        // Only one type is accepted; any other value ends the sector with an error instead of
        // being passed to the wrong decoder.
        if (stored[0] != archive::SECTOR_TYPE_IMPLODE) {
            return fail(error, "unknown compression type " + hex(stored[0]));
        }
        // The type byte is not part of the stream, so pointer and length move together. Without
        // BLOCK_COMPRESSED the whole sector is the stream.
        ++stream;
        --streamLength;
    }
#ifdef QUENTAR_KIT_HAS_IMPLODE_DECODER
    compress::DecodeResult result = compress::decodeImplode(stream, streamLength, target, length);
    if (result.status != compress::DecodeStatus::Ok) {
        return fail(error, compress::describeDecodeStatus(result.status));
    }
    // A stream that ends early is an error: the target is not filled beforehand, so the caller
    // would otherwise copy out bytes that were never written.
    if (result.written != length) {
        return fail(error, "decodes to " + decimal(result.written) + " bytes instead of " +
                               decimal(length));
    }
    return true;
#else
    (void)stream;
    (void)streamLength;
    (void)target;
    (void)length;
    // In such a build sectors kept at full length can still be read, as those do not come through
    // this function.
    return fail(error, "an imploded sector, which this build cannot decode yet");
#endif
}

}  // namespace

// Returns the first match, so bytes in front of the archive are skipped in steps of the alignment.
// The loop condition keeps a whole header within the file; a file too short for one gives -1.
std::int64_t findArchiveHeader(const Bytes& file) {
    for (std::uint64_t at = 0; at + archive::HEADER_SIZE <= file.size();
         at += archive::HEADER_ALIGNMENT) {
        if (isHeaderAt(file, at)) return static_cast<std::int64_t>(at);
    }
    return -1;
}

// Only the low byte counts, so 0x0100 is shift 0 and gives 512. The result 0 marks a shift that is
// too large, and the extractors test for it before they divide.
std::uint64_t sectorSizeOf(std::uint16_t sectorShift) {
    unsigned shift = sectorShift & 0xFFu;
    if (shift > archive::MAX_SECTOR_SHIFT) return 0;
    return std::uint64_t{512} << shift;
}

// Succeeds as soon as a header is found. Tables that are cut short and an unusable sector size do
// not fail the call; they are recorded in the complete flags and as sectorSize 0, so what is there
// can still be looked at.
bool openArchive(Bytes file, Archive& archive) {
    // The tables are filled by appending, so entries from an earlier use of the object have to go
    // first.
    archive = Archive{};
    archive.file = std::move(file);
    std::int64_t at = findArchiveHeader(archive.file);
    if (at < 0) return false;
    archive.archiveStart = static_cast<std::uint32_t>(at);
    archive.header = archive::decodeHeader(archive.file.data() + at);
    archive.sectorSize = sectorSizeOf(archive.header.sectorShift);

    Bytes hashBytes = readTable(archive, archive.header.hashTablePos,
                                archive.header.hashTableEntries, cipher::HASH_TABLE_NAME,
                                archive.hashTableComplete);
    // Counts the entries really read and not those the header claims, so hashTable may be shorter
    // than hashTableEntries.
    for (std::uint32_t i = 0; i < hashBytes.size() / 16; ++i) {
        archive.hashTable.push_back(archive::loadHashEntry(hashBytes.data(), i));
    }
    Bytes blockBytes = readTable(archive, archive.header.blockTablePos,
                                 archive.header.blockTableEntries, cipher::BLOCK_TABLE_NAME,
                                 archive.blockTableComplete);
    for (std::uint32_t i = 0; i < blockBytes.size() / 16; ++i) {
        archive.blockTable.push_back(archive::loadBlockEntry(blockBytes.data(), i));
    }
    return true;
}

// openArchive gives no reason for a failure; this adds the text, while a read error keeps the text
// from readFileBytes.
bool openArchiveFile(const char* path, Archive& archive, std::string& error) {
    Bytes file;
    if (!readFileBytes(path, file, error)) return false;
    if (!openArchive(std::move(file), archive)) {
        return fail(error, std::string("no archive header on a 256-byte boundary in ") + path);
    }
    return true;
}

// Changes only the letters a to z, whatever the system's locale; other bytes, slashes included,
// stay as they are.
std::string storedName(const char* name) {
    std::string text = name;
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The key depends on the last part alone: UNITS\A.BIN gives A.BIN. A forward slash does not
// separate here, so ODD/B.BIN is used whole.
std::string keyNameOf(const std::string& name) {
    std::size_t slash = name.rfind('\\');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Returns the slot, or -1 when the name is not there in exactly this locale; there is no fallback
// to locale 0.
std::int64_t findFileSlot(const Archive& archive, const char* name, std::uint32_t locale) {
    std::uint32_t entries = archive.header.hashTableEntries;
    // With no entries the mask below would wrap to all ones.
    if (entries == 0) return -1;
    std::string upper = storedName(name);
    // The mask replaces a modulo, which fits a power of two: with 16 entries it is 15, and slot 15
    // is followed by slot 0.
    std::uint32_t mask = entries - 1;
    std::uint32_t home = cipher::hashString(upper.c_str(), cipher::HASH_TYPE_INDEX) & mask;
    // The table holds no names. Two more hashes stand for the name, and both must match, since
    // different names can share a home slot.
    std::uint32_t a = cipher::hashString(upper.c_str(), cipher::HASH_TYPE_NAME_A);
    std::uint32_t b = cipher::hashString(upper.c_str(), cipher::HASH_TYPE_NAME_B);
    // Every step visits a new slot until the probe is home again, and a slot beyond the
    // entries present ends it, so the walk is bounded by the table actually read.
    std::uint32_t i = home;
    do {
        if (i >= archive.hashTable.size()) return -1;
        const HashEntry& entry = archive.hashTable[i];
        // An empty slot ends the chain, but a deleted one does not: entries placed behind it must
        // stay reachable.
        if (entry.blockIndex == archive::HASH_ENTRY_EMPTY) return -1;
        if (entry.blockIndex != archive::HASH_ENTRY_DELETED && entry.hashA == a &&
            entry.hashB == b && entry.locale == locale) {
            return i;
        }
        i = (i + 1) & mask;
    } while (i != home);
    return -1;
}

// An adjusted key also depends on the block's position and size, so such a block cannot be moved
// without encrypting it again. The sum wraps in 32 bits. For example hash 0x1000, start 0x200,
// position 0x20 and size 0x0F give 0x1220 ^ 0x0F = 0x122F.
std::uint32_t fileKey(const Archive& archive, const BlockEntry& block, const char* keyName) {
    std::uint32_t key = cipher::hashString(keyName, cipher::HASH_TYPE_FILE_KEY);
    if ((block.flags & archive::BLOCK_KEY_ADJUSTED) != 0) {
        key = (key + archive.archiveStart + block.filePos) ^ block.fileSize;
    }
    return key;
}

// Follows the same build switch as decodeSector, so a caller can learn beforehand whether
// shortened sectors can be decoded.
bool implodeDecoderAvailable() {
#ifdef QUENTAR_KIT_HAS_IMPLODE_DECODER
    return true;
#else
    return false;
#endif
}

// Returns an empty text when the table is sound. For 1000 bytes in sectors of 512, {12, 300, 500}
// passes with a compressed size of 500: three words make 12 bytes, and the sectors take 288 of 512
// and 200 of 488.
std::string checkOffsetTable(const std::vector<std::uint32_t>& table, std::uint64_t fileSize,
                             std::uint64_t sectorSize, std::uint32_t compressedSize) {
    std::uint64_t tableBytes = static_cast<std::uint64_t>(table.size()) * 4;
    if (table.empty() || table[0] != tableBytes) {
        return "offset table entry 0 is " + decimal(table.empty() ? 0 : table[0]) +
               ", not the table's size " + decimal(tableBytes);
    }
    for (std::size_t k = 0; k + 1 < table.size(); ++k) {
        // Tested before the subtraction below, which would wrap for entries that run backwards.
        if (table[k + 1] < table[k]) {
            return "offset table entry " + decimal(k + 1) + " (" + decimal(table[k + 1]) +
                   ") is below entry " + decimal(k) + " (" + decimal(table[k]) + ")";
        }
        std::uint64_t length = k + 2 < table.size() ? sectorSize : fileSize - k * sectorSize;
        std::uint64_t stored = table[k + 1] - table[k];
        // Equal is allowed, as it marks a sector kept without compression.
        if (stored > length) {
            return "sector " + decimal(k) + " is stored in " + decimal(stored) +
                   " bytes, more than its " + decimal(length);
        }
    }
    // Since the entries never fall, a last one equal to the compressed size keeps every sector
    // within the block's stored bytes. The copying in extractBlockWithKey relies on this.
    if (table.back() != compressedSize) {
        return "offset table ends at " + decimal(table.back()) + ", not at the compressed size " +
               decimal(compressedSize);
    }
    return {};
}

namespace {

// Where a block's stored bytes begin in the file, when all of them lie within it.
bool blockDataStart(const Archive& archive, const BlockEntry& block, const std::string& label,
                    std::uint64_t& start, std::string& error) {
    start = static_cast<std::uint64_t>(archive.archiveStart) + block.filePos;
    const std::uint64_t end = start + block.compressedSize;
    // An end equal to the file size is fine, as end is the position after the last byte.
    if (end > archive.file.size()) {
        return fail(error, label + ": data " + decimal(start) + ".." + decimal(end) +
                               " reaches past the end of the file at " +
                               decimal(archive.file.size()));
    }
    return true;
}

}  // namespace

bool readOffsetTable(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                     std::vector<std::uint32_t>& table, std::string& error) {
    // Cleared here and again after a failed check, so a caller never gets a table that was found
    // faulty.
    table.clear();
    if (blockIndex >= archive.blockTable.size()) {
        return fail(error, blockLabel(blockIndex) + " is not in the block table");
    }
    const BlockEntry& block = archive.blockTable[blockIndex];
    std::string label = blockLabel(blockIndex);
    if (archive.sectorSize == 0) {
        return fail(error, "sector shift " + hex(archive.header.sectorShift) +
                               " gives no usable sector size");
    }
    std::uint64_t start = 0;
    if (!blockDataStart(archive, block, label, start, error)) return false;
    // count + 1 words: the start of every sector and the end of the last one.
    std::uint64_t count = sectorCount64(block.fileSize, archive.sectorSize);
    std::uint64_t tableBytes = (count + 1) * 4;
    // Only compressedSize bytes are known to lie in the file, so the table must fit in them before
    // it is read. This also stops a huge claimed file size from causing a huge allocation.
    if (tableBytes > block.compressedSize) {
        return fail(error, label + ": an offset table of " + decimal(tableBytes) +
                               " bytes does not fit its " + decimal(block.compressedSize) +
                               " stored bytes");
    }
    const unsigned char* data = archive.file.data() + start;
    Bytes rawTable(data, data + tableBytes);
    if ((block.flags & archive::BLOCK_ENCRYPTED) != 0) {
        // The table has a key of its own, one below that of sector 0; for key 0 the subtraction
        // wraps. The work is done on a copy, as the archive stays unchanged.
        cipher::decryptWithKey(key - 1, rawTable.data(), static_cast<std::uint32_t>(tableBytes));
    }
    table.resize(count + 1);
    for (std::uint64_t k = 0; k <= count; ++k) table[k] = archive::loadU32(rawTable.data() + 4 * k);
    std::string fault = checkOffsetTable(table, block.fileSize, archive.sectorSize,
                                         block.compressedSize);
    if (!fault.empty()) {
        table.clear();
        return fail(error, label + ": " + fault);
    }
    return true;
}

// Needs no name, so a caller that has the key by other means can use it directly. For a block that
// is not encrypted the key has no effect.
bool extractBlockWithKey(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                         Bytes& out, std::string& error, const ExtractOptions& options) {
    out.clear();
    if (blockIndex >= archive.blockTable.size()) {
        return fail(error, blockLabel(blockIndex) + " is not in the block table");
    }
    const BlockEntry& block = archive.blockTable[blockIndex];
    std::string label = blockLabel(blockIndex);
    if ((block.flags & archive::BLOCK_EXISTS) == 0) return fail(error, label + " holds no file");
    if (archive.sectorSize == 0) {
        return fail(error, "sector shift " + hex(archive.header.sectorShift) +
                               " gives no usable sector size");
    }
    // Tested before anything is allocated, because the size is only the block entry's claim.
    if (block.fileSize > options.maxFileSize) {
        return fail(error, label + " claims " + decimal(block.fileSize) +
                               " bytes, more than the limit " + decimal(options.maxFileSize));
    }
    std::uint64_t start = 0;
    if (!blockDataStart(archive, block, label, start, error)) return false;
    const unsigned char* data = archive.file.data() + start;
    const bool encrypted = (block.flags & archive::BLOCK_ENCRYPTED) != 0;
    const std::uint64_t sectorSize = archive.sectorSize;
    const std::uint64_t count = sectorCount64(block.fileSize, sectorSize);
    // Every sector but the last is full; the last takes the rest, 488 bytes of 1000 with sectors
    // of 512. An empty file gives 0 for sector 0.
    auto sectorLength = [&](std::uint64_t k) {
        return static_cast<std::uint32_t>(k + 1 < count ? sectorSize : block.fileSize - k * sectorSize);
    };

    if ((block.flags & (archive::BLOCK_IMPLODED | archive::BLOCK_COMPRESSED)) == 0) {
        // Plain sectors back to back, each at its full length.
        if (block.compressedSize != block.fileSize) {
            return fail(error, label + ": stored size " + decimal(block.compressedSize) +
                                   " differs from the file size " + decimal(block.fileSize));
        }
        // blockDataStart checked compressedSize bytes; only the equality tested above makes that
        // hold for fileSize as well.
        out.assign(data, data + block.fileSize);
        if (encrypted) {
            for (std::uint64_t k = 0; k < count; ++k) {
                // Each sector is encrypted on its own with the key raised by its index, so
                // decrypting the whole file in one run would spoil everything after sector 0.
                cipher::decryptWithKey(key + static_cast<std::uint32_t>(k),
                                       out.data() + k * sectorSize, sectorLength(k));
            }
        }
        return true;
    }

    std::vector<std::uint32_t> table;
    if (!readOffsetTable(archive, blockIndex, key, table, error)) return false;

    const bool typeByte = (block.flags & archive::BLOCK_COMPRESSED) != 0;
    // Decoded sectors land in a scratch area that is never filled beforehand, so a hostile
    // block that claims huge sectors costs memory only for what its streams really produce.
    std::uint32_t largest = sectorLength(0);
    // Sector 0 is the longest, as only the last can be shorter. For an empty file the length is 0,
    // and new still returns a pointer that is not null, so the test below does not fail.
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[largest]);
    if (scratch == nullptr) return fail(error, label + ": no memory for a sector of " + decimal(largest) + " bytes");
    Bytes sector;
    for (std::uint64_t k = 0; k < count; ++k) {
        std::uint32_t length = sectorLength(k);
        std::uint32_t stored = table[k + 1] - table[k];
        // The offsets count from the start of the block and include the table itself, so sector 0
        // begins right after it.
        sector.assign(data + table[k], data + table[k + 1]);
        if (encrypted) cipher::decryptWithKey(key + static_cast<std::uint32_t>(k), sector.data(), stored);
        if (stored == length) {
            // Equal length: the sector did not shrink and is kept as read.
            out.insert(out.end(), sector.begin(), sector.end());
        } else if (decodeSector(sector.data(), stored, typeByte, scratch.get(), length, error)) {
            out.insert(out.end(), scratch.get(), scratch.get() + length);
        } else {
            // Puts the place before the decoder's reason, as in "block 3 sector 1: an empty
            // compressed sector".
            error = label + " sector " + decimal(k) + ": " + error;
            // Sectors decoded so far are dropped, so a caller cannot take part of a file for the
            // whole.
            out.clear();
            return false;
        }
    }
    return true;
}

// keyName must already be the last part of the name, in the form that keyNameOf returns.
bool extractBlock(const Archive& archive, std::uint32_t blockIndex, const char* keyName,
                  Bytes& out, std::string& error, const ExtractOptions& options) {
    std::uint32_t key = 0;
    // Guards only the indexing. A bad index goes on with key 0 to extractBlockWithKey, which
    // reports it.
    if (blockIndex < archive.blockTable.size()) {
        key = fileKey(archive, archive.blockTable[blockIndex], keyName);
    }
    return extractBlockWithKey(archive, blockIndex, key, out, error, options);
}

// Looks up the full name but derives the key from its last part. The locale is named in the error
// only when it is not 0.
bool extractFile(const Archive& archive, const char* name, std::uint32_t locale, Bytes& out,
                 std::string& error, const ExtractOptions& options) {
    out.clear();
    std::string upper = storedName(name);
    std::int64_t slot = findFileSlot(archive, upper.c_str(), locale);
    if (slot < 0) {
        std::string text = upper + " is not in the archive";
        if (locale != 0) text += " in locale " + hex(locale);
        return fail(error, text);
    }
    // The index comes from the file and may lie beyond the block table; the range check follows in
    // extractBlock and extractBlockWithKey.
    std::uint32_t blockIndex = archive.hashTable[static_cast<std::size_t>(slot)].blockIndex;
    return extractBlock(archive, blockIndex, keyNameOf(upper).c_str(), out, error, options);
}

}  // namespace quentar::kit
