/*
 * Opens an archive from a file or from memory and gives checked access to its tables and blocks.
 * Opening finds the header, decodes it and loads both tables as far as the file holds them, with a
 * flag for each that says whether it is whole. The other functions work on the opened archive:
 * they find a name's slot, derive a block's key, check where its data lies, and read, decode and
 * check its offset table. Failures come back as false with a text, or as a Status when a file is
 * opened by path.
 */
#include "archive/read/archive_reader.h"

#include <cstring>
#include <tuple>
#include <utility>

#include "archive/format/block_key.h"
#include "archive/format/hash_table.h"
#include "archive/format/header_search.h"
#include "archive/format/names.h"
#include "archive/format/offset_table.h"
#include "archive/format/reachability.h"
#include "archive/format/table_codec.h"
#include "archive/format/text_format.h"

namespace quentar::archive {
namespace {

using archive::BlockEntry;
using archive::HashEntry;

// Returns false in every case, so that a caller can set its error and leave in one statement.
bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

// The stored bytes of the part of a table that lies within the file, whole entries only. Since
// the cipher runs word by word from the table's start, a prefix decodes exactly as it would
// within the whole table.
Bytes storedTablePart(const Archive& archive, std::uint32_t position, std::uint32_t entries,
                      bool& complete) {
    const std::uint64_t start = std::uint64_t{archive.archiveStart} + position;
    const std::uint64_t wanted = std::uint64_t{entries} * archive::TABLE_ENTRY_SIZE;
    const std::uint64_t size = archive.source.size;
    // A table that starts at or past the end of the file has nothing present; subtracting there
    // would wrap to a huge number.
    const std::uint64_t present = start < size ? size - start : 0;
    // Rounded down to whole entries: of 10 entries (160 bytes) with 100 bytes left in the file,
    // 100 - 100 % 16 = 96 bytes are taken, which is 6 entries.
    std::uint64_t taken =
        wanted <= present ? wanted : present - present % archive::TABLE_ENTRY_SIZE;
    Bytes table(taken);
    if (taken > 0 &&
        !readAt(archive.source, start, table.data(), static_cast<std::uint32_t>(taken))) {
        table.clear();  // beyond what the file API reaches: nothing of it is present
        taken = 0;
    }
    // A table of no entries counts as complete, wherever its position points.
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
    // Sized by the entries actually read, not by the header's counts. A table cut short is
    // therefore smaller than the header says, and an index must be checked against the vector.
    archive.hashTable.resize(hashBytes.size() / TABLE_ENTRY_SIZE);
    archive.blockTable.resize(blockBytes.size() / TABLE_ENTRY_SIZE);
    decodeHashTable(hashBytes.data(), static_cast<std::uint32_t>(archive.hashTable.size()),
                    archive.hashTable.data());
    decodeBlockTable(blockBytes.data(), static_cast<std::uint32_t>(archive.blockTable.size()),
                     archive.blockTable.data());
}

}  // namespace

std::string blockLabel(std::uint32_t blockIndex) {
    return "block " + decimal(blockIndex);
}

std::string blockLabel(std::uint32_t blockIndex, std::uint32_t slot) {
    return blockLabel(blockIndex) + " (slot " + decimal(slot) + ")";
}

// The position counts from the archive's start, and the sum is made in 64 bits so that it does not
// wrap. Data that ends exactly at the end of the file is still within it.
bool blockWithinFile(const Archive& archive, const BlockEntry& block) {
    return std::uint64_t{archive.archiveStart} + block.filePos + block.compressedSize <=
           archive.source.size;
}

bool checkBlockWithinFile(const Archive& archive, const BlockEntry& block, const std::string& label,
                          std::string& problem) {
    if (blockWithinFile(archive, block)) return true;
    return fail(problem, label + ": its data reaches past the end of the file");
}

// Gives the block's position in the file, not in the archive. With the archive at 512, a block at
// 32 of 100 stored bytes covers 544..644, and a file of 600 bytes makes it fail with these numbers
// in the text. `start` is set even then.
bool blockDataStart(const Archive& archive, const BlockEntry& block, const std::string& label,
                    std::uint64_t& start, std::string& error) {
    start = std::uint64_t{archive.archiveStart} + block.filePos;
    const std::uint64_t end = start + block.compressedSize;
    if (!blockWithinFile(archive, block)) {
        return fail(error, label + ": data " + decimal(start) + ".." + decimal(end) +
                               " reaches past the end of the file at " +
                               decimal(archive.source.size));
    }
    return true;
}

// The offset table is part of the block's stored bytes, so it may not be larger than they are. Its
// size follows from the file size and the sector size, hence the sector size must be known to be
// usable before this is called.
bool offsetTableFits(const Archive& archive, const BlockEntry& block, const std::string& label,
                     std::uint64_t& tableBytes, std::string& error) {
    tableBytes = offsetTableBytes(sectorCount(block.fileSize, archive.sectorSize), block.flags);
    if (tableBytes > block.compressedSize) {
        return fail(error, label + ": an offset table of " + decimal(tableBytes) +
                               " bytes does not fit its " + decimal(block.compressedSize) +
                               " stored bytes");
    }
    return true;
}

namespace {
// Shared by the function that writes this text and the one that recognises it. Any change of
// wording has to be made here, and no other kind of error may contain the phrase.
constexpr const char* kReadFailure = ": cannot read the data at ";
}

std::string readFailureText(const std::string& label, std::uint64_t at) {
    return label + kReadFailure + decimal(at);
}

// Searches the whole text, so a read failure is still recognised after a caller has put words
// around it.
bool isReadFailure(const std::string& error) {
    return error.find(kReadFailure) != std::string::npos;
}

std::int64_t findArchiveHeader(const Bytes& file) {
    return findHeaderAmong(file.data(), file.size(), 0);
}

bool openArchiveOver(ArchiveSource source, Archive& archive) {
    // Clears what an earlier archive left behind. After a failure the archive still holds the new
    // source, so a caller that wants it empty has to reset it, as openArchiveFile does.
    archive = Archive{};
    archive.source = std::move(source);
    unsigned char headerBytes[archive::HEADER_SIZE];
    // An open handle means that the archive is read from the file; otherwise its bytes are those
    // held in memory.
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
    // The header comes first because the positions and sizes of both tables are taken from it.
    archive.header = archive::decodeHeader(headerBytes);
    readTables(archive);
    return true;
}

// Builds an archive from tables the caller already has decoded, without searching or reading the
// source. The tables are copied and marked complete, so they must be whole: findFileSlot finds
// nothing where the number of hash entries differs from the header's count.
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

// Goes through four stages, each with its own error code: opening the file, the caller's check,
// the search for the header, and the test for tables cut short. The caller's check sees the source
// before anything is parsed from it.
Status openArchiveFile(const char* path, Archive& archive, const ArchiveOpening& opening) {
    ArchiveSource source;
    std::string error;
    if (!openSourceFile(path, opening.access, opening.waitMs, source, error)) {
        return Status(codeOfOpenProblem(platform::lastOpenProblem()), std::move(error));
    }
    if (opening.check && !opening.check(source, error)) {
        return Status(ErrorCode::Refused, std::move(error));
    }
    if (!openArchiveOver(std::move(source), archive)) {
        archive = Archive{};
        return Status(ErrorCode::NotAnArchive,
                      std::string("no archive header on a 256-byte boundary in ") + path);
    }
    // Under any other setting the archive opens with the entries that are there, and its two
    // completeness flags tell the caller what is lacking.
    if (opening.cutShort == CutShortTables::Refused) {
        std::string text = cutShortText(path, archive);
        if (!text.empty()) {
            archive = Archive{};
            return Status(ErrorCode::CutShort, std::move(text));
        }
    }
    return {};
}

// Empty when both tables are complete. Otherwise it names the furthest end among the incomplete
// ones: with the archive at 512 and a hash table of 16 entries at 32, that is 512 + 32 + 256 =
// 800, reported as past the end of a 700-byte file.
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

// Works on a copy, so the caller's name keeps its case.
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

// The key comes from the last component of the upper-cased name, so names that differ only in case
// or in folder give the same key for a block. The position and size are handed over for blocks
// whose key is adjusted by them. An index past the block table gives 0.
std::uint32_t entryKeyOf(const Archive& archive, std::uint32_t blockIndex,
                         const std::string& name) {
    if (blockIndex >= archive.blockTable.size()) return 0;
    const BlockEntry& block = archive.blockTable[blockIndex];
    const std::string stored = storedName(name.c_str());
    return blockKeyOf(fileNamePart(stored.c_str()), block.flags,
                      archive.archiveStart + block.filePos, block.fileSize);
}

std::string notInArchiveText(const char* name, std::uint32_t locale) {
    std::string text = storedName(name) + " is not in the archive";
    if (locale != 0) text += " in locale " + hex(locale);
    return text;
}

// Returns an empty text for a sound table, else the first fault found. Once it has passed, the
// entries rise from the table's own size to the compressed size, so the range between two
// neighbours lies within the block's stored bytes.
std::string checkOffsetTable(const std::vector<std::uint32_t>& table, std::uint64_t fileSize,
                             std::uint64_t sectorSize, std::uint32_t compressedSize,
                             std::uint32_t flags) {
    const std::uint64_t tableBytes = static_cast<std::uint64_t>(table.size()) * 4;
    // The first sector starts right behind the table, so entry 0 must equal the table's size: 16
    // for four entries.
    if (table.empty() || table[0] != tableBytes) {
        return "offset table entry 0 is " + decimal(table.empty() ? 0 : table[0]) +
               ", not the table's size " + decimal(tableBytes);
    }
    // The entries that bound sectors; a checksum table lies between the last two, any length.
    const std::size_t sectorBounds =
        (flags & BLOCK_SECTOR_CHECKSUMS) != 0 ? table.size() - 1 : table.size();
    if (sectorBounds == 0) return "an offset table of one entry has no room for a checksum table";
    for (std::size_t k = 0; k + 1 < table.size(); ++k) {
        if (table[k + 1] < table[k]) {
            return "offset table entry " + decimal(k + 1) + " (" + decimal(table[k + 1]) +
                   ") is below entry " + decimal(k) + " (" + decimal(table[k]) + ")";
        }
        // The pair around the checksum table must be in order too, but it has no sector length to
        // be held against.
        if (k + 1 >= sectorBounds) continue;
        // The last sector holds only the remainder: 10000 - 2 * 4096 = 1808 bytes in that example.
        // This needs a table made for this file size, with one bound more than there are sectors.
        const std::uint64_t length = k + 2 < sectorBounds ? sectorSize : fileSize - k * sectorSize;
        // Cannot wrap, since the order of the two entries was checked just above.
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

// The checks build on each other: the index before the entry is used, the sector size before
// sectors are counted, the data's range before the table's size is held against it. On failure
// `stored` is left empty.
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
    if (!offsetTableFits(archive, block, label, tableBytes, error)) return false;
    // By now the size is known to be no more than the block's stored bytes, which lie within the
    // file. A damaged file size therefore cannot ask for an enormous buffer.
    stored.resize(tableBytes);
    if (!readAt(archive.source, start, stored.data(), static_cast<std::uint32_t>(tableBytes))) {
        stored.clear();
        return fail(error, readFailureText(label, start));
    }
    return true;
}

// Does not check the block index; the caller must have done so, as readStoredOffsetTable does.
// `stored` is passed on as writable, so its bytes should not be relied on afterwards.
bool decodeOffsetTable(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                       unsigned char* stored, std::uint32_t storedBytes,
                       std::vector<std::uint32_t>& table, std::string& error) {
    const BlockEntry& block = archive.blockTable[blockIndex];
    decodeOffsetTableWords(stored, storedBytes, (block.flags & BLOCK_ENCRYPTED) != 0, key, table);
    const std::string fault = checkOffsetTable(table, block.fileSize, archive.sectorSize,
                                               block.compressedSize, block.flags);
    if (!fault.empty()) {
        // Entries that failed the check are dropped, so that a caller cannot go on to use them as
        // positions.
        table.clear();
        return fail(error, blockLabel(blockIndex) + ": " + fault);
    }
    return true;
}

// Reads and decodes in one call. The two steps also stand alone, for a caller that has the stored
// bytes already or gets the key only later.
bool readOffsetTable(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                     std::vector<std::uint32_t>& table, std::string& error) {
    table.clear();
    Bytes stored;
    if (!readStoredOffsetTable(archive, blockIndex, stored, error)) return false;
    return decodeOffsetTable(archive, blockIndex, key, stored.data(),
                             static_cast<std::uint32_t>(stored.size()), table, error);
}

}  // namespace quentar::archive
