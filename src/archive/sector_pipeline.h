// Compression of sectors on several threads. Sectors are independent streams, so a batch of
// them can be compressed in any order and on any thread; the writer then stores the results
// in order, so the archive's bytes are the same for every thread count.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/sector_storage.h"
#include "archive/storage_mode.h"

namespace quentar::archive {

struct SectorJob {
    unsigned char* raw;     // the sector as read
    std::uint32_t length;
    unsigned char* buffer;  // length + 1 bytes for the compressed form
    StoredSector stored;    // the result
};

// The worker threads. The calling thread works on each batch too, so one thread in all means
// no worker thread at all.
class SectorPipeline {
public:
    SectorPipeline() = default;
    SectorPipeline(const SectorPipeline&) = delete;
    SectorPipeline& operator=(const SectorPipeline&) = delete;
    ~SectorPipeline();

    // Starts `threads` - 1 workers (at most the machine's cores are useful).
    void start(std::uint32_t threads);
    std::uint32_t threads() const { return static_cast<std::uint32_t>(workers_.size()) + 1; }

    // Compresses every job of the batch and returns when all are done.
    void compress(SectorCompression compression, SectorJob* jobs, std::uint32_t count);

private:
    void work();
    void runJobs();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::uint64_t generation_ = 0;  // one more for each batch handed out
    bool stopping_ = false;
    // The batch in hand.
    SectorCompression compression_ = SectorCompression::None;
    SectorJob* jobs_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t next_ = 0;      // the next job to take
    std::uint32_t finished_ = 0;  // jobs done
};

// The threads an update uses when none are asked for: the machine's cores.
std::uint32_t defaultThreadCount();

}  // namespace quentar::archive
