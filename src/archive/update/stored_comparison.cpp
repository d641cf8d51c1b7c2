// Whether entries already hold what the update would store for files (archive_edit.h's
// compareStored): each file read once, its sectors compressed and encrypted on the pipeline's
// threads exactly as the update stores them (sector_pipeline.h's storeJob), at the key its block
// has where it lies, and compared with the block's bytes as read through the edit's view. Files
// of one run are compared one behind the other, several batches of sectors in flight, so that
// the threads have work also when every file is small.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "archive/format/block_key.h"
#include "archive/update/archive_edit.h"
#include "archive/update/sector_pipeline.h"
#include "cipher/block_cipher.h"
#include "platform/interrupts.h"

namespace quentar::archive {
namespace {

// Sectors are read and compared this many bytes at a time, or one sector when it is larger.
constexpr std::uint32_t kBatchBytes = 256 * 1024;
// Batches handed to the threads ahead of the one compared, when there are threads.
constexpr std::uint32_t kBatchesInFlight = 12;
static_assert(kBatchesInFlight <= SectorPipeline::MOST_BATCHES);

// The update's own check of a file to add: the same file, of the same size, unchanged.
bool sameFile(const platform::FileStamp& a, const platform::FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedNanoseconds == b.modifiedNanoseconds;
}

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

// One batch of a file's sectors with its buffers, stored by the pipeline and then compared.
struct Batch {
    std::vector<unsigned char> read;
    std::vector<unsigned char> compressed;
    std::vector<SectorJob> jobs;
    std::vector<unsigned char> block;  // the block's bytes of the same sectors
    SectorBatch batch{};
    std::size_t candidate = 0;
    std::uint32_t first = 0;
    bool submitted = false;
};

class Comparison {
  public:
    Comparison(const Archive& view, const char* archivePath, std::vector<Compared>& compared,
               SectorPipeline& pipeline)
        : view_(view),
          archivePath_(archivePath),
          compared_(compared),
          pipeline_(pipeline),
          slots_(pipeline.threads() > 1 ? kBatchesInFlight : 1),
          batches_(new (std::nothrow) Batch[slots_]) {}
    Comparison(const Comparison&) = delete;
    Comparison& operator=(const Comparison&) = delete;
    // Every batch handed to the threads is waited for before its buffers go.
    ~Comparison() {
        for (std::uint32_t i = 0; batches_ != nullptr && i < slots_; ++i) {
            if (batches_[i].submitted) pipeline_.wait(batches_[i].batch);
        }
    }

    bool ready() const { return batches_ != nullptr; }

    // Reads the candidate's file a batch at a time and hands each batch to the threads; false
    // when a stop was requested.
    bool feed(std::size_t index) {
        Compared& c = compared_[index];
        const platform::FileHandle handle = platform::openForReading(c.file->openPath);
        const bool opened = platform::isOpen(handle);
        platform::FileStamp now{};
        if (!opened || !platform::fileStamp(handle, &now) || !sameFile(now, c.file->stamp)) {
            if (opened) platform::closeFile(handle);
            unreadable(c, opened);
            return true;
        }
        const std::uint32_t sectorSize = view_.sectorSize;
        const std::uint32_t perBatch = sectorSize >= kBatchBytes ? 1 : kBatchBytes / sectorSize;
        bool stopped = false;
        for (std::uint32_t first = 0; first < c.sectors && !c.different && !c.unreadable;
             first += perBatch) {
            if (platform::interruptRequested()) {
                stopped = true;
                break;
            }
            Batch& batch = batches_[next_];
            if (batch.submitted) finish(batch);
            if (!fill(batch, index, handle, first, perBatch)) {
                unreadable(c, true);
                break;
            }
            next_ = (next_ + 1) % slots_;
        }
        // What was compared is the file as its size was taken only if it did not change while
        // it was read.
        if (!stopped && !c.different && !c.unreadable &&
            (!platform::fileStamp(handle, &now) || !sameFile(now, c.file->stamp))) {
            unreadable(c, true);
        }
        platform::closeFile(handle);
        return !stopped;
    }

    void finishAll() {
        for (std::uint32_t i = 0; i < slots_; ++i) {
            Batch& batch = batches_[(next_ + i) % slots_];
            if (batch.submitted) finish(batch);
        }
    }

  private:
    static void unreadable(Compared& c, bool opened) {
        c.unreadable = true;
        c.problem = opened ? std::string("error while reading from ") + c.file->openPath +
                                 " (or it changed while it was read)"
                           : std::string("cannot open ") + c.file->openPath + " again";
    }

    bool fill(Batch& batch, std::size_t index, platform::FileHandle handle, std::uint32_t first,
              std::uint32_t perBatch) {
        Compared& c = compared_[index];
        const std::uint32_t sectorSize = view_.sectorSize;
        const std::uint64_t chunkStart = std::uint64_t{first} * sectorSize;
        const std::uint64_t left = c.file->size - chunkStart;
        const auto chunkBytes = static_cast<std::uint32_t>(
            left < std::uint64_t{perBatch} * sectorSize ? left
                                                        : std::uint64_t{perBatch} * sectorSize);
        const std::uint32_t sectorBytes = sectorSize < c.file->size ? sectorSize : c.file->size;
        batch.read.resize(chunkBytes);
        if (platform::readBytes(handle, batch.read.data(), chunkBytes) != chunkBytes) return false;
        const bool compressing = hasOffsetTable(c.mode);
        batch.jobs.clear();
        if (compressing) batch.compressed.resize(std::uint64_t{perBatch} * (sectorBytes + 1));
        for (std::uint32_t done = 0; done < chunkBytes;) {
            const std::uint32_t length =
                chunkBytes - done < sectorSize ? chunkBytes - done : sectorSize;
            const auto count = static_cast<std::uint32_t>(batch.jobs.size());
            unsigned char* buffer =
                compressing ? batch.compressed.data() + std::uint64_t{count} * (sectorBytes + 1)
                            : nullptr;
            batch.jobs.push_back(SectorJob{batch.read.data() + done, length, first + count, buffer,
                                           StoredSector{batch.read.data() + done, length}});
            done += length;
        }
        batch.candidate = index;
        batch.first = first;
        batch.batch = SectorBatch{c.mode.compression,
                                  c.mode.encryption,
                                  c.key,
                                  batch.jobs.data(),
                                  static_cast<std::uint32_t>(batch.jobs.size()),
                                  0,
                                  0};
        pipeline_.submit(batch.batch);
        batch.submitted = true;
        return true;
    }

    // The batch's stored sectors against the block's bytes of the same sectors.
    void finish(Batch& batch) {
        pipeline_.wait(batch.batch);
        batch.submitted = false;
        Compared& c = compared_[batch.candidate];
        if (c.different || c.unreadable) return;
        const auto count = static_cast<std::uint32_t>(batch.jobs.size());
        std::uint64_t from = std::uint64_t{batch.first} * view_.sectorSize;
        std::uint64_t to = from;
        if (hasOffsetTable(c.mode)) {
            from = c.offsets[batch.first];
            to = c.offsets[batch.first + count];
            for (std::uint32_t j = 0; j < count; ++j) {
                const std::uint32_t k = batch.first + j;
                if (batch.jobs[j].stored.length != c.offsets[k + 1] - c.offsets[k]) {
                    c.different = true;
                    return;
                }
            }
        } else {
            for (const SectorJob& job : batch.jobs) to += job.stored.length;
        }
        batch.block.resize(to - from);
        // The block lies within the file (checked first): a read that fails is the archive's.
        if (!readAt(view_.source, c.dataStart + from, batch.block.data(),
                    static_cast<std::uint32_t>(to - from))) {
            c.unreadable = true;
            c.problem = std::string("error while reading from ") + archivePath_;
            return;
        }
        std::uint64_t at = 0;
        for (const SectorJob& job : batch.jobs) {
            if (std::memcmp(batch.block.data() + at, job.stored.bytes, job.stored.length) != 0) {
                c.different = true;
                return;
            }
            at += job.stored.length;
        }
    }

    const Archive& view_;
    const char* archivePath_;
    std::vector<Compared>& compared_;
    SectorPipeline& pipeline_;
    std::uint32_t slots_;
    std::unique_ptr<Batch[]> batches_;
    std::uint32_t next_ = 0;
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
    if (file.size == 0 || file.maker != nullptr || file.content != nullptr) return false;
    c.mode = decodeMode(file.mode);
    if (block.flags != c.mode.blockFlags || block.fileSize != file.size) return false;
    c.dataStart = std::uint64_t{view.archiveStart} + block.filePos;
    if (c.dataStart + block.compressedSize > view.source.size) return false;
    c.key = blockKeyOf(file.keyName, block.flags, view.archiveStart + block.filePos, file.size);
    c.sectors = sectorCount(file.size, view.sectorSize);
    if (!hasOffsetTable(c.mode)) return block.compressedSize == file.size;
    if ((std::uint64_t{c.sectors} + 1) * 4 > block.compressedSize) return false;
    Bytes stored;
    std::string error;
    if (!readStoredOffsetTable(view, index, stored, error)) {
        c.unreadable = true;
        c.problem = std::string("error while reading from ") + archivePath;
        return false;
    }
    if ((block.flags & BLOCK_ENCRYPTED) != 0) {
        cipher::decryptWithKey(c.key - 1, stored.data(), static_cast<std::uint32_t>(stored.size()));
    }
    c.offsets.resize(stored.size() / 4);
    for (std::size_t k = 0; k < c.offsets.size(); ++k)
        c.offsets[k] = loadU32(stored.data() + 4 * k);
    return checkOffsetTable(c.offsets, block.fileSize, view.sectorSize, block.compressedSize)
        .empty();
}

}  // namespace

bool compareStored(const ArchiveEdit& edit, const std::vector<StoredCandidate>& candidates,
                   std::uint32_t threads, std::vector<StoredComparison>& results) {
    const Archive& view = edit.view;
    results.assign(candidates.size(), StoredComparison{});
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
    if (!pipeline.start(threads, compressing)) return true;
    bool finished = true;
    {
        Comparison comparison(view, edit.update.archivePath, compared, pipeline);
        if (!comparison.ready()) return true;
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
    return finished && !platform::interruptRequested();
}

}  // namespace quentar::archive
