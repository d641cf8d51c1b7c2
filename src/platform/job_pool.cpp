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

// Takes the next job of the oldest batch that has one; the pool's mutex is held.
JobBatch* takeJob(JobPool& pool, std::uint32_t* job) {
    JobBatch* batch = pool.taking;
    *job = batch->next++;
    --pool.untaken;
    if (batch->next == batch->count) pool.taking = nextWithJobs(batch->later);
    return batch;
}

// The worker is done with a job of `batch`; the mutex is held.
void finishJob(JobPool& pool, JobBatch& batch) {
    if (++batch.finished == batch.count) pool.done.notify_one();
}

void runWorker(void* record) {
    auto& self = *static_cast<JobPool::Worker*>(record);
    JobPool& pool = *self.pool;
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
        if (pool.taking != nullptr) {
            std::uint32_t job = 0;
            JobBatch* batch = takeJob(pool, &job);
            lock.unlock();
            batch->run(batch->context, job, self.number);
            lock.lock();
            finishJob(pool, *batch);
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
        // One sleeping worker woken for each job, no more.
        const std::uint32_t woken = batch.count < pool.sleeping ? batch.count : pool.sleeping;
        for (std::uint32_t i = 0; i < woken; ++i) pool.wake.notify_one();
        // Work that the sleeping workers and the waiter will not take soon gets a worker more.
        const std::uint32_t covered = pool.sleeping + kWaiterShare;
        if (pool.growing && pool.untaken > covered) {
            toStart = pool.untaken - covered;
            const std::uint32_t room = pool.mostWorkers - pool.started;
            if (toStart > room) toStart = room;
        }
    }
    // Started outside the lock: the running workers go on taking jobs meanwhile.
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
        JobBatch* taken = takeJob(pool, &job);
        lock.unlock();
        taken->run(taken->context, job, 0);
        lock.lock();
        ++taken->finished;
    }
    pool.done.wait(lock, [&] { return batch.finished == batch.count; });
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
