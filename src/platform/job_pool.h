// A pool of worker threads that runs batches of independent jobs, for any work cut into pieces
// whose results are taken in order: the sectors a writer compresses and encrypts, the sectors a
// reader decrypts and decodes. ordered_pipeline.h hands such batches over in order within a
// bound of memory.
//
// One thread (the submitter) hands batches over, one thread (the waiter, perhaps the same)
// waits for them in the order they were handed over; the workers take the jobs of the oldest
// batch first, so the batch waited for next is the one worked on. The waiter runs jobs of the
// batch it waits for itself, so a batch of a job or two is done on the thread that needs it and
// no worker is woken for it. Workers are started only when work waits that the ones running
// cannot take, up to the pool's limit, and each job handed over wakes at most one sleeping
// worker. Each job is told which thread runs it (0: the waiter, 1 to mostWorkers: a worker), so
// that it can use a workspace of that thread's own.
//
// Use:
//   JobPool pool;
//   openJobPool(pool, workers, prepare, context);     // starts nothing yet
//   JobBatch batch{run, context, count};
//   submitJobs(pool, batch);                          // batch stays in place until waited for
//   ...                                               // more batches, in order
//   waitForJobs(pool, batch);                         // every job of it done; results usable
//   closeJobPool(pool);                               // or let the record go out of scope
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/threads.h"

namespace quentar::platform {

// `count` jobs: run(context, job, thread) for job 0 to count - 1, in any order, on any thread.
struct JobBatch {
    void (*run)(void* context, std::uint32_t job, std::uint32_t thread) = nullptr;
    void* context = nullptr;
    std::uint32_t count = 0;
    // Kept by the pool.
    std::uint32_t next = 0;      // the first job not taken
    std::uint32_t finished = 0;  // jobs done
    JobBatch* later = nullptr;   // the batch handed over after this one
};

struct JobPool {
    JobPool() = default;
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;
    ~JobPool();

    struct Worker {
        Thread thread;
        JobPool* pool = nullptr;
        std::uint32_t number = 0;  // 1 to mostWorkers
    };
    std::uint32_t mostWorkers = 0;
    // Called on the submitting thread before worker `thread` starts (a workspace made for it);
    // false keeps it from starting, and the pool grows no further. May be null.
    bool (*prepareWorker)(void* context, std::uint32_t thread) = nullptr;
    void* context = nullptr;
    std::unique_ptr<Worker[]> workers;
    std::uint32_t started = 0;
    std::uint32_t sleeping = 0;
    bool growing = true;
    bool stopping = false;
    std::mutex mutex;
    std::condition_variable wake;  // workers wait here for jobs
    std::condition_variable done;  // the waiter waits here for the batch's last job
    JobBatch* oldest = nullptr;    // handed over and not yet waited for
    JobBatch* newest = nullptr;
    JobBatch* taking = nullptr;      // the oldest batch with a job not taken; null: none
    std::uint32_t untaken = 0;       // jobs handed over and not taken, over all batches
    JobBatch* waitingFor = nullptr;  // the batch the waiter sleeps on, if it does
};

// Prepares a pool of at most `mostWorkers` workers (0: the waiter does every job); no thread is
// started here. False when the memory for the workers' records cannot be had.
[[nodiscard]] bool openJobPool(JobPool& pool, std::uint32_t mostWorkers,
                               bool (*prepareWorker)(void* context, std::uint32_t thread) = nullptr,
                               void* context = nullptr);

// The threads a job may be told it runs on: 0 to this, inclusive.
inline std::uint32_t highestJobThread(const JobPool& pool) {
    return pool.mostWorkers;
}

// Hands a batch over. It must stay in place, and what its jobs use alive, until waitForJobs
// has returned for it.
void submitJobs(JobPool& pool, JobBatch& batch);

// Returns once every job of the batch is done, having run on this thread those no worker had
// taken. Batches are waited for in the order they were handed over.
void waitForJobs(JobPool& pool, JobBatch& batch);

// Waits for the workers to end (the batches handed over must have been waited for).
void closeJobPool(JobPool& pool);

// The workers that have started so far.
std::uint32_t startedWorkers(JobPool& pool);

}  // namespace quentar::platform
