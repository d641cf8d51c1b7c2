// Sectors stored on several threads. Sectors are independent streams, so the sectors of a
// batch can be compressed and encrypted in any order and on any thread; the writer then takes
// the results in order, so the archive's bytes are the same for every thread count. Batches
// are handed over ahead of time, so that the writer reads and writes one batch while the
// threads work on the next.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "archive/update/sector_storage.h"
#include "archive/format/storage_mode.h"
#include "compress/compress_in_place.h"
#include "platform/threads.h"

namespace quentar::archive {

struct SectorJob {
    unsigned char* raw;  // the sector as read; encrypted in place when stored as read
    std::uint32_t length;
    std::uint32_t index;    // the sector's index in its file: its key's addend
    unsigned char* buffer;  // length + 1 bytes for the compressed form
    StoredSector stored;    // the result, compressed when that paid and encrypted
};

struct SectorBatch {
    SectorCompression compression;
    SectorEncryption encryption;
    std::uint32_t keyBase;
    SectorJob* jobs;
    std::uint32_t count;
    // Kept by the pipeline.
    std::uint32_t next;
    std::uint32_t finished;
};

// The worker threads, each with a compression workspace of its own that the pipeline owns and
// releases after the threads have ended. With one thread in all there is no worker: a batch is
// done on the calling thread, with the pipeline's one workspace, when it is handed over.
class SectorPipeline {
  public:
    SectorPipeline() = default;
    SectorPipeline(const SectorPipeline&) = delete;
    SectorPipeline& operator=(const SectorPipeline&) = delete;
    ~SectorPipeline();

    // Starts `threads` workers when that is more than one, with workspaces when sectors are to
    // be compressed. Workers that the system cannot start are done without: the stored sectors
    // are the same with any number of them. False when the memory for the workspaces cannot be
    // had; the pipeline is then unusable.
    bool start(std::uint32_t threads, bool compressing);
    std::uint32_t threads() const { return started_ > 1 ? started_ : 1; }

    // Batches handed over and not waited for yet, at most.
    static constexpr std::uint32_t MOST_BATCHES = 16;

    // Hands a batch to the threads; it must stay in place until wait returns for it. At most
    // MOST_BATCHES are handed over at a time.
    void submit(SectorBatch& batch);
    // Returns once every job of the batch is done; batches are waited for in the order given.
    void wait(SectorBatch& batch);

  private:
    struct Worker {
        platform::Thread thread;
        SectorPipeline* pipeline = nullptr;
        std::unique_ptr<compress::CompressWorkspace> workspace;  // null when nothing compresses
    };
    static void runWorker(void* worker);
    void work(compress::CompressWorkspace* workspace);
    bool hasWorkers() const { return started_ > 1; }

    // Made at the start, so that nothing is allocated (nor can fail) while sectors are stored;
    // workers_[0] serves the calling thread when no worker runs.
    std::unique_ptr<Worker[]> workers_;
    std::uint32_t started_ = 0;  // workers running
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    SectorBatch* queue_[MOST_BATCHES];  // handed over and not yet waited for, oldest first
    std::uint32_t queued_ = 0;
    bool stopping_ = false;
};

// Stores one sector: compressed as the batch says when that pays, then encrypted. `workspace`
// is the calling thread's own; it may be null when the batch does not compress.
void storeJob(const SectorBatch& batch, SectorJob& job, compress::CompressWorkspace* workspace);

// The threads an update uses when none are asked for: the processors this process may run on.
std::uint32_t defaultThreadCount();

}  // namespace quentar::archive
