#include "archive/update/update.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "archive/format/hash_table.h"
#include "archive/format/header_checks.h"
#include "archive/format/header_search.h"
#include "archive/format/table_codec.h"
#include "archive/update/file_data.h"
#include "archive/update/positioned_io.h"
#include "archive/update/safety_copy.h"
#include "archive/update/sector_pipeline.h"
#include "archive/update/update_events.h"
#include "cipher/block_cipher.h"
#include "platform/interrupts.h"
#include "platform/table_memory.h"

namespace quentar::archive {
namespace {

void* allocate(std::uint64_t bytes) {
    return std::malloc(bytes == 0 ? 1 : static_cast<std::size_t>(bytes));
}

unsigned char* allocateBytes(std::uint64_t bytes) {
    return static_cast<unsigned char*>(allocate(bytes));
}

std::uint32_t entriesOf(std::uint32_t bytes) {
    return bytes / TABLE_ENTRY_SIZE;
}

bool sameBytesAt(platform::FileHandle handle, std::uint32_t position, const unsigned char* expected,
                 std::uint32_t count) {
    if (platform::setPosition(handle, position, platform::SeekOrigin::Begin) != position) {
        return false;
    }
    unsigned char buffer[64 * 1024];
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t step =
            count - done < sizeof buffer ? count - done : static_cast<std::uint32_t>(sizeof buffer);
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
    const ArchiveHeader original = decodeHeader(update.archive.headerAsRead);
    return platform::fileSize(update.archive.writeHandle) == update.archive.fileLength &&
           sameBytesAt(update.archive.writeHandle, update.archive.archiveStart,
                       update.archive.headerAsRead, HEADER_SIZE) &&
           sameBytesAt(update.archive.writeHandle,
                       update.archive.archiveStart + original.hashTablePos,
                       update.archive.hashTableAsRead, update.archive.hashBytes) &&
           sameBytesAt(update.archive.writeHandle,
                       update.archive.archiveStart + original.blockTablePos,
                       update.archive.blockTableAsRead, update.archive.blockBytes);
}

// The counts of a shortfall that follow from a decoded hash table and the size of the block
// table: slots used and free, block entries and the ones reached.
CapacityShortfall shortfallOf(const HashEntry* hashTable, std::uint32_t hashEntries,
                              std::uint32_t blockEntries) {
    CapacityShortfall shortfall;
    shortfall.hashEntries = hashEntries;
    shortfall.blockEntries = blockEntries;
    unsigned char* reached = allocateBytes(blockEntries);
    if (reached != nullptr) std::memset(reached, 0, blockEntries);
    for (std::uint32_t slot = 0; slot < hashEntries; ++slot) {
        const HashEntry& entry = hashTable[slot];
        if (!isUsedSlot(entry)) {
            ++shortfall.freeSlots;
            continue;
        }
        ++shortfall.usedSlots;
        if (reached != nullptr && entry.blockIndex < blockEntries &&
            reached[entry.blockIndex] == 0) {
            reached[entry.blockIndex] = 1;
            ++shortfall.reachedBlocks;
        }
    }
    // Without the memory to tell them apart, every block counts as reached.
    if (reached == nullptr) shortfall.reachedBlocks = blockEntries;
    std::free(reached);
    return shortfall;
}

UpdateStatus reportShortfall(ArchiveUpdate& update, const CapacityShortfall& shortfall) {
    update.details.shortfall = shortfall;
    return reportFailure(update, UpdateStatus::OutOfHashSpace, update.archivePath);
}

// Names of the batch that take a slot of their own: neither in the archive already (in their
// locale) nor the same as an earlier file of the batch.
// The names not in the archive are sorted, so that each is counted once: thousands of files
// cost no more than their sort.
std::uint32_t newNames(const HashEntry* originalTable, std::uint32_t hashEntries,
                       const FileSource* files, std::uint32_t count) {
    auto* unknown =
        static_cast<std::uint32_t*>(allocate(std::uint64_t{count} * sizeof(std::uint32_t)));
    if (unknown == nullptr) return count;
    std::uint32_t unknownCount = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (findHashEntry(files[i].name, files[i].locale, originalTable, hashEntries) < 0) {
            unknown[unknownCount++] = i;
        }
    }
    const auto before = [files](std::uint32_t a, std::uint32_t b) {
        if (files[a].locale != files[b].locale) return files[a].locale < files[b].locale;
        return std::strcmp(files[a].name, files[b].name) < 0;
    };
    std::sort(unknown, unknown + unknownCount, before);
    std::uint32_t fresh = 0;
    for (std::uint32_t i = 0; i < unknownCount; ++i) {
        if (i == 0 || before(unknown[i - 1], unknown[i])) ++fresh;
    }
    std::free(unknown);
    return fresh;
}

// Each file's entry, in order, exactly as one addition per file would place it (placeAddition,
// pointed at the block appended for it), so that a later file of the same name replaces it in
// turn.
UpdateStatus placeFiles(ArchiveUpdate& update) {
    const std::uint32_t hashEntries = entriesOf(update.archive.hashBytes);
    const std::uint32_t oldBlocks = entriesOf(update.archive.blockBytes);
    const std::uint32_t count = update.fileCount;
    // Each addition needs a block table smaller than the hash table before it.
    const bool blocksFit = std::uint64_t{oldBlocks} + count <= hashEntries;
    bool placed = blocksFit;
    for (std::uint32_t i = 0; i < count && placed; ++i) {
        const FileSource& file = update.files[i];
        AddedFile& added = update.added[i];
        added.slot = placeAddition(file.name, file.locale, oldBlocks + i, update.archive.hashTable,
                                   hashEntries, &added.hashA, &added.hashB);
        placed = added.slot >= 0;
    }
    if (placed) return UpdateStatus::Ok;

    // The counts come from the table as it was before any placement, decoded again from what
    // was read.
    auto* original = static_cast<HashEntry*>(allocate(update.archive.hashBytes));
    if (original == nullptr) return UpdateStatus::OutOfMemory;
    decodeHashTable(update.archive.hashTableAsRead, hashEntries, original);
    CapacityShortfall shortfall = shortfallOf(original, hashEntries, oldBlocks);
    shortfall.blockTableFull = !blocksFit;
    shortfall.neededSlots = newNames(original, hashEntries, update.files, count);
    shortfall.neededBlocks = count;
    std::free(original);
    return reportShortfall(update, shortfall);
}

// The largest end the new archive can reach: every file at its worst stored length, then both
// tables with the new block entries.
std::uint64_t worstEndOf(const ArchiveUpdate& update) {
    std::uint64_t end = update.dataStart;
    for (std::uint32_t i = 0; i < update.fileCount; ++i) {
        end += worstStoredLength(update.files[i], update.archive.sectorSize);
    }
    return end + update.archive.hashBytes + update.archive.blockBytes +
           std::uint64_t{update.fileCount} * TABLE_ENTRY_SIZE;
}

// Opens the single file to add into the update's file handle and checks that it is the file whose
// size was taken, of the same size and unchanged.
UpdateStatus reopenFileToAdd(ArchiveUpdate& update, const FileSource& file) {
    update.fileHandle = platform::openForReading(file.openPath);
    if (!platform::isOpen(update.fileHandle)) {
        update.details.openProblem = platform::lastOpenProblem();
        return reportFailure(update, UpdateStatus::CannotReopenFile, file.name);
    }
    // The file whose size was taken, not another one put in its place since.
    platform::FileStamp now{};
    if (!platform::fileStamp(update.fileHandle, &now) ||
        !platform::sameFileUnchanged(now, file.stamp)) {
        return reportFailure(update, UpdateStatus::ReadFailed, file.name);
    }
    return UpdateStatus::Ok;
}

bool storesSectors(const FileSource& file) {
    return file.maker == nullptr;
}

// Threads worth having: none beyond the sectors of the files that are not stored as read (the
// sectors of several files are worked on at once). The pool starts them only as work waits.
std::uint32_t usefulThreads(const ArchiveUpdate& update) {
    std::uint64_t sectors = 0;
    for (std::uint32_t i = 0; i < update.fileCount; ++i) {
        const FileSource& file = update.files[i];
        if (!storesSectors(file) || storedAsRead(storageOf(file.mode, file.size))) continue;
        sectors += sectorCount(file.size, update.archive.sectorSize);
    }
    const std::uint32_t threads = update.threads == 0 ? 1 : update.threads;
    return sectors < threads ? (sectors == 0 ? 1 : static_cast<std::uint32_t>(sectors)) : threads;
}

bool compressesAny(const ArchiveUpdate& update) {
    for (std::uint32_t i = 0; i < update.fileCount; ++i) {
        const FileSource& file = update.files[i];
        if (storesSectors(file) &&
            storageOf(file.mode, file.size).compression != SectorCompression::None) {
            return true;
        }
    }
    return false;
}

// Fills the block entries and makes the header of the new archive.
void completeTables(ArchiveUpdate& update) {
    const std::uint32_t oldBlocks = entriesOf(update.archive.blockBytes);
    std::uint32_t hashTablePos = update.dataStart - update.archive.archiveStart;
    for (std::uint32_t i = 0; i < update.fileCount; ++i) {
        const FileSource& file = update.files[i];
        const AddedFile& added = update.added[i];
        const std::uint32_t flags = blockFlagsOf(file);
        hashTablePos = fillTableEntries(update.archive.hashTable, update.archive.blockTable,
                                        added.slot, added.hashA, added.hashB, file.locale,
                                        oldBlocks + i, added.compressedSize, file.size, flags,
                                        added.dataStart - update.archive.archiveStart);
    }
    update.archive.header =
        headerWithTablesAt(update.archive.header, hashTablePos, entriesOf(update.archive.hashBytes),
                           oldBlocks + update.fileCount);
}

// The new tables behind the data, made durable, then the header that names them: until that
// header is in place the archive reads as it was. `headerWritten` tells a failure of the
// header's own write or flush.
UpdateStatus writeTablesAndHeader(ArchiveUpdate& update, bool* headerWritten) {
    const std::uint32_t hashEntries = entriesOf(update.archive.hashBytes);
    const std::uint32_t blockEntries = update.archive.header.blockTableEntries;
    const std::uint32_t newBlockBytes = blockEntries * TABLE_ENTRY_SIZE;
    // The tables as read are in the safety copy, durable: their memory takes the new ones.
    auto* grown = static_cast<unsigned char*>(
        std::realloc(update.archive.blockTableAsRead, newBlockBytes == 0 ? 1 : newBlockBytes));
    if (grown == nullptr) return UpdateStatus::OutOfMemory;
    update.archive.blockTableAsRead = grown;
    encodeHashTable(update.archive.hashTable, hashEntries, update.archive.hashTableAsRead);
    encodeBlockTable(update.archive.blockTable, blockEntries, update.archive.blockTableAsRead);
    const bool hashWritten =
        writeAt(update.archive.writeHandle,
                update.archive.archiveStart + update.archive.header.hashTablePos,
                update.archive.hashTableAsRead, update.archive.hashBytes);
    const bool blockWritten = hashWritten && platform::writeBytes(update.archive.writeHandle,
                                                                  update.archive.blockTableAsRead,
                                                                  newBlockBytes) == newBlockBytes;
    if (!hashWritten) {
        return reportFailure(update, UpdateStatus::HashTableWriteFailed, update.archivePath);
    }
    if (!blockWritten) {
        return reportFailure(update, UpdateStatus::BlockTableWriteFailed, update.archivePath);
    }
    if (!makeDurable(update.archive.writeHandle))
        return reportFailure(update, UpdateStatus::WriteFailed, update.archivePath);
    if (platform::interruptRequested()) return UpdateStatus::Interrupted;
    *headerWritten = true;
    unsigned char headerBytes[HEADER_SIZE];
    encodeHeader(update.archive.header, headerBytes);
    if (!writeAt(update.archive.writeHandle, update.archive.archiveStart, headerBytes,
                 HEADER_SIZE) ||
        !makeDurable(update.archive.writeHandle)) {
        return reportFailure(update, UpdateStatus::HeaderWriteFailed, update.archivePath);
    }
    return UpdateStatus::Ok;
}

}  // namespace

std::uint64_t worstStoredLength(const FileSource& file, std::uint32_t sectorSize) {
    if (file.maker != nullptr) return file.maker->storedLength;
    std::uint64_t length = file.size;
    if (hasOffsetTable(storageOf(file.mode, file.size))) {
        length += offsetTableBytes(sectorCount(file.size, sectorSize));
    }
    return length;
}

std::uint32_t blockFlagsOf(const FileSource& file) {
    return file.maker != nullptr ? file.maker->blockFlags
                                 : storageOf(file.mode, file.size).blockFlags;
}

std::uint32_t newDataStart(const ArchiveUpdate& update) {
    const std::uint32_t hashTablePos = update.archive.header.hashTablePos;
    if (update.placement == DataPlacement::AtHashTable)
        return update.archive.archiveStart + hashTablePos;
    // Every block entry counts, also one that holds no file: its bytes stay where they are. The
    // block table follows the hash table (validateHeader), so the hash table begins the tables.
    const std::uint64_t end =
        blocksEnd(update.archive.blockTable, entriesOf(update.archive.blockBytes));
    return update.archive.archiveStart +
           (end < hashTablePos ? static_cast<std::uint32_t>(end) : hashTablePos);
}

UpdateStatus readArchive(ArchiveUpdate& update) {
    update.archive.readHandle = platform::openExisting(
        update.archiveOpenPath, platform::FileAccess::Shared, update.waitMilliseconds);
    if (!platform::isOpen(update.archive.readHandle)) {
        update.details.openProblem = platform::lastOpenProblem();
        return reportFailure(update, UpdateStatus::CannotOpenArchive, update.archivePath);
    }
    update.archive.fileLength = platform::fileSize(update.archive.readHandle);
    if (!findArchiveHeader(update.archive.readHandle, &update.archive.archiveStart,
                           update.archive.headerAsRead)) {
        return platform::interruptRequested() ? UpdateStatus::Interrupted : UpdateStatus::NoHeader;
    }
    update.archive.header = decodeHeader(update.archive.headerAsRead);
    TableSizes sizes{};
    const HeaderVerdict verdict = validateHeader(update.archive.header, update.archive.archiveStart,
                                                 update.archive.fileLength, &sizes);
    if (verdict == HeaderVerdict::Invalid) {
        return reportFailure(update, UpdateStatus::InvalidArchive, update.archivePath);
    }
    update.archive.sectorSize = sizes.sectorSize;
    update.archive.hashBytes = sizes.hashBytes;
    update.archive.blockBytes = sizes.blockBytes;
    const std::uint32_t hashEntries = entriesOf(update.archive.hashBytes);
    const std::uint32_t blockEntries = entriesOf(update.archive.blockBytes);

    // The hash table decoded and as stored share one area: two MiB at 65,536 entries.
    update.archive.hashMemoryBytes = std::size_t{update.archive.hashBytes} * 2;
    update.archive.hashMemory = platform::allocateTableMemory(update.archive.hashMemoryBytes);
    if (update.archive.hashMemory != nullptr) {
        update.archive.hashTable = static_cast<HashEntry*>(update.archive.hashMemory);
        update.archive.hashTableAsRead =
            static_cast<unsigned char*>(update.archive.hashMemory) + update.archive.hashBytes;
    }
    update.archive.blockTable = static_cast<BlockEntry*>(allocate(update.archive.blockBytes));
    update.archive.blockTableAsRead = allocateBytes(update.archive.blockBytes);
    if (!update.archive.hashTable || !update.archive.hashTableAsRead ||
        !update.archive.blockTable || !update.archive.blockTableAsRead) {
        return UpdateStatus::OutOfMemory;
    }
    const bool tablesRead =
        readAt(update.archive.readHandle,
               update.archive.archiveStart + update.archive.header.hashTablePos,
               update.archive.hashTableAsRead, update.archive.hashBytes) &&
        readAt(update.archive.readHandle,
               update.archive.archiveStart + update.archive.header.blockTablePos,
               update.archive.blockTableAsRead, update.archive.blockBytes);
    if (tablesRead) {
        decodeHashTable(update.archive.hashTableAsRead, hashEntries, update.archive.hashTable);
        decodeBlockTable(update.archive.blockTableAsRead, blockEntries, update.archive.blockTable);
    }
    // A block table as large as the hash table leaves no room for any addition; the tables are
    // read only to tell how full they are.
    if (verdict == HeaderVerdict::BlockTableFull) {
        CapacityShortfall shortfall;
        if (tablesRead) {
            shortfall = shortfallOf(update.archive.hashTable, hashEntries, blockEntries);
        } else {
            shortfall.hashEntries = hashEntries;
            shortfall.blockEntries = shortfall.reachedBlocks = blockEntries;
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

UpdateStatus prepareUpdate(ArchiveUpdate& update, const FileSource* files, std::uint32_t count) {
    if (platform::isOpen(update.archive.readHandle)) platform::closeFile(update.archive.readHandle);
    update.archive.readHandle = platform::kClosedFile;
    update.files = files;
    update.fileCount = count;

    // Room for the new block entries behind the old ones, and for what becomes of each file.
    auto* grown = static_cast<BlockEntry*>(
        std::realloc(update.archive.blockTable,
                     std::uint64_t{update.archive.blockBytes} + count * TABLE_ENTRY_SIZE));
    if (grown == nullptr) return UpdateStatus::OutOfMemory;
    update.archive.blockTable = grown;
    update.added = static_cast<AddedFile*>(allocate(std::uint64_t{count} * sizeof(AddedFile)));
    if (update.added == nullptr) return UpdateStatus::OutOfMemory;
    for (std::uint32_t i = 0; i < count; ++i) update.added[i] = AddedFile{};
    const UpdateStatus placed = placeFiles(update);
    if (placed != UpdateStatus::Ok) return placed;

    update.dataStart = newDataStart(update);
    update.worstEnd = worstEndOf(update);
    // Positions are 32 bits wide: an archive that would end beyond them cannot be written, nor
    // one whose safety copy of the old tables would lie beyond them.
    if (update.worstEnd > UINT32_MAX) {
        return reportFailure(update, UpdateStatus::TooLarge, update.archivePath);
    }
    if (safetyCopyEnd(update.archive, update.worstEnd) > UINT32_MAX) {
        return reportFailure(update, UpdateStatus::SafetyCopyTooLarge, update.archivePath);
    }

    update.archive.writeHandle = platform::openExisting(
        update.archiveOpenPath, platform::FileAccess::Exclusive, update.waitMilliseconds);
    if (!platform::isOpen(update.archive.writeHandle)) {
        update.details.openProblem = platform::lastOpenProblem();
        return reportFailure(update, UpdateStatus::CannotOpenForWrite, update.archivePath);
    }
    if (!archiveUnchanged(update)) {
        return reportFailure(update, UpdateStatus::ArchiveChanged, update.archivePath);
    }
    // The single file of an update opens again as the file whose size was taken, and stays
    // open for its data. The files of a batch are opened once more each, when their data are
    // read, and checked behind their last sector: opening thousands of files twice here would
    // cost as much as the update, for a failure that restores the archive all the same.
    if (count == 1 && files[0].content == nullptr && files[0].maker == nullptr) {
        const UpdateStatus reopened = reopenFileToAdd(update, files[0]);
        if (reopened != UpdateStatus::Ok) return reopened;
    }
    if (platform::interruptRequested()) return UpdateStatus::Interrupted;
    return UpdateStatus::Ok;
}

UpdateStatus writeUpdate(ArchiveUpdate& update) {
    if (update.events != nullptr && update.events->beforeFirstWrite != nullptr) {
        update.events->beforeFirstWrite(update.events->context);
    }
    if (platform::interruptRequested()) return UpdateStatus::Interrupted;
    // From the first write on, every failure puts the archive back as it was.
    const UpdateStatus protectedStatus = protectOriginal(update.archive, update.worstEnd);
    if (protectedStatus != UpdateStatus::Ok)
        return reportFailure(update, protectedStatus, update.archivePath);

    SectorPipeline pipeline;
    DataWriter writer;
    writer.destination = update.archive.writeHandle;
    writer.destinationPath = update.archivePath;
    writer.sectorSize = update.archive.sectorSize;
    writer.pipeline = &pipeline;
    writer.threads = update.threads;
    writer.events = update.events;
    writer.firstFileOpen = &update.fileHandle;
    writer.openProblem = &update.details.openProblem;
    UpdateStatus status =
        startSectorPipeline(pipeline, usefulThreads(update), compressesAny(update))
            ? writeFilesData(writer, update.files, update.added, update.fileCount, update.dataStart)
            : UpdateStatus::OutOfMemory;
    bool headerWritten = false;
    if (status == UpdateStatus::Ok) {
        completeTables(update);
        status = writeTablesAndHeader(update, &headerWritten);
    }
    if (status != UpdateStatus::Ok) {
        restoreOriginal(update.archive, update.worstEnd, headerWritten);
        return status;
    }
    // The new archive is complete; cutting off the safety copy only gives the space back, and a
    // cut that fails leaves bytes behind the archive that nothing names. Bytes that lay behind
    // the old archive stay where the new one does not cover them; the old archive's own bytes
    // behind the new end (the room an interrupted update left, when the data went behind the
    // blocks) go with the copy.
    const std::uint64_t newEnd =
        std::uint64_t{update.archive.archiveStart} + update.archive.header.archiveSize;
    const std::uint64_t oldEnd = std::uint64_t{update.archive.archiveStart} +
                                 decodeHeader(update.archive.headerAsRead).archiveSize;
    const std::uint64_t end =
        update.archive.fileLength > oldEnd && update.archive.fileLength > newEnd
            ? update.archive.fileLength
            : newEnd;
    (void)platform::truncateFile(update.archive.writeHandle, static_cast<std::uint32_t>(end));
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

ArchiveSnapshot::~ArchiveSnapshot() {
    releaseSnapshot(*this);
}

void releaseSnapshot(ArchiveSnapshot& archive) {
    if (platform::isOpen(archive.writeHandle)) platform::closeFile(archive.writeHandle);
    if (platform::isOpen(archive.readHandle)) platform::closeFile(archive.readHandle);
    archive.writeHandle = platform::kClosedFile;
    archive.readHandle = platform::kClosedFile;
    platform::releaseTableMemory(archive.hashMemory, archive.hashMemoryBytes);
    std::free(archive.blockTable);
    std::free(archive.blockTableAsRead);
    archive.hashMemory = nullptr;
    archive.hashMemoryBytes = 0;
    archive.hashTable = nullptr;
    archive.blockTable = nullptr;
    archive.hashTableAsRead = archive.blockTableAsRead = nullptr;
}

ArchiveUpdate::~ArchiveUpdate() {
    releaseUpdate(*this);
}

void releaseUpdate(ArchiveUpdate& update) {
    releaseSnapshot(update.archive);
    if (platform::isOpen(update.fileHandle)) platform::closeFile(update.fileHandle);
    update.fileHandle = platform::kClosedFile;
    std::free(update.added);
    update.added = nullptr;
}

}  // namespace quentar::archive
