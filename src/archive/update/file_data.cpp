#include "archive/update/file_data.h"

#include "archive/format/block_key.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "archive/format/archive_format.h"
#include "archive/update/positioned_io.h"
#include "archive/update/safety_copy.h"
#include "archive/update/sector_storage.h"
#include "archive/update/update_events.h"
#include "platform/interrupts.h"

namespace quentar::archive {
namespace {

// The file is read several sectors at a time: fewer system calls, the same bytes stored.
constexpr std::uint32_t kReadChunkBytes = 256 * 1024;
// With several threads a batch gives each of them this many sectors, within a byte bound.
constexpr std::uint32_t kSectorsPerThread = 16;
constexpr std::uint32_t kBatchBytesBound = 16 * 1024 * 1024;
// Sectors stored as read and not encrypted are copied file to file, in larger steps.
constexpr std::uint32_t kCopyChunkBytes = 8 * 1024 * 1024;
// Written data is handed to the disk every so often, so the flush before the header is short.
constexpr std::uint32_t kStartFlushBytes = 8 * 1024 * 1024;

// A malloc'ed block, freed when it goes out of scope.
struct Buffer {
    unsigned char* bytes = nullptr;
    explicit Buffer(std::uint64_t size)
        : bytes(static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : static_cast<std::size_t>(size)))) {}
    ~Buffer() { std::free(bytes); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
};

std::uint32_t smaller(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>(a < b ? a : b);
}

bool sameFile(const platform::FileStamp& a, const platform::FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedNanoseconds == b.modifiedNanoseconds;
}

// Whole sectors of the file in one read: how many sectors a batch holds.
std::uint32_t sectorsPerBatch(std::uint32_t sectorSize, std::uint32_t threads) {
    std::uint32_t count = sectorSize >= kReadChunkBytes ? 1 : kReadChunkBytes / sectorSize;
    if (threads > 1 && count < threads * kSectorsPerThread) {
        const std::uint32_t bound = sectorSize >= kBatchBytesBound ? 1 : kBatchBytesBound / sectorSize;
        count = smaller(std::uint64_t{threads} * kSectorsPerThread, bound);
    }
    return count;
}

std::uint32_t threadsOf(const SectorPipeline& pipeline) {
    return platform::highestJobThread(pipeline.pool) + 1;
}

struct FileLayout {
    StorageMode mode;
    std::uint32_t sectors;
    std::uint32_t offsetTableBytes;  // 0 when the mode does not compress
    std::uint32_t keyBase;           // of sector 0
};

// Sectors stored exactly as read: the file's bytes go to the archive unchanged.
UpdateStatus copySectors(ArchiveUpdate& update, const FileSource& file, const FileLayout& layout) {
    const std::uint32_t sectorSize = update.sectorSize;
    const std::uint32_t perChunk = sectorSize >= kCopyChunkBytes ? 1 : kCopyChunkBytes / sectorSize;
    for (std::uint32_t first = 0; first < layout.sectors; first += perChunk) {
        if (platform::interruptRequested()) return UpdateStatus::Interrupted;
        const std::uint32_t chunkStart = first * sectorSize;
        const std::uint32_t chunkBytes =
            smaller(std::uint64_t{perChunk} * sectorSize, file.size - chunkStart);
        const platform::CopyOutcome copy =
            platform::copyFileBytes(update.readHandle, update.writeHandle, chunkBytes);
        // The data must be durable before the header names it: let the disk work meanwhile.
        startMakingDurable(update);
        std::uint32_t whole = 0;
        for (std::uint32_t done = 0; done < chunkBytes; ++whole) {
            const std::uint32_t length = smaller(sectorSize, chunkBytes - done);
            if (copy.copied - done < length) break;
            done += length;
        }
        reportSectors(update, file, whole);
        if (copy.copied < chunkBytes) {
            return copy.sourceEnded ? reportFailure(update, UpdateStatus::ReadFailed, file.name)
                                    : reportFailure(update, UpdateStatus::WriteFailed, update.archivePath);
        }
    }
    return UpdateStatus::Ok;
}

// One batch of sectors with its buffers: read, then stored on the pipeline's threads.
struct BatchSlot {
    Buffer read;        // the sectors as read; stored sectors are packed here in the end
    Buffer compressed;  // a compressed form's room for each sector
    Buffer jobs;
    SectorBatch batch{};
    std::uint32_t first = 0;  // the batch's first sector
    bool submitted = false;
    BatchSlot(std::uint64_t readBytes, std::uint64_t compressedBytes, std::uint64_t jobBytes)
        : read(readBytes), compressed(compressedBytes), jobs(jobBytes) {}
    bool allocated() const { return read.bytes && compressed.bytes && jobs.bytes; }
};

// Batches read ahead of the one being written, when there are threads to work on them meanwhile:
// enough that the threads rarely wait while the writer writes one batch and reads the next
// (their work on a batch varies with its data), within a byte bound.
constexpr std::uint32_t kBatchesInFlight = 10;
constexpr std::uint32_t kFewestBatchesInFlight = 3;
constexpr std::uint32_t kReadAheadBytes = 8 * 1024 * 1024;

// Every batch handed to the threads is waited for before its buffers go, whatever way the
// writer leaves.
struct BatchesInFlight {
    SectorPipeline& pipeline;
    std::optional<BatchSlot>* slots;
    std::uint32_t count;
    ~BatchesInFlight() {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (slots[i]->submitted) waitForSectors(pipeline, slots[i]->batch);
        }
    }
};

// Sectors read a batch at a time, compressed (when the mode says so) and encrypted on the
// pipeline's threads while the batches before are written, and written in order; `written`
// grows by each stored length. A stored sector is never longer than the sector, so the batch's
// stored sectors are packed in place in the read buffer, behind each other, and written with
// one call.
UpdateStatus storeSectors(ArchiveUpdate& update, const FileSource& file, const FileLayout& layout,
                          SectorPipeline& pipeline, unsigned char* offsetTable,
                          std::uint32_t* written) {
    const std::uint32_t sectorSize = update.sectorSize;
    const bool compressing = hasOffsetTable(layout.mode);
    const std::uint32_t perBatch = sectorsPerBatch(sectorSize, threadsOf(pipeline));
    // No buffer needs more than the file: a huge sector size costs no memory of its own.
    const std::uint32_t batchBytes = smaller(std::uint64_t{perBatch} * sectorSize, file.size);
    const std::uint32_t sectorBytes = smaller(sectorSize, file.size);
    const std::uint64_t compressedBytes =
        compressing ? std::uint64_t{perBatch} * (sectorBytes + 1) : 0;
    const std::uint32_t batches = (layout.sectors + perBatch - 1) / perBatch;
    // More than one batch in flight only with threads to work on them meanwhile.
    std::uint32_t slotCount = 1;
    if (threadsOf(pipeline) > 1) {
        slotCount = kReadAheadBytes / (batchBytes == 0 ? 1 : batchBytes);
        slotCount = slotCount < kFewestBatchesInFlight ? kFewestBatchesInFlight : slotCount;
        slotCount = slotCount > kBatchesInFlight ? kBatchesInFlight : slotCount;
        slotCount = slotCount > batches ? batches : slotCount;
    }
    auto slotBytes = [&](std::uint32_t i, std::uint64_t bytes) { return i < slotCount ? bytes : 0; };
    std::optional<BatchSlot> slots[kBatchesInFlight];
    for (std::uint32_t i = 0; i < kBatchesInFlight; ++i) {
        slots[i].emplace(slotBytes(i, batchBytes), slotBytes(i, compressedBytes),
                         slotBytes(i, std::uint64_t{perBatch} * sizeof(SectorJob)));
        if (!slots[i]->allocated()) return UpdateStatus::OutOfMemory;
    }
    BatchesInFlight inFlight{pipeline, slots, slotCount};

    // Reads the batch from sector `from` and hands it to the threads.
    auto fill = [&](BatchSlot& slot, std::uint32_t from) {
        const std::uint32_t chunkStart = from * sectorSize;
        const std::uint32_t chunkBytes =
            smaller(std::uint64_t{perBatch} * sectorSize, file.size - chunkStart);
        if (file.content != nullptr) {
            std::memcpy(slot.read.bytes, file.content + chunkStart, chunkBytes);
        } else if (platform::readBytes(update.readHandle, slot.read.bytes, chunkBytes) !=
                   chunkBytes) {
            return false;
        }
        auto* jobs = reinterpret_cast<SectorJob*>(slot.jobs.bytes);
        std::uint32_t count = 0;
        for (std::uint32_t done = 0; done < chunkBytes; ++count) {
            const std::uint32_t length = smaller(sectorSize, chunkBytes - done);
            unsigned char* compressed =
                compressing ? slot.compressed.bytes + std::uint64_t{count} * (sectorBytes + 1) : nullptr;
            jobs[count] = SectorJob{slot.read.bytes + done, length, from + count, compressed,
                                    StoredSector{slot.read.bytes + done, length}};
            done += length;
        }
        slot.first = from;
        slot.batch = SectorBatch{layout.mode.compression, layout.mode.encryption, layout.keyBase,
                                 true, jobs, count, {}, nullptr};
        submitSectors(pipeline, slot.batch);
        slot.submitted = true;
        return true;
    };

    std::uint32_t nextToRead = 0;  // the first sector not read yet
    std::uint32_t oldest = 0;      // the slot written next
    std::uint32_t held = 0;        // slots read and not written yet
    // Keeps every slot busy: the batches after the one being written are read ahead.
    auto readAhead = [&] {
        while (held < slotCount && nextToRead < layout.sectors) {
            if (platform::interruptRequested()) return UpdateStatus::Interrupted;
            if (!fill(*slots[(oldest + held) % slotCount], nextToRead)) {
                return reportFailure(update, UpdateStatus::ReadFailed, file.name);
            }
            nextToRead += perBatch;
            ++held;
        }
        return UpdateStatus::Ok;
    };

    std::uint32_t sinceStartFlush = 0;
    for (;;) {
        const UpdateStatus status = readAhead();
        if (status != UpdateStatus::Ok) return status;
        if (held == 0) break;
        BatchSlot& current = *slots[oldest];
        waitForSectors(pipeline, current.batch);
        current.submitted = false;

        std::uint32_t packed = 0;  // bytes of stored sectors at the start of the read buffer
        const SectorBatch& batch = current.batch;
        for (std::uint32_t i = 0; i < batch.count; ++i) {
            const StoredSector stored = batch.jobs[i].stored;
            if (compressing) {
                storeU32(offsetTable + (std::uint64_t{batch.jobs[i].index} + 1) * 4,
                         *written + stored.length);
            }
            *written += stored.length;
            unsigned char* place = current.read.bytes + packed;
            if (stored.bytes != place) std::memmove(place, stored.bytes, stored.length);
            packed += stored.length;
        }
        if (platform::writeBytes(update.writeHandle, current.read.bytes, packed) != packed) {
            return reportFailure(update, UpdateStatus::WriteFailed, update.archivePath);
        }
        reportSectors(update, file, batch.count);
        sinceStartFlush += packed;
        if (sinceStartFlush >= kStartFlushBytes) {
            startMakingDurable(update);
            sinceStartFlush = 0;
        }
        oldest = (oldest + 1) % slotCount;
        --held;
    }
    return UpdateStatus::Ok;
}

void closeFileToAdd(ArchiveUpdate& update) {
    platform::closeFile(update.readHandle);
    update.readHandle = platform::kClosedFile;
}

}  // namespace

UpdateStatus reopenFileToAdd(ArchiveUpdate& update, const FileSource& file) {
    update.readHandle = platform::openForReading(file.openPath);
    if (!platform::isOpen(update.readHandle)) {
        update.openProblem = platform::lastOpenProblem();
        return reportFailure(update, UpdateStatus::CannotReopenFile, file.name);
    }
    // The file whose size was taken, not another one put in its place since.
    platform::FileStamp now{};
    if (!platform::fileStamp(update.readHandle, &now) || !sameFile(now, file.stamp)) {
        return reportFailure(update, UpdateStatus::ReadFailed, file.name);
    }
    return UpdateStatus::Ok;
}

UpdateStatus writeFileData(ArchiveUpdate& update, const FileSource& file, std::uint32_t dataStart,
                           SectorPipeline& pipeline, AddedFile& added) {
    if (file.maker != nullptr) {
        const StoredBytesMaker& maker = *file.maker;
        Buffer stored(maker.storedLength);
        if (!stored.bytes) return UpdateStatus::OutOfMemory;
        if (!maker.make(maker.context, update.writeHandle, dataStart, stored.bytes)) {
            return reportFailure(update, UpdateStatus::ReadFailed, update.archivePath);
        }
        if (!writeAt(update.writeHandle, dataStart, stored.bytes, maker.storedLength)) {
            return reportFailure(update, UpdateStatus::WriteFailed, update.archivePath);
        }
        reportSectors(update, file, sectorCount(file.size, update.sectorSize));
        added.dataStart = dataStart;
        added.compressedSize = maker.storedLength;
        return UpdateStatus::Ok;
    }
    const bool onDisk = file.content == nullptr;
    if (onDisk && !platform::isOpen(update.readHandle)) {
        const UpdateStatus reopened = reopenFileToAdd(update, file);
        if (reopened != UpdateStatus::Ok) return reopened;
    }
    if (onDisk && platform::setPosition(update.readHandle, 0, platform::SeekOrigin::Begin) != 0) {
        return reportFailure(update, UpdateStatus::ReadFailed, file.name);
    }

    FileLayout layout{};
    layout.mode = decodeMode(file.mode);
    layout.sectors = sectorCount(file.size, update.sectorSize);
    if (hasOffsetTable(layout.mode)) layout.offsetTableBytes = (layout.sectors + 1) * 4;
    layout.keyBase = blockKeyOf(file.keyName, layout.mode.blockFlags, dataStart, file.size);

    Buffer offsetTable(layout.offsetTableBytes);
    if (!offsetTable.bytes) return UpdateStatus::OutOfMemory;
    if (layout.offsetTableBytes != 0) {
        std::memset(offsetTable.bytes, 0, layout.offsetTableBytes);
        storeU32(offsetTable.bytes, layout.offsetTableBytes);
        // A placeholder: the sectors follow right behind it as they are produced.
        if (!writeAt(update.writeHandle, dataStart, offsetTable.bytes, layout.offsetTableBytes)) {
            return reportFailure(update, UpdateStatus::WriteFailed, update.archivePath);
        }
    } else if (platform::setPosition(update.writeHandle, dataStart, platform::SeekOrigin::Begin) !=
               dataStart) {
        return reportFailure(update, UpdateStatus::WriteFailed, update.archivePath);
    }

    std::uint32_t written = layout.offsetTableBytes;
    UpdateStatus status = UpdateStatus::Ok;
    if (storedAsRead(layout.mode) && onDisk) {
        status = copySectors(update, file, layout);
        written = file.size;
    } else {
        status = storeSectors(update, file, layout, pipeline, offsetTable.bytes, &written);
    }
    if (status != UpdateStatus::Ok) return status;

    if (layout.offsetTableBytes != 0) {
        encryptStored(layout.mode.encryption, layout.keyBase, offsetTable.bytes,
                      layout.offsetTableBytes, 0xFFFFFFFF);
        if (!writeAt(update.writeHandle, dataStart, offsetTable.bytes, layout.offsetTableBytes)) {
            return reportFailure(update, UpdateStatus::WriteFailed, update.archivePath);
        }
    }
    // What was stored is the file as it was when its size was taken only if it has not
    // changed meanwhile: a file that grew or was written to while it was read is refused.
    if (onDisk) {
        platform::FileStamp after{};
        if (!platform::fileStamp(update.readHandle, &after) || !sameFile(after, file.stamp)) {
            return reportFailure(update, UpdateStatus::ReadFailed, file.name);
        }
        closeFileToAdd(update);
    }
    added.dataStart = dataStart;
    added.compressedSize = written;
    return UpdateStatus::Ok;
}

}  // namespace quentar::archive
