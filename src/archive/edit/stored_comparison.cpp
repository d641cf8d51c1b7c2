// Whether entries already hold what the update would store for files (archive_edit.h's
// compareStored): each file read once, its sectors compressed and encrypted on the pipeline's
// threads exactly as the update stores them (sector_pipeline.h's storeJob), at the key its block
// has where it lies, and compared with the block's bytes as read through the edit's view. Files
// are read one behind the other into batches of sectors that small files share, several batches
// in flight, so that the threads have work in pieces worth handing over also when every file is
// small.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "archive/edit/archive_edit.h"
#include "archive/edit/update_status.h"
#include "archive/update/sector_pipeline.h"
#include "platform/interrupts.h"
#include "platform/ordered_pipeline.h"

namespace quentar::archive {
namespace {

// Sectors are read and compared this many bytes at a time (or one sector, when it is larger),
// at most this many sectors in one batch.
constexpr std::uint32_t kBatchBytes = 256 * 1024;
constexpr std::uint32_t kSectorsPerBatch = 256;
// The room of a batch of sectors that fit kBatchBytes: the sectors as read and their compressed
// forms. A batch of one larger sector has room of its own size, freed once it is compared.
constexpr std::uint64_t kSmallRoom = 2 * std::uint64_t{kBatchBytes} + kSectorsPerBatch;
// Batches handed to the threads ahead of the one compared, when there are threads, within this
// many bytes of room (as the update's read-ahead) or one batch when it alone takes more: the
// memory follows the sectors at hand, not the sector size, which a header may set to 2 GiB.
constexpr std::uint32_t kBatchesInFlight = 12;
constexpr std::uint64_t kInFlightBytes = 16 * 1024 * 1024;

// One candidate as it is compared.
struct Compared {
    const FileSource* file = nullptr;
    StorageMode mode{};
    std::uint32_t key = 0;
    std::uint32_t sectors = 0;
    std::uint64_t dataStart = 0;         // absolute, in the archive's file
    std::vector<std::uint32_t> offsets;  // the block's offset table, of a compressed block
    bool different = false;
    bool unreadable = false;
    std::string problem;
};

// Sectors of one or more files of one mode, stored by the pipeline and then compared. Files of
// a few sectors share a batch, so that the threads get work in pieces worth handing over: the
// batch's key base is 0 and each job's addend is its file's key plus its sector's index, which
// is the key the update encrypts that sector with.
struct Batch {
    std::unique_ptr<unsigned char[]> room;
    std::uint64_t roomBytes = 0;
    std::uint32_t capacity = 0;           // of `read`
    unsigned char* read = nullptr;        // the sectors as read, back to back
    unsigned char* compressed = nullptr;  // each job's room for its compressed form
    std::vector<SectorJob> jobs;
    std::vector<std::size_t> owners;     // each job's candidate
    std::vector<std::uint32_t> sectors;  // each job's sector in its file
    std::uint32_t readUsed = 0;
    std::uint32_t compressedUsed = 0;
    StorageMode mode{};
    SectorBatch batch{};
};

class Comparison {
  public:
    Comparison(const Archive& view, const char* archivePath, std::vector<Compared>& compared,
               SectorPipeline& pipeline)
        : view_(view),
          archivePath_(archivePath),
          compared_(compared),
          pipeline_(pipeline),
          opened_(batches_.open(
              pipeline.pool,
              platform::PipelineBounds{kInFlightBytes,
                                       pipeline.pool.mostWorkers > 0 ? kBatchesInFlight : 1})),
          block_(new (std::nothrow) unsigned char[kBatchBytes]) {}
    Comparison(const Comparison&) = delete;
    Comparison& operator=(const Comparison&) = delete;

    bool ready() const { return opened_ && block_ != nullptr; }

    // Reads the candidate's file, as many sectors at a time as the batch being filled takes,
    // and hands each full batch to the threads; false when a stop was requested.
    bool feed(std::size_t index) {
        Compared& c = compared_[index];
        const platform::FileHandle handle = platform::openForReading(c.file->openPath);
        const bool opened = platform::isOpen(handle);
        platform::FileStamp now{};
        if (!opened || !platform::fileStamp(handle, &now) ||
            !platform::sameFileUnchanged(now, c.file->stamp)) {
            if (opened) platform::closeFile(handle);
            unreadable(c, opened);
            return true;
        }
        const std::uint32_t sectorSize = view_.sectorSize;
        bool stopped = false;
        for (std::uint32_t first = 0; first < c.sectors && !c.different && !c.unreadable;) {
            if (platform::interruptRequested()) {
                stopped = true;
                break;
            }
            const auto sectorLength = [&](std::uint32_t k) {
                const std::uint64_t start = std::uint64_t{k} * sectorSize;
                const std::uint64_t left = c.file->size - start;
                return static_cast<std::uint32_t>(left < sectorSize ? left : sectorSize);
            };
            Batch* batch = current_;
            if (batch == nullptr || batch->mode.compression != c.mode.compression ||
                batch->mode.encryption != c.mode.encryption ||
                batch->readUsed + sectorLength(first) > batch->capacity ||
                batch->jobs.size() == kSectorsPerBatch) {
                batch = startBatch(c.mode, sectorLength(first));
            }
            // Without the memory to compare it, the file counts as changed: it is stored again.
            if (batch == nullptr) {
                c.different = true;
                break;
            }
            // As many whole sectors as the batch has room for, in one read.
            std::uint32_t count = 0;
            std::uint32_t bytes = 0;
            while (first + count < c.sectors && batch->jobs.size() + count < kSectorsPerBatch &&
                   batch->readUsed + bytes + sectorLength(first + count) <= batch->capacity) {
                bytes += sectorLength(first + count);
                ++count;
            }
            unsigned char* at = batch->read + batch->readUsed;
            if (platform::readBytes(handle, at, bytes) != bytes) {
                unreadable(c, true);
                break;
            }
            for (std::uint32_t j = 0, done = 0; j < count; ++j) {
                const std::uint32_t length = sectorLength(first + j);
                unsigned char* buffer = nullptr;
                if (hasOffsetTable(c.mode)) {
                    buffer = batch->compressed + batch->compressedUsed;
                    batch->compressedUsed += length + 1;
                }
                batch->jobs.push_back(SectorJob{at + done, length, c.key + first + j, buffer,
                                                StoredSector{at + done, length}});
                batch->owners.push_back(index);
                batch->sectors.push_back(first + j);
                done += length;
            }
            batch->readUsed += bytes;
            first += count;
        }
        // What was compared is the file as its size was taken only if it did not change while
        // it was read.
        if (!stopped && !c.different && !c.unreadable &&
            (!platform::fileStamp(handle, &now) ||
             !platform::sameFileUnchanged(now, c.file->stamp))) {
            unreadable(c, true);
        }
        platform::closeFile(handle);
        return !stopped;
    }

    void finishAll() {
        if (current_ != nullptr) submit(*current_);
        current_ = nullptr;
        while (Batch* batch = batches_.oldest()) finish(*batch);
    }

  private:
    static void unreadable(Compared& c, bool opened) {
        c.unreadable = true;
        c.problem = opened ? std::string("error while reading from ") + c.file->openPath +
                                 " (or it changed while it was read)"
                           : std::string("cannot open ") + c.file->openPath + " again";
    }

    void submit(Batch& batch) {
        batch.batch = SectorBatch{};
        batch.batch.compression = batch.mode.compression;
        batch.batch.encryption = batch.mode.encryption;
        batch.batch.keyBase = 0;
        batch.batch.encrypting = true;
        batch.batch.jobs = batch.jobs.data();
        batch.batch.count = static_cast<std::uint32_t>(batch.jobs.size());
        batches_.hand(batch.roomBytes, &sectorJobs(pipeline_, batch.batch));
    }

    // The batch filled next, from a sector of `firstLength` bytes: the one being filled handed
    // over, the oldest in flight compared until the new one's room fits. Null when its room
    // cannot be had.
    Batch* startBatch(const StorageMode& mode, std::uint32_t firstLength) {
        if (current_ != nullptr) submit(*current_);
        current_ = nullptr;
        const std::uint32_t capacity = firstLength > kBatchBytes ? firstLength : kBatchBytes;
        const std::uint64_t needed =
            capacity + (hasOffsetTable(mode) ? std::uint64_t{capacity} + kSectorsPerBatch : 0);
        const std::uint64_t room = needed > kSmallRoom ? needed : kSmallRoom;
        while (!batches_.fits(room)) finish(*batches_.oldest());
        Batch& batch = batches_.next();
        if (batch.roomBytes != room) {
            batch.room.reset(new (std::nothrow) unsigned char[room]);
            batch.roomBytes = batch.room != nullptr ? room : 0;
            if (batch.room == nullptr) return nullptr;
        }
        // The jobs point into the room.
        batch.capacity = capacity;
        batch.read = batch.room.get();
        batch.compressed = batch.room.get() + capacity;
        batch.jobs.clear();
        batch.owners.clear();
        batch.sectors.clear();
        batch.readUsed = batch.compressedUsed = 0;
        batch.mode = mode;
        current_ = &batch;
        return current_;
    }

    // Each candidate's stored sectors of the batch against its block's bytes of the same sectors.
    // The oldest batch in flight, its sectors stored, is given back once compared.
    void finish(Batch& batch) {
        for (std::size_t first = 0; first < batch.jobs.size();) {
            std::size_t last = first + 1;
            while (last < batch.jobs.size() && batch.owners[last] == batch.owners[first]) ++last;
            compareRun(batch, first, last);
            first = last;
        }
        if (batch.roomBytes > kSmallRoom) {
            batch.room.reset();
            batch.roomBytes = 0;
        }
        batches_.giveBack();
    }

    void compareRun(Batch& batch, std::size_t first, std::size_t last) {
        Compared& c = compared_[batch.owners[first]];
        if (c.different || c.unreadable) return;
        const std::uint32_t k0 = batch.sectors[first];
        std::uint64_t from = std::uint64_t{k0} * view_.sectorSize;
        std::uint64_t to = from;
        for (std::size_t j = first; j < last; ++j) {
            const std::uint32_t k = batch.sectors[j];
            if (hasOffsetTable(c.mode) &&
                batch.jobs[j].stored.length != c.offsets[k + 1] - c.offsets[k]) {
                c.different = true;
                return;
            }
            to += batch.jobs[j].stored.length;
        }
        if (hasOffsetTable(c.mode)) {
            from = c.offsets[k0];
            to = c.offsets[batch.sectors[last - 1] + 1];
        }
        // The stored sectors, back to back, against the block's bytes, read kBatchBytes at a time.
        std::size_t j = first;
        std::uint32_t within = 0;  // bytes of job j's stored sector compared
        for (std::uint64_t at = from; at < to;) {
            const auto length =
                static_cast<std::uint32_t>(to - at < kBatchBytes ? to - at : kBatchBytes);
            // The block lies within the file (checked first): a read that fails is the archive's.
            if (!readAt(view_.source, c.dataStart + at, block_.get(), length)) {
                c.unreadable = true;
                c.problem = std::string("error while reading from ") + archivePath_;
                return;
            }
            for (std::uint32_t done = 0; done < length;) {
                const StoredSector& stored = batch.jobs[j].stored;
                const std::uint32_t left = stored.length - within;
                const std::uint32_t step = length - done < left ? length - done : left;
                if (std::memcmp(block_.get() + done, stored.bytes + within, step) != 0) {
                    c.different = true;
                    return;
                }
                done += step;
                within += step;
                if (within == stored.length) {
                    ++j;
                    within = 0;
                }
            }
            at += length;
        }
    }

    const Archive& view_;
    const char* archivePath_;
    std::vector<Compared>& compared_;
    SectorPipeline& pipeline_;
    // The batches handed to the threads, weighed by their room; their records are reused, each
    // keeping its room of kSmallRoom bytes. Every one handed over is waited for before it goes.
    platform::OrderedPipeline<Batch> batches_;
    bool opened_;
    std::unique_ptr<unsigned char[]> block_;  // the block's bytes being compared
    Batch* current_ = nullptr;                // batches_.next(), being filled, not handed over
};

// What can be told from the block entry and its offset table alone; false when the block
// cannot hold what the file would give. A block whose offset table does not read back as one is
// stored again; one that cannot be read at all makes the candidate unreadable.
bool blockCanMatch(const Archive& view, const char* archivePath, std::int32_t slot, Compared& c) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= view.hashTable.size()) return false;
    const std::uint32_t index = view.hashTable[static_cast<std::size_t>(slot)].blockIndex;
    if (index >= view.blockTable.size() || view.sectorSize == 0) return false;
    const BlockEntry& block = view.blockTable[index];
    const FileSource& file = *c.file;
    if (file.maker != nullptr || file.content != nullptr) return false;
    c.mode = storageOf(file.mode, file.size);
    if (block.flags != c.mode.blockFlags || block.fileSize != file.size) return false;
    c.dataStart = std::uint64_t{view.archiveStart} + block.filePos;
    if (!blockWithinFile(view, block)) return false;
    c.key = entryKeyOf(view, index, file.name);
    c.sectors = sectorCount(file.size, view.sectorSize);
    if (!hasOffsetTable(c.mode)) return block.compressedSize == file.size;
    if (offsetTableBytes(c.sectors) > block.compressedSize) return false;
    Bytes stored;
    std::string error;
    if (!readStoredOffsetTable(view, index, stored, error)) {
        c.unreadable = true;
        c.problem = std::string("error while reading from ") + archivePath;
        return false;
    }
    return decodeOffsetTable(view, index, c.key, stored.data(),
                             static_cast<std::uint32_t>(stored.size()), c.offsets, error);
}

}  // namespace

Result<std::vector<StoredComparison>> compareStored(const ArchiveEdit& edit,
                                                    const std::vector<StoredCandidate>& candidates,
                                                    std::uint32_t threads) {
    const Archive& view = edit.view;
    std::vector<StoredComparison> results(candidates.size());
    std::vector<Compared> compared(candidates.size());
    bool compressing = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Compared& c = compared[i];
        c.file = candidates[i].file;
        c.different = c.file == nullptr ||
                      !blockCanMatch(view, edit.update.archivePath, candidates[i].slot, c);
        compressing = compressing || (!c.different && hasOffsetTable(c.mode));
    }
    SectorPipeline pipeline;
    // Without the memory to compare, every candidate counts as changed: it is stored again.
    if (!startSectorPipeline(pipeline, threads, compressing)) return results;
    bool finished = true;
    {
        Comparison comparison(view, edit.update.archivePath, compared, pipeline);
        if (!comparison.ready()) return results;
        for (std::size_t i = 0; i < compared.size() && finished; ++i) {
            if (!compared[i].different && !compared[i].unreadable) {
                finished = comparison.feed(i);
            }
        }
        comparison.finishAll();
    }
    for (std::size_t i = 0; i < compared.size(); ++i) {
        const Compared& c = compared[i];
        results[i].match = c.unreadable  ? StoredMatch::Unreadable
                           : c.different ? StoredMatch::Different
                                         : StoredMatch::Same;
        results[i].problem = c.problem;
    }
    if (!finished || platform::interruptRequested()) {
        return updateFailure(FailureDetails{}, UpdateStatus::Interrupted, edit.update.archivePath);
    }
    return results;
}

}  // namespace quentar::archive
