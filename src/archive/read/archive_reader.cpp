#include "archive/read/archive_reader.h"

#include <cstring>
#include <memory>
#include <new>
#include <tuple>
#include <utility>

#include "archive/format/block_key.h"
#include "archive/format/hash_table.h"
#include "archive/format/header_search.h"
#include "archive/format/names.h"
#include "archive/format/reachability.h"
#include "archive/format/table_codec.h"
#include "archive/format/text_format.h"
#include "cipher/block_cipher.h"
#include "cipher/hash_string.h"
#include "compress/implode_decoder.h"

namespace quentar::archive {
namespace {

using archive::BlockEntry;
using archive::HashEntry;

// Uncompressed, unencrypted data is handed on in pieces of this size, whatever the sectors.
constexpr std::uint32_t PLAIN_PIECE_BYTES = 1u << 18;
// Compressed sectors are read in runs of consecutive ones of about this many stored bytes, one
// read a run; a block no larger is read whole, its offset table with it.
constexpr std::uint32_t RUN_BYTES = 1u << 18;

bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

std::string blockLabel(std::uint32_t blockIndex) {
    return "block " + decimal(blockIndex);
}

// The stored bytes of the part of a table that lies within the file, whole entries only. Since
// the cipher runs word by word from the table's start, a prefix decodes exactly as it would
// within the whole table.
Bytes storedTablePart(const Archive& archive, std::uint32_t position, std::uint32_t entries,
                      bool& complete) {
    const std::uint64_t start = std::uint64_t{archive.archiveStart} + position;
    const std::uint64_t wanted = std::uint64_t{entries} * archive::TABLE_ENTRY_SIZE;
    const std::uint64_t size = archive.source.size;
    const std::uint64_t present = start < size ? size - start : 0;
    std::uint64_t taken =
        wanted <= present ? wanted : present - present % archive::TABLE_ENTRY_SIZE;
    Bytes table(taken);
    if (taken > 0 &&
        !readAt(archive.source, start, table.data(), static_cast<std::uint32_t>(taken))) {
        table.clear();  // beyond what the file API reaches: nothing of it is present
        taken = 0;
    }
    complete = taken == wanted;
    return table;
}

void readTables(Archive& archive) {
    archive.sectorSize = archive::sectorSizeOf(archive.header.sectorShift);
    const Bytes hashBytes =
        storedTablePart(archive, archive.header.hashTablePos, archive.header.hashTableEntries,
                        archive.hashTableComplete);
    const Bytes blockBytes =
        storedTablePart(archive, archive.header.blockTablePos, archive.header.blockTableEntries,
                        archive.blockTableComplete);
    archive.hashTable.resize(hashBytes.size() / TABLE_ENTRY_SIZE);
    archive.blockTable.resize(blockBytes.size() / TABLE_ENTRY_SIZE);
    decodeHashTable(hashBytes.data(), static_cast<std::uint32_t>(archive.hashTable.size()),
                    archive.hashTable.data());
    decodeBlockTable(blockBytes.data(), static_cast<std::uint32_t>(archive.blockTable.size()),
                     archive.blockTable.data());
}

// One compressed sector, already decrypted, into `target` of `length` bytes.
bool decodeSector(const unsigned char* stored, std::uint32_t storedLength, bool typeByte,
                  unsigned char* target, std::uint32_t length, std::string& error) {
    const unsigned char* stream = stored;
    std::uint32_t streamLength = storedLength;
    if (typeByte) {
        // Under BLOCK_COMPRESSED a shorter sector names its compression in its first byte.
        if (storedLength == 0) return fail(error, "an empty compressed sector");
        if (stored[0] != archive::SECTOR_TYPE_IMPLODE) {
            return fail(error, "unknown compression type " + hex(stored[0]));
        }
        ++stream;
        --streamLength;
    }
    compress::DecodeResult result = compress::decodeImplode(stream, streamLength, target, length);
    if (result.status != compress::DecodeStatus::Ok) {
        return fail(error, compress::describeDecodeStatus(result.status));
    }
    if (result.written != length) {
        return fail(error, "decodes to " + decimal(result.written) + " bytes instead of " +
                               decimal(length));
    }
    return true;
}

// Where a block's stored bytes begin in the file, when all of them lie within it.
bool blockDataStart(const Archive& archive, const BlockEntry& block, const std::string& label,
                    std::uint64_t& start, std::string& error) {
    start = std::uint64_t{archive.archiveStart} + block.filePos;
    const std::uint64_t end = start + block.compressedSize;
    if (end > archive.source.size) {
        return fail(error, label + ": data " + decimal(start) + ".." + decimal(end) +
                               " reaches past the end of the file at " +
                               decimal(archive.source.size));
    }
    return true;
}

// The bytes of a compressed block's offset table: count + 1 words, the start of every sector and
// the end of the last one. False, with `error`, when they do not fit the block's stored bytes.
bool offsetTableBytes(const Archive& archive, const BlockEntry& block, const std::string& label,
                      std::uint64_t& tableBytes, std::string& error) {
    tableBytes = (archive::sectorCount(block.fileSize, archive.sectorSize) + 1) * 4;
    if (tableBytes > block.compressedSize) {
        return fail(error, label + ": an offset table of " + decimal(tableBytes) +
                               " bytes does not fit its " + decimal(block.compressedSize) +
                               " stored bytes");
    }
    return true;
}

bool readFailed(std::string& error, const std::string& label, std::uint64_t at) {
    return fail(error, label + ": cannot read the data at " + decimal(at));
}

// Memory for `count` bytes, or an error instead of a stop when there is none.
std::unique_ptr<unsigned char[]> bufferOf(std::uint32_t count, const std::string& label,
                                          std::string& error) {
    std::unique_ptr<unsigned char[]> buffer(
        new (std::nothrow) unsigned char[count == 0 ? 1 : count]);
    if (buffer == nullptr) error = label + ": no memory for " + decimal(count) + " bytes";
    return buffer;
}

// A block without compression: its sectors back to back, each at its full length.
bool extractPlain(const Archive& archive, const BlockEntry& block, std::uint64_t start,
                  std::uint32_t key, const ByteSink& sink, const std::string& label,
                  std::string& error) {
    if (block.compressedSize != block.fileSize) {
        return fail(error, label + ": stored size " + decimal(block.compressedSize) +
                               " differs from the file size " + decimal(block.fileSize));
    }
    const bool encrypted = (block.flags & archive::BLOCK_ENCRYPTED) != 0;
    // Each encrypted sector is a cipher stream of its own and is read whole.
    const std::uint32_t piece = encrypted ? archive.sectorSize : PLAIN_PIECE_BYTES;
    const std::uint32_t largest = block.fileSize < piece ? block.fileSize : piece;
    std::unique_ptr<unsigned char[]> buffer = bufferOf(largest, label, error);
    if (buffer == nullptr) return false;
    std::uint32_t sector = 0;
    for (std::uint64_t done = 0; done < block.fileSize; done += piece, ++sector) {
        const std::uint64_t left = block.fileSize - done;
        const std::uint32_t length = static_cast<std::uint32_t>(left < piece ? left : piece);
        if (!readAt(archive.source, start + done, buffer.get(), length)) {
            return readFailed(error, label, start + done);
        }
        if (encrypted) cipher::decryptWithKey(key + sector, buffer.get(), length);
        if (!sink(buffer.get(), length)) return fail(error, label + ": the output took no more");
    }
    return true;
}

}  // namespace

std::int64_t findArchiveHeader(const Bytes& file) {
    return findHeaderAmong(file.data(), file.size(), 0);
}

bool openArchiveOver(ArchiveSource source, Archive& archive) {
    archive = Archive{};
    archive.source = std::move(source);
    unsigned char headerBytes[archive::HEADER_SIZE];
    if (platform::isOpen(archive.source.file.handle)) {
        // The tool's own search, in chunks through the same file API.
        if (!archive::findArchiveHeader(archive.source.file.handle, &archive.archiveStart,
                                        headerBytes)) {
            return false;
        }
    } else {
        const std::int64_t at = findArchiveHeader(archive.source.memory);
        if (at < 0) return false;
        archive.archiveStart = static_cast<std::uint32_t>(at);
        std::memcpy(headerBytes, archive.source.memory.data() + at, archive::HEADER_SIZE);
    }
    archive.header = archive::decodeHeader(headerBytes);
    readTables(archive);
    return true;
}

Archive archiveOfDecodedTables(ArchiveSource source, std::uint32_t archiveStart,
                               const archive::ArchiveHeader& header, const HashEntry* hashTable,
                               std::uint32_t hashEntries, const BlockEntry* blockTable,
                               std::uint32_t blockEntries) {
    Archive archive;
    archive.source = std::move(source);
    archive.archiveStart = archiveStart;
    archive.header = header;
    archive.sectorSize = archive::sectorSizeOf(header.sectorShift);
    archive.hashTable.assign(hashTable, hashTable + hashEntries);
    archive.blockTable.assign(blockTable, blockTable + blockEntries);
    archive.hashTableComplete = true;
    archive.blockTableComplete = true;
    return archive;
}

bool openArchive(Bytes file, Archive& archive) {
    return openArchiveOver(sourceOfBytes(std::move(file)), archive);
}

bool openArchiveFile(const char* path, Archive& archive, std::string& error,
                     CutShortTables cutShort) {
    ArchiveSource source;
    if (!openSourceFile(path, READER_WAIT_MS, source, error)) return false;
    if (!openArchiveOver(std::move(source), archive)) {
        archive = Archive{};
        return fail(error, std::string("no archive header on a 256-byte boundary in ") + path);
    }
    if (cutShort == CutShortTables::Refused) {
        std::string text = cutShortText(path, archive);
        if (!text.empty()) {
            archive = Archive{};
            return fail(error, std::move(text));
        }
    }
    return true;
}

std::string cutShortText(const char* path, const Archive& archive) {
    if (archive.hashTableComplete && archive.blockTableComplete) return {};
    const archive::ArchiveHeader& h = archive.header;
    std::uint64_t end = 0;
    for (const auto& [complete, position, entries] :
         {std::tuple{archive.hashTableComplete, h.hashTablePos, h.hashTableEntries},
          std::tuple{archive.blockTableComplete, h.blockTablePos, h.blockTableEntries}}) {
        const std::uint64_t tableEnd = std::uint64_t{archive.archiveStart} + position +
                                       std::uint64_t{entries} * archive::TABLE_ENTRY_SIZE;
        if (!complete && tableEnd > end) end = tableEnd;
    }
    // A table within the file that still could not be read lies where the file API reaches no
    // more (4 GiB).
    if (end <= archive.source.size) {
        return std::string(path) + ": the archive's tables cannot be read";
    }
    return std::string(path) + ": cut short: the archive's tables reach to byte " + decimal(end) +
           ", past the end of the file at " + decimal(archive.source.size);
}

std::vector<bool> reachedBlocks(const Archive& archive, const std::vector<std::string>& slotNames) {
    return reachedBlocks(archive.hashTable, reachedSlots(archive.hashTable, slotNames),
                         archive.blockTable.size());
}

std::string storedName(const char* name) {
    std::string text = name;
    archive::upperCaseInPlace(text.data());
    return text;
}

std::int64_t findFileSlot(const Archive& archive, const char* name, std::uint32_t locale) {
    // A table cut short by the end of the file has no probe to follow: its mask is the count the
    // header gives, and the slots behind the cut are not there.
    if (archive.hashTable.size() != archive.header.hashTableEntries) return -1;
    const std::string upper = storedName(name);
    return findHashEntry(upper.c_str(), locale, archive.hashTable.data(),
                         archive.header.hashTableEntries);
}

std::uint32_t fileKey(const Archive& archive, const BlockEntry& block, const char* keyName) {
    return blockKeyOf(keyName, block.flags, archive.archiveStart + block.filePos, block.fileSize);
}

std::uint32_t blockKey(const Archive& archive, std::uint32_t blockIndex, const char* keyName) {
    if (blockIndex >= archive.blockTable.size()) return 0;
    return fileKey(archive, archive.blockTable[blockIndex], keyName);
}

std::string notInArchiveText(const char* name, std::uint32_t locale) {
    std::string text = storedName(name) + " is not in the archive";
    if (locale != 0) text += " in locale " + hex(locale);
    return text;
}

std::string checkOffsetTable(const std::vector<std::uint32_t>& table, std::uint64_t fileSize,
                             std::uint64_t sectorSize, std::uint32_t compressedSize) {
    const std::uint64_t tableBytes = static_cast<std::uint64_t>(table.size()) * 4;
    if (table.empty() || table[0] != tableBytes) {
        return "offset table entry 0 is " + decimal(table.empty() ? 0 : table[0]) +
               ", not the table's size " + decimal(tableBytes);
    }
    for (std::size_t k = 0; k + 1 < table.size(); ++k) {
        if (table[k + 1] < table[k]) {
            return "offset table entry " + decimal(k + 1) + " (" + decimal(table[k + 1]) +
                   ") is below entry " + decimal(k) + " (" + decimal(table[k]) + ")";
        }
        const std::uint64_t length = k + 2 < table.size() ? sectorSize : fileSize - k * sectorSize;
        const std::uint64_t stored = table[k + 1] - table[k];
        if (stored > length) {
            return "sector " + decimal(k) + " is stored in " + decimal(stored) +
                   " bytes, more than its " + decimal(length);
        }
    }
    if (table.back() != compressedSize) {
        return "offset table ends at " + decimal(table.back()) + ", not at the compressed size " +
               decimal(compressedSize);
    }
    return {};
}

bool readStoredOffsetTable(const Archive& archive, std::uint32_t blockIndex, Bytes& stored,
                           std::string& error) {
    stored.clear();
    const std::string label = blockLabel(blockIndex);
    if (blockIndex >= archive.blockTable.size()) {
        return fail(error, label + " is not in the block table");
    }
    const BlockEntry& block = archive.blockTable[blockIndex];
    if (archive.sectorSize == 0) {
        return fail(error, "sector shift " + hex(archive.header.sectorShift) +
                               " gives no usable sector size");
    }
    std::uint64_t start = 0;
    if (!blockDataStart(archive, block, label, start, error)) return false;
    std::uint64_t tableBytes = 0;
    if (!offsetTableBytes(archive, block, label, tableBytes, error)) return false;
    stored.resize(tableBytes);
    if (!readAt(archive.source, start, stored.data(), static_cast<std::uint32_t>(tableBytes))) {
        stored.clear();
        return readFailed(error, label, start);
    }
    return true;
}

namespace {

// The offset table of block `blockIndex` from its stored bytes (`stored` is changed: decrypted
// in place), checked.
bool offsetTableOf(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                   unsigned char* stored, std::uint32_t storedBytes,
                   std::vector<std::uint32_t>& table, std::string& error) {
    const BlockEntry& block = archive.blockTable[blockIndex];
    if ((block.flags & archive::BLOCK_ENCRYPTED) != 0) {
        cipher::decryptWithKey(key - 1, stored, storedBytes);
    }
    table.resize(storedBytes / 4);
    for (std::size_t k = 0; k < table.size(); ++k) table[k] = archive::loadU32(stored + 4 * k);
    const std::string fault =
        checkOffsetTable(table, block.fileSize, archive.sectorSize, block.compressedSize);
    if (!fault.empty()) {
        table.clear();
        return fail(error, blockLabel(blockIndex) + ": " + fault);
    }
    return true;
}

}  // namespace

bool readOffsetTable(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                     std::vector<std::uint32_t>& table, std::string& error) {
    table.clear();
    Bytes stored;
    if (!readStoredOffsetTable(archive, blockIndex, stored, error)) return false;
    return offsetTableOf(archive, blockIndex, key, stored.data(),
                         static_cast<std::uint32_t>(stored.size()), table, error);
}

bool extractBlockTo(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                    const ByteSink& sink, std::string& error, const ExtractOptions& options) {
    const std::string label = blockLabel(blockIndex);
    if (blockIndex >= archive.blockTable.size()) {
        return fail(error, label + " is not in the block table");
    }
    const BlockEntry& block = archive.blockTable[blockIndex];
    if ((block.flags & archive::BLOCK_EXISTS) == 0) return fail(error, label + " holds no file");
    if (archive.sectorSize == 0) {
        return fail(error, "sector shift " + hex(archive.header.sectorShift) +
                               " gives no usable sector size");
    }
    if (block.fileSize > options.maxFileSize) {
        return fail(error, label + " claims " + decimal(block.fileSize) +
                               " bytes, more than the limit " + decimal(options.maxFileSize));
    }
    std::uint64_t start = 0;
    if (!blockDataStart(archive, block, label, start, error)) return false;
    if ((block.flags & COMPRESSION_FLAGS) == 0) {
        return extractPlain(archive, block, start, key, sink, label, error);
    }

    // A small block is read whole, in one read; a larger one its offset table first.
    const bool whole = block.compressedSize <= RUN_BYTES;
    std::unique_ptr<unsigned char[]> wholeBlock;
    std::vector<std::uint32_t> table;
    if (whole) {
        wholeBlock = bufferOf(block.compressedSize, label, error);
        if (wholeBlock == nullptr) return false;
        if (!readAt(archive.source, start, wholeBlock.get(), block.compressedSize)) {
            return readFailed(error, label, start);
        }
        std::uint64_t tableBytes = 0;
        if (!offsetTableBytes(archive, block, label, tableBytes, error)) return false;
        // The table's words are decrypted in a copy: the sectors behind them stay as stored.
        Bytes storedTable(wholeBlock.get(), wholeBlock.get() + tableBytes);
        if (!offsetTableOf(archive, blockIndex, key, storedTable.data(),
                           static_cast<std::uint32_t>(tableBytes), table, error)) {
            return false;
        }
    } else if (!readOffsetTable(archive, blockIndex, key, table, error)) {
        return false;
    }
    const bool encrypted = (block.flags & archive::BLOCK_ENCRYPTED) != 0;
    const bool typeByte = (block.flags & archive::BLOCK_COMPRESSED) != 0;
    const std::uint64_t sectorSize = archive.sectorSize;
    const std::uint64_t count = table.size() - 1;
    auto sectorLength = [&](std::uint64_t k) {
        return static_cast<std::uint32_t>(k + 1 < count ? sectorSize
                                                        : block.fileSize - k * sectorSize);
    };
    // Runs of sectors as stored: as long as RUN_BYTES or the longest sector the checked table
    // gives, whichever is longer. Decoded sectors land in a scratch area that is never filled
    // beforehand, so a hostile block that claims huge sectors costs memory only for what its
    // streams produce.
    std::unique_ptr<unsigned char[]> runBuffer;
    if (!whole) {
        std::uint32_t longestStored = RUN_BYTES;
        for (std::uint64_t k = 0; k < count; ++k) {
            if (table[k + 1] - table[k] > longestStored) longestStored = table[k + 1] - table[k];
        }
        runBuffer = bufferOf(longestStored, label, error);
        if (runBuffer == nullptr) return false;
    }
    std::unique_ptr<unsigned char[]> decoded;
    for (std::uint64_t first = 0; first < count;) {
        // The run: at least one sector, and as many more as fit.
        std::uint64_t end = first + 1;
        while (end < count && table[end + 1] - table[first] <= RUN_BYTES) ++end;
        unsigned char* run = whole ? wholeBlock.get() + table[first] : runBuffer.get();
        if (!whole &&
            !readAt(archive.source, start + table[first], run, table[end] - table[first])) {
            return readFailed(error, label, start + table[first]);
        }
        for (std::uint64_t k = first; k < end; ++k) {
            const std::uint32_t length = sectorLength(k);
            const std::uint32_t storedLength = table[k + 1] - table[k];
            unsigned char* sector = run + (table[k] - table[first]);
            if (encrypted) {
                cipher::decryptWithKey(key + static_cast<std::uint32_t>(k), sector, storedLength);
            }
            const unsigned char* bytes = sector;
            // Equal length: the sector did not shrink and is kept as read.
            if (storedLength != length) {
                if (decoded == nullptr) {
                    decoded = bufferOf(sectorLength(0), label, error);
                    if (decoded == nullptr) return false;
                }
                if (!decodeSector(sector, storedLength, typeByte, decoded.get(), length, error)) {
                    error = label + " sector " + decimal(k) + ": " + error;
                    return false;
                }
                bytes = decoded.get();
            }
            if (!sink(bytes, length)) return fail(error, label + ": the output took no more");
        }
        first = end;
    }
    return true;
}

namespace {

ByteSink appendingTo(Bytes& out) {
    return [&out](const unsigned char* bytes, std::size_t count) {
        out.insert(out.end(), bytes, bytes + count);
        return true;
    };
}

}  // namespace

bool extractBlockWithKey(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                         Bytes& out, std::string& error, const ExtractOptions& options) {
    out.clear();
    const bool done = extractBlockTo(archive, blockIndex, key, appendingTo(out), error, options);
    if (!done) out.clear();
    return done;
}

bool extractFileTo(const Archive& archive, const char* name, std::uint32_t locale,
                   const ByteSink& sink, std::string& error, const ExtractOptions& options) {
    const std::string upper = storedName(name);
    const std::int64_t slot = findFileSlot(archive, upper.c_str(), locale);
    if (slot < 0) return fail(error, notInArchiveText(name, locale));
    const std::uint32_t blockIndex = archive.hashTable[static_cast<std::size_t>(slot)].blockIndex;
    const std::uint32_t key = blockKey(archive, blockIndex, archive::fileNamePart(upper.c_str()));
    return extractBlockTo(archive, blockIndex, key, sink, error, options);
}

bool extractFile(const Archive& archive, const char* name, std::uint32_t locale, Bytes& out,
                 std::string& error, const ExtractOptions& options) {
    out.clear();
    const bool done = extractFileTo(archive, name, locale, appendingTo(out), error, options);
    if (!done) out.clear();
    return done;
}

}  // namespace quentar::archive
