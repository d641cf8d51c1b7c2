#include "archive/update/update.h"

#include <cstdlib>
#include <cstring>

#include "archive/update/file_data.h"
#include "archive/format/hash_table.h"
#include "archive/format/header_checks.h"
#include "archive/format/header_search.h"
#include "archive/update/positioned_io.h"
#include "archive/update/safety_copy.h"
#include "archive/update/sector_pipeline.h"
#include "archive/update/update_events.h"
#include "cipher/block_cipher.h"
#include "platform/interrupts.h"

namespace quentar::archive {
namespace {

unsigned char* allocate(std::uint64_t bytes) {
    return static_cast<unsigned char*>(std::malloc(bytes == 0 ? 1 : static_cast<std::size_t>(bytes)));
}

std::uint32_t entriesOf(std::uint32_t bytes) { return bytes / TABLE_ENTRY_SIZE; }

bool sameBytesAt(platform::FileHandle handle, std::uint32_t position, const unsigned char* expected,
                 std::uint32_t count) {
    if (platform::setPosition(handle, position, platform::SeekOrigin::Begin) != position) {
        return false;
    }
    unsigned char buffer[64 * 1024];
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t step = count - done < sizeof buffer
                                       ? count - done
                                       : static_cast<std::uint32_t>(sizeof buffer);
        if (platform::readBytes(handle, buffer, step) != step ||
            std::memcmp(buffer, expected + done, step) != 0) {
            return false;
        }
        done += step;
    }
    return true;
}

// Through the write handle: the archive still holds the header and tables read before, at
// the same length. Nothing held the archive between the two opens.
bool archiveUnchanged(const ArchiveUpdate& update) {
    const ArchiveHeader original = decodeHeader(update.storedHeader);
    return platform::fileSize(update.writeHandle) == update.archiveFileLength &&
           sameBytesAt(update.writeHandle, update.archiveStart, update.storedHeader, HEADER_SIZE) &&
           sameBytesAt(update.writeHandle, update.archiveStart + original.hashTablePos,
                       update.storedHashTable, update.hashBytes) &&
           sameBytesAt(update.writeHandle, update.archiveStart + original.blockTablePos,
                       update.storedBlockTable, update.blockBytes);
}

// The counts of a shortfall that follow from the decrypted hash table and the size of the
// block table: slots used and free, block entries and the ones reached.
CapacityShortfall shortfallOf(const unsigned char* hashTable, std::uint32_t hashBytes,
                              std::uint32_t blockBytes) {
    CapacityShortfall shortfall;
    shortfall.hashEntries = entriesOf(hashBytes);
    shortfall.blockEntries = entriesOf(blockBytes);
    unsigned char* reached = allocate(shortfall.blockEntries);
    if (reached != nullptr) std::memset(reached, 0, shortfall.blockEntries);
    for (std::uint32_t slot = 0; slot < shortfall.hashEntries; ++slot) {
        const std::uint32_t index = loadHashEntry(hashTable, slot).blockIndex;
        if (index == HASH_ENTRY_EMPTY || index == HASH_ENTRY_DELETED) {
            ++shortfall.freeSlots;
            continue;
        }
        ++shortfall.usedSlots;
        if (reached != nullptr && index < shortfall.blockEntries && reached[index] == 0) {
            reached[index] = 1;
            ++shortfall.reachedBlocks;
        }
    }
    // Without the memory to tell them apart, every block counts as reached.
    if (reached == nullptr) shortfall.reachedBlocks = shortfall.blockEntries;
    std::free(reached);
    return shortfall;
}

UpdateStatus reportShortfall(ArchiveUpdate& update, const CapacityShortfall& shortfall) {
    update.shortfall = shortfall;
    return reportFailure(update, UpdateStatus::OutOfHashSpace, update.archivePath);
}

// Names of the batch that take a slot of their own: neither in the archive already (in their
// locale) nor the same as an earlier file of the batch.
std::uint32_t newNames(const ArchiveUpdate& update, const unsigned char* originalHashTable,
                       const FileToAdd* files, std::uint32_t count) {
    std::uint32_t fresh = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        bool known = findHashEntry(files[i].name, files[i].locale, originalHashTable,
                                   update.hashBytes) >= 0;
        for (std::uint32_t j = 0; j < i && !known; ++j) {
            known = files[j].locale == files[i].locale && std::strcmp(files[j].name, files[i].name) == 0;
        }
        if (!known) ++fresh;
    }
    return fresh;
}

// Each file's entry, in order, exactly as one addition per file would place it: the name's
// existing entry released, the first free slot of its chain taken and pointed at the block
// appended for it, so that a later file of the same name replaces it in turn.
UpdateStatus placeFiles(ArchiveUpdate& update, FileToAdd* files, std::uint32_t count) {
    const std::uint32_t hashEntries = entriesOf(update.hashBytes);
    const std::uint32_t oldBlocks = entriesOf(update.blockBytes);
    // Each addition needs a block table smaller than the hash table before it.
    const bool blocksFit = std::uint64_t{oldBlocks} + count <= hashEntries;
    bool placed = blocksFit;
    for (std::uint32_t i = 0; i < count && placed; ++i) {
        FileToAdd& file = files[i];
        const std::int32_t existing =
            findHashEntry(file.name, file.locale, update.hashTable, update.hashBytes);
        if (existing >= 0) releaseHashEntry(update.hashTable, existing);
        file.slot = findFreeHashSlot(file.name, file.locale, update.hashTable, update.hashBytes,
                                     &file.hashA, &file.hashB);
        placed = file.slot >= 0;
        if (placed) {
            storeHashEntry(update.hashTable, static_cast<std::uint32_t>(file.slot),
                           HashEntry{file.hashA, file.hashB, file.locale, oldBlocks + i});
        }
    }
    if (placed) return UpdateStatus::Ok;

    // The counts come from the table as it was before any placement, decrypted again from
    // what was read.
    unsigned char* original = allocate(update.hashBytes);
    if (original == nullptr) return UpdateStatus::OutOfMemory;
    std::memcpy(original, update.storedHashTable, update.hashBytes);
    cipher::decryptBlock(cipher::HASH_TABLE_NAME, original, update.hashBytes, 0);
    CapacityShortfall shortfall = shortfallOf(original, update.hashBytes, update.blockBytes);
    shortfall.blockTableFull = !blocksFit;
    shortfall.neededSlots = newNames(update, original, files, count);
    shortfall.neededBlocks = count;
    std::free(original);
    return reportShortfall(update, shortfall);
}

// The largest end the new archive can reach: every file's offset table and every sector
// stored as read, then both tables with the new block entries.
std::uint64_t worstEndOf(const ArchiveUpdate& update, const FileToAdd* files, std::uint32_t count) {
    std::uint64_t end = update.dataStart;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (files[i].prestored) {
            end += files[i].storedLength;
            continue;
        }
        if (hasOffsetTable(decodeMode(files[i].mode))) {
            end += (std::uint64_t{sectorCount(files[i].size, update.sectorSize)} + 1) * 4;
        }
        end += files[i].size;
    }
    return end + update.hashBytes + update.blockBytes + std::uint64_t{count} * TABLE_ENTRY_SIZE;
}

// Threads worth starting: none beyond the sectors of the largest file that is not stored as
// read.
std::uint32_t usefulThreads(const ArchiveUpdate& update, const FileToAdd* files) {
    std::uint32_t sectors = 0;
    for (std::uint32_t i = 0; i < update.fileCount; ++i) {
        if (files[i].prestored || storedAsRead(decodeMode(files[i].mode))) continue;
        const std::uint32_t own = sectorCount(files[i].size, update.sectorSize);
        if (own > sectors) sectors = own;
    }
    const std::uint32_t threads = update.threads == 0 ? 1 : update.threads;
    return sectors < threads ? (sectors == 0 ? 1 : sectors) : threads;
}

bool compressesAny(const ArchiveUpdate& update, const FileToAdd* files) {
    for (std::uint32_t i = 0; i < update.fileCount; ++i) {
        if (!files[i].prestored && decodeMode(files[i].mode).compression != SectorCompression::None) {
            return true;
        }
    }
    return false;
}

// Fills the block entries, encrypts both tables and encodes the header of the new archive.
void completeTables(ArchiveUpdate& update, const FileToAdd* files, unsigned char* headerBytes) {
    const std::uint32_t oldBlocks = entriesOf(update.blockBytes);
    std::uint32_t hashTablePos = update.dataStart - update.archiveStart;
    for (std::uint32_t i = 0; i < update.fileCount; ++i) {
        const FileToAdd& file = files[i];
        hashTablePos = fillTableEntries(update.hashTable, update.blockTable, file.slot, file.hashA,
                                        file.hashB, file.locale, oldBlocks + i, file.compressedSize,
                                        file.size,
                                        file.prestored ? file.storedFlags : decodeMode(file.mode).blockFlags,
                                        file.dataStart - update.archiveStart);
    }
    const std::uint32_t newBlockBytes = update.blockBytes + update.fileCount * TABLE_ENTRY_SIZE;
    cipher::encryptBlock(cipher::HASH_TABLE_NAME, update.hashTable, update.hashBytes, 0);
    cipher::encryptBlock(cipher::BLOCK_TABLE_NAME, update.blockTable, newBlockBytes, 0);

    ArchiveHeader& header = update.header;
    header.hashTablePos = hashTablePos;
    header.blockTablePos = hashTablePos + update.hashBytes;
    header.archiveSize = hashTablePos + update.hashBytes + newBlockBytes;
    header.hashTableEntries = entriesOf(update.hashBytes);
    header.blockTableEntries = entriesOf(newBlockBytes);
    encodeHeader(header, headerBytes);
}

// The new tables behind the data, made durable, then the header that names them: until that
// header is in place the archive reads as it was. `headerWritten` tells a failure of the
// header's own write or flush.
UpdateStatus writeTablesAndHeader(ArchiveUpdate& update, const unsigned char* headerBytes,
                                  bool* headerWritten) {
    const std::uint32_t newBlockBytes = update.blockBytes + update.fileCount * TABLE_ENTRY_SIZE;
    if (!writeAt(update.writeHandle, update.archiveStart + update.header.hashTablePos,
                 update.hashTable, update.hashBytes)) {
        return reportFailure(update, UpdateStatus::HashTableWriteFailed, update.archivePath);
    }
    if (platform::writeBytes(update.writeHandle, update.blockTable, newBlockBytes) != newBlockBytes) {
        return reportFailure(update, UpdateStatus::BlockTableWriteFailed, update.archivePath);
    }
    if (!makeDurable(update)) return reportFailure(update, UpdateStatus::WriteFailed, update.archivePath);
    if (platform::interruptRequested()) return UpdateStatus::Interrupted;
    *headerWritten = true;
    if (!writeAt(update.writeHandle, update.archiveStart, headerBytes, HEADER_SIZE) ||
        !makeDurable(update)) {
        return reportFailure(update, UpdateStatus::HeaderWriteFailed, update.archivePath);
    }
    return UpdateStatus::Ok;
}

}  // namespace

UpdateStatus readArchive(ArchiveUpdate& update) {
    update.readHandle = update.waitMilliseconds == 0
                            ? platform::openForReading(update.archiveOpenPath)
                            : platform::openForReadingWaiting(update.archiveOpenPath,
                                                              update.waitMilliseconds);
    if (!platform::isOpen(update.readHandle)) {
        update.openProblem = platform::lastOpenProblem();
        return reportFailure(update, UpdateStatus::CannotOpenArchive, update.archivePath);
    }
    update.archiveFileLength = platform::fileSize(update.readHandle);
    if (!findArchiveHeader(update.readHandle, &update.archiveStart, update.storedHeader)) {
        return platform::interruptRequested() ? UpdateStatus::Interrupted : UpdateStatus::NoHeader;
    }
    update.header = decodeHeader(update.storedHeader);
    TableSizes sizes{};
    const HeaderVerdict verdict =
        validateHeader(update.header, update.archiveStart, update.archiveFileLength, &sizes);
    if (verdict == HeaderVerdict::Invalid) {
        return reportFailure(update, UpdateStatus::InvalidArchive, update.archivePath);
    }
    update.sectorSize = sizes.sectorSize;
    update.hashBytes = sizes.hashBytes;
    update.blockBytes = sizes.blockBytes;

    update.hashTable = allocate(update.hashBytes);
    update.storedHashTable = allocate(update.hashBytes);
    update.blockTable = allocate(update.blockBytes);
    update.storedBlockTable = allocate(update.blockBytes);
    if (!update.hashTable || !update.storedHashTable || !update.blockTable ||
        !update.storedBlockTable) {
        return UpdateStatus::OutOfMemory;
    }
    const bool tablesRead =
        readAt(update.readHandle, update.archiveStart + update.header.hashTablePos,
               update.storedHashTable, update.hashBytes) &&
        readAt(update.readHandle, update.archiveStart + update.header.blockTablePos,
               update.storedBlockTable, update.blockBytes);
    if (tablesRead) {
        std::memcpy(update.hashTable, update.storedHashTable, update.hashBytes);
        std::memcpy(update.blockTable, update.storedBlockTable, update.blockBytes);
        cipher::decryptBlock(cipher::HASH_TABLE_NAME, update.hashTable, update.hashBytes, 0);
        cipher::decryptBlock(cipher::BLOCK_TABLE_NAME, update.blockTable, update.blockBytes, 0);
    }
    // A block table as large as the hash table leaves no room for any addition; the tables are
    // read only to tell how full they are.
    if (verdict == HeaderVerdict::OutOfHashSpace) {
        CapacityShortfall shortfall;
        if (tablesRead) {
            shortfall = shortfallOf(update.hashTable, update.hashBytes, update.blockBytes);
        } else {
            shortfall.hashEntries = entriesOf(update.hashBytes);
            shortfall.blockEntries = shortfall.reachedBlocks = entriesOf(update.blockBytes);
        }
        shortfall.blockTableFull = true;
        shortfall.neededSlots = shortfall.neededBlocks = 1;
        return reportShortfall(update, shortfall);
    }
    // Tables that read back short are no archive the writer can update.
    if (!tablesRead) return reportFailure(update, UpdateStatus::InvalidArchive, update.archivePath);
    // A stop request during the search or the reads ends the run before anything is written.
    if (platform::interruptRequested()) return UpdateStatus::Interrupted;
    return UpdateStatus::Ok;
}

UpdateStatus prepareUpdate(ArchiveUpdate& update, FileToAdd* files, std::uint32_t count) {
    if (platform::isOpen(update.readHandle)) platform::closeFile(update.readHandle);
    update.readHandle = platform::kClosedFile;
    update.fileCount = count;

    // Room for the new block entries behind the old ones.
    auto* grown = static_cast<unsigned char*>(
        std::realloc(update.blockTable, std::uint64_t{update.blockBytes} + count * TABLE_ENTRY_SIZE));
    if (grown == nullptr) return UpdateStatus::OutOfMemory;
    update.blockTable = grown;
    const UpdateStatus placed = placeFiles(update, files, count);
    if (placed != UpdateStatus::Ok) return placed;

    update.dataStart = update.archiveStart + update.header.hashTablePos;
    update.worstEnd = worstEndOf(update, files, count);
    // Positions are 32 bits wide: an archive that would end beyond them cannot be written, nor
    // one whose safety copy of the old tables would lie beyond them.
    if (update.worstEnd > UINT32_MAX) {
        return reportFailure(update, UpdateStatus::TooLarge, update.archivePath);
    }
    if (safetyCopyEnd(update) > UINT32_MAX) {
        return reportFailure(update, UpdateStatus::SafetyCopyTooLarge, update.archivePath);
    }

    update.writeHandle = update.waitMilliseconds == 0
                             ? platform::openForWriting(update.archiveOpenPath)
                             : platform::openForWritingWaiting(update.archiveOpenPath,
                                                               update.waitMilliseconds);
    if (!platform::isOpen(update.writeHandle)) {
        update.openProblem = platform::lastOpenProblem();
        return reportFailure(update, UpdateStatus::CannotOpenForWrite, update.archivePath);
    }
    if (!archiveUnchanged(update)) {
        return reportFailure(update, UpdateStatus::ArchiveChanged, update.archivePath);
    }
    // Every file opens again as the file whose size was taken. A single file stays open for
    // its data; the files of a batch are opened again one at a time as they are written.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (files[i].content != nullptr) continue;
        const UpdateStatus reopened = reopenFileToAdd(update, files[i]);
        if (reopened != UpdateStatus::Ok) return reopened;
        if (count > 1) {
            platform::closeFile(update.readHandle);
            update.readHandle = platform::kClosedFile;
        }
    }
    if (platform::interruptRequested()) return UpdateStatus::Interrupted;
    return UpdateStatus::Ok;
}

UpdateStatus writeUpdate(ArchiveUpdate& update, FileToAdd* files) {
    if (update.events != nullptr && update.events->beforeFirstWrite != nullptr) {
        update.events->beforeFirstWrite(update.events->context);
    }
    if (platform::interruptRequested()) return UpdateStatus::Interrupted;
    // From the first write on, every failure puts the archive back as it was.
    const UpdateStatus protectedStatus = protectOriginal(update);
    if (protectedStatus != UpdateStatus::Ok) return reportFailure(update, protectedStatus, update.archivePath);

    SectorPipeline pipeline;
    std::uint32_t position = update.dataStart;
    UpdateStatus status =
        pipeline.start(usefulThreads(update, files), compressesAny(update, files))
            ? UpdateStatus::Ok
            : UpdateStatus::OutOfMemory;
    for (std::uint32_t i = 0; i < update.fileCount && status == UpdateStatus::Ok; ++i) {
        status = writeFileData(update, files[i], position, pipeline);
        if (status != UpdateStatus::Ok) break;
        position += files[i].compressedSize;
        if (update.events != nullptr && update.events->fileWritten != nullptr) {
            update.events->fileWritten(update.events->context, files[i]);
        }
    }
    bool headerWritten = false;
    if (status == UpdateStatus::Ok) {
        unsigned char headerBytes[HEADER_SIZE];
        completeTables(update, files, headerBytes);
        status = writeTablesAndHeader(update, headerBytes, &headerWritten);
    }
    if (status != UpdateStatus::Ok) {
        restoreOriginal(update, headerWritten);
        return status;
    }
    // The new archive is complete; cutting off the safety copy only gives the space back.
    const std::uint64_t newEnd = std::uint64_t{update.archiveStart} + update.header.archiveSize;
    const std::uint64_t end = newEnd > update.archiveFileLength ? newEnd : update.archiveFileLength;
    platform::truncateFile(update.writeHandle, static_cast<std::uint32_t>(end));
    return UpdateStatus::Ok;
}

std::uint32_t hashEntriesThatFit(const CapacityShortfall& shortfall) {
    // A hash table takes a block table only when that is smaller than itself.
    const std::uint64_t blocks = std::uint64_t{shortfall.reachedBlocks} + shortfall.neededBlocks;
    const std::uint64_t slots = std::uint64_t{shortfall.usedSlots} + shortfall.neededSlots;
    std::uint64_t entries = 1;
    while (entries <= blocks || entries < slots) entries <<= 1;
    return entries > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(entries);
}

void releaseUpdate(ArchiveUpdate& update) {
    if (platform::isOpen(update.writeHandle)) platform::closeFile(update.writeHandle);
    if (platform::isOpen(update.readHandle)) platform::closeFile(update.readHandle);
    update.writeHandle = platform::kClosedFile;
    update.readHandle = platform::kClosedFile;
    std::free(update.hashTable);
    std::free(update.blockTable);
    std::free(update.storedHashTable);
    std::free(update.storedBlockTable);
    update.hashTable = update.blockTable = update.storedHashTable = update.storedBlockTable = nullptr;
}

}  // namespace quentar::archive
