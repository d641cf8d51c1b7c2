#include "platform/job_pool.h"

#include <new>

namespace quentar::platform {
namespace {

// Jobs the waiter is left to do itself before a worker is started for them: a file of a sector
// or two costs less done where it is needed than a thread woken for it.
constexpr std::uint32_t kWaiterShare = 2;

// The batch whose jobs are taken after `batch`'s: the next one that has any.
JobBatch* nextWithJobs(JobBatch* batch) {
    while (batch != nullptr && batch->count == 0) batch = batch->later;
    return batch;
}

// A worker takes at most this many jobs of a batch at once: fewer turns of the lock when a
// batch has many, and still a share for every thread.
constexpr std::uint32_t kMostJobsTaken = 8;

// Takes the next jobs of the oldest batch that has any, `*taken` of them from `*job` on; the
// pool's mutex is held. `share`: the threads that may be taking jobs meanwhile.
JobBatch* takeJobs(JobPool& pool, std::uint32_t share, std::uint32_t* job, std::uint32_t* taken) {
    JobBatch* batch = pool.taking;
    const std::uint32_t left = batch->count - batch->next;
    std::uint32_t count = left / (2 * share);
    count = count < 1 ? 1 : (count > kMostJobsTaken ? kMostJobsTaken : count);
    *job = batch->next;
    *taken = count;
    batch->next += count;
    pool.untaken -= count;
    if (batch->next == batch->count) pool.taking = nextWithJobs(batch->later);
    return batch;
}

void runWorker(void* record) {
    auto& self = *static_cast<JobPool::Worker*>(record);
    JobPool& pool = *self.pool;
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
        if (pool.taking != nullptr) {
            std::uint32_t job = 0;
            std::uint32_t taken = 0;
            JobBatch* batch = takeJobs(pool, pool.started + 1, &job, &taken);
            lock.unlock();
            for (std::uint32_t i = 0; i < taken; ++i)
                batch->run(batch->context, job + i, self.number);
            lock.lock();
            batch->finished += taken;
            if (batch->finished == batch->count && pool.waitingFor == batch) {
                // Woken once the lock is given up, so that the waiter does not wake to wait for it.
                lock.unlock();
                pool.done.notify_one();
                lock.lock();
            }
            continue;
        }
        if (pool.stopping) return;
        ++pool.sleeping;
        pool.wake.wait(lock);
        --pool.sleeping;
    }
}

}  // namespace

JobPool::~JobPool() {
    closeJobPool(*this);
}

bool openJobPool(JobPool& pool, std::uint32_t mostWorkers,
                 bool (*prepareWorker)(void* context, std::uint32_t thread), void* context) {
    closeJobPool(pool);
    pool.workers.reset(mostWorkers == 0 ? nullptr
                                        : new (std::nothrow) JobPool::Worker[mostWorkers]);
    if (mostWorkers != 0 && pool.workers == nullptr) return false;
    pool.mostWorkers = mostWorkers;
    pool.prepareWorker = prepareWorker;
    pool.context = context;
    pool.growing = true;
    pool.stopping = false;
    return true;
}

void submitJobs(JobPool& pool, JobBatch& batch) {
    batch.next = 0;
    batch.finished = 0;
    batch.later = nullptr;
    std::uint32_t toStart = 0;
    std::uint32_t woken = 0;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.newest != nullptr) {
            pool.newest->later = &batch;
        } else {
            pool.oldest = &batch;
        }
        pool.newest = &batch;
        if (pool.taking == nullptr && batch.count > 0) pool.taking = &batch;
        pool.untaken += batch.count;
        // Jobs that the workers awake (they take a job as they finish one) and the waiter will
        // not take soon wake a sleeping worker each, and beyond those start one each: waking a
        // thread costs about as much as a small job.
        const std::uint32_t awake = pool.started - pool.sleeping;
        const std::uint32_t covered = awake + kWaiterShare;
        const std::uint32_t needed = pool.untaken > covered ? pool.untaken - covered : 0;
        woken = needed < pool.sleeping ? needed : pool.sleeping;
        if (pool.growing && needed > woken) {
            toStart = needed - woken;
            const std::uint32_t room = pool.mostWorkers - pool.started;
            if (toStart > room) toStart = room;
        }
    }
    // Woken and started outside the lock, which the workers then find free.
    for (std::uint32_t i = 0; i < woken; ++i) pool.wake.notify_one();
    for (std::uint32_t i = 0; i < toStart; ++i) {
        const std::uint32_t number = pool.started + 1;
        JobPool::Worker& worker = pool.workers[pool.started];
        worker.pool = &pool;
        worker.number = number;
        worker.thread.run = runWorker;
        worker.thread.argument = &worker;
        if ((pool.prepareWorker != nullptr && !pool.prepareWorker(pool.context, number)) ||
            !startThread(worker.thread)) {
            // The jobs are done all the same, by the threads there are.
            pool.growing = false;
            break;
        }
        std::lock_guard<std::mutex> lock(pool.mutex);
        ++pool.started;
    }
}

void waitForJobs(JobPool& pool, JobBatch& batch) {
    std::unique_lock<std::mutex> lock(pool.mutex);
    // Batches are waited for in order: the jobs not taken yet are this batch's.
    while (batch.next < batch.count) {
        std::uint32_t job = 0;
        std::uint32_t taken = 0;
        JobBatch* own = takeJobs(pool, pool.started + 1, &job, &taken);
        lock.unlock();
        for (std::uint32_t i = 0; i < taken; ++i) own->run(own->context, job + i, 0);
        lock.lock();
        own->finished += taken;
    }
    pool.waitingFor = &batch;
    pool.done.wait(lock, [&] { return batch.finished == batch.count; });
    pool.waitingFor = nullptr;
    pool.oldest = batch.later;
    if (pool.oldest == nullptr) pool.newest = nullptr;
}

void closeJobPool(JobPool& pool) {
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.stopping = true;
    }
    pool.wake.notify_all();
    for (std::uint32_t i = 0; i < pool.started; ++i) joinThread(pool.workers[i].thread);
    pool.started = 0;
}

std::uint32_t startedWorkers(JobPool& pool) {
    std::lock_guard<std::mutex> lock(pool.mutex);
    return pool.started;
}

}  // namespace quentar::platform
