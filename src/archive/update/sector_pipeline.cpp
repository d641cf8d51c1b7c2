#include "archive/update/sector_pipeline.h"

#include <new>

namespace quentar::archive {

void storeJob(const SectorBatch& batch, SectorJob& job, compress::CompressWorkspace* workspace) {
    job.stored =
        batch.compression == SectorCompression::None
            ? StoredSector{job.raw, job.length}
            : compressSector(batch.compression, *workspace, job.buffer, job.raw, job.length);
    encryptStored(batch.encryption, batch.keyBase, job.stored.bytes, job.stored.length, job.index);
}

SectorPipeline::~SectorPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::uint32_t i = 0; i < started_; ++i) platform::joinThread(workers_[i].thread);
}

bool SectorPipeline::start(std::uint32_t threads, bool compressing) {
    const std::uint32_t count = threads <= 1 ? 1 : threads;
    workers_.reset(new (std::nothrow) Worker[count]);
    if (workers_ == nullptr) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Without compression a workspace is never used: none is made.
        if (!compressing) continue;
        workers_[i].workspace.reset(new (std::nothrow) compress::CompressWorkspace);
        if (workers_[i].workspace == nullptr) return false;
    }
    if (count == 1) return true;
    for (std::uint32_t i = 0; i < count; ++i) {
        Worker& worker = workers_[i];
        worker.pipeline = this;
        worker.thread.run = runWorker;
        worker.thread.argument = &worker;
        if (!platform::startThread(worker.thread)) break;
        ++started_;
    }
    if (started_ == 1) {
        // One worker is no help: it is stopped, and the calling thread does the work.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        platform::joinThread(workers_[0].thread);
        started_ = 0;
        stopping_ = false;
    }
    return true;
}

void SectorPipeline::runWorker(void* worker) {
    Worker& self = *static_cast<Worker*>(worker);
    self.pipeline->work(self.workspace.get());
}

void SectorPipeline::work(compress::CompressWorkspace* workspace) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The oldest batch with a job left: the writer waits for the batches in that order.
        SectorBatch* batch = nullptr;
        for (std::uint32_t i = 0; i < queued_; ++i) {
            if (queue_[i]->next < queue_[i]->count) {
                batch = queue_[i];
                break;
            }
        }
        if (batch == nullptr) {
            if (stopping_) return;
            wake_.wait(lock);
            continue;
        }
        SectorJob& job = batch->jobs[batch->next++];
        lock.unlock();
        storeJob(*batch, job, workspace);
        lock.lock();
        if (++batch->finished == batch->count) done_.notify_all();
    }
}

void SectorPipeline::submit(SectorBatch& batch) {
    batch.next = 0;
    batch.finished = 0;
    if (!hasWorkers()) {
        for (std::uint32_t i = 0; i < batch.count; ++i) {
            storeJob(batch, batch.jobs[i], workers_[0].workspace.get());
        }
        batch.next = batch.finished = batch.count;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_[queued_++] = &batch;
    }
    wake_.notify_all();
}

void SectorPipeline::wait(SectorBatch& batch) {
    if (!hasWorkers()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return batch.finished == batch.count; });
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < queued_; ++i) {
        if (queue_[i] != &batch) queue_[kept++] = queue_[i];
    }
    queued_ = kept;
}

std::uint32_t defaultThreadCount() { return platform::processorCount(); }

}  // namespace quentar::archive
