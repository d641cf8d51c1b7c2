/*
 * Shares one batch of sector compressions between the calling thread and waiting workers. compress
 * publishes the batch under the mutex and raises generation_, which wakes the workers; each thread
 * then takes jobs by advancing next_, and the last job finished wakes the caller. The batch fields
 * hold a single batch, so calls to compress must not overlap.
 */
#include "archive/sector_pipeline.h"

namespace quentar::archive {

SectorPipeline::~SectorPipeline() {
    {
        // Set under the mutex, so a worker that has just tested its wait condition cannot miss the
        // wake-up and block the join.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void SectorPipeline::start(std::uint32_t threads) {
    // Counts from 1 because the caller is a thread too: 4 starts three workers, 0 and 1 start
    // none.
    for (std::uint32_t i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

// Takes jobs of the batch in hand until none is left; the lock is held only to take one and
// to count it done.
void SectorPipeline::runJobs() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_ < count_) {
        SectorJob& job = jobs_[next_++];
        const SectorCompression compression = compression_;
        lock.unlock();
        job.stored = compressSector(compression, job.buffer, job.raw, job.length);
        lock.lock();
        // next_ reaches count_ while other threads may still be compressing, so completion is
        // judged by finished_.
        if (++finished_ == count_) done_.notify_all();
    }
}

void SectorPipeline::work() {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A worker that wakes after its batch has ended finds count_ at 0, takes nothing and
            // waits again.
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        runJobs();
    }
}

void SectorPipeline::compress(SectorCompression compression, SectorJob* jobs,
                              std::uint32_t count) {
    if (count == 0) return;
    if (workers_.empty() || count == 1) {
        for (std::uint32_t i = 0; i < count; ++i) {
            jobs[i].stored = compressSector(compression, jobs[i].buffer, jobs[i].raw, jobs[i].length);
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        compression_ = compression;
        jobs_ = jobs;
        count_ = count;
        next_ = 0;
        finished_ = 0;
        ++generation_;
    }
    wake_.notify_all();
    runJobs();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_ == count_; });
    // Nothing of this batch may be touched once it is handed back.
    count_ = 0;
    jobs_ = nullptr;
}

std::uint32_t defaultThreadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    // The standard library returns 0 when the number of cores is unknown.
    return cores == 0 ? 1 : cores;
}

}  // namespace quentar::archive
