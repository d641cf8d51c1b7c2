/*
 * Connects sector storage to the job pool, whose callbacks carry an untyped pointer that is turned
 * back here into the pipeline or the batch. startSectorPipeline has to succeed before a batch from
 * sectorJobs runs, because runJob takes its workspace from the array allocated there. Each thread
 * number has its own slot in that array.
 */
#include "archive/update/sector_pipeline.h"

#include <new>

namespace quentar::archive {
namespace {

bool makeWorkspace(SectorPipeline& pipeline, std::uint32_t thread) {
    // Without compression the slot stays null and this still succeeds, so such a pipeline must get
    // only batches with SectorCompression::None: storeJob dereferences the workspace for others.
    if (!pipeline.compressing || pipeline.workspaces[thread] != nullptr) return true;
    pipeline.workspaces[thread].reset(new (std::nothrow) compress::CompressWorkspace);
    return pipeline.workspaces[thread] != nullptr;
}

bool prepareWorker(void* pipeline, std::uint32_t thread) {
    return makeWorkspace(*static_cast<SectorPipeline*>(pipeline), thread);
}

void runJob(void* context, std::uint32_t job, std::uint32_t thread) {
    auto& batch = *static_cast<SectorBatch*>(context);
    storeJob(batch, batch.jobs[job], batch.pipeline->workspaces[thread].get());
}

}  // namespace

void storeJob(const SectorBatch& batch, SectorJob& job, compress::CompressWorkspace* workspace) {
    job.stored =
        batch.compression == SectorCompression::None
            ? StoredSector{job.raw, job.length}
            : compressSector(batch.compression, *workspace, job.buffer, job.raw, job.length);
    // With None, stored.bytes is job.raw itself, so this overwrites the sector as read.
    if (batch.encrypting) {
        encryptStored(batch.encryption, batch.keyBase, job.stored.bytes, job.stored.length,
                      job.index);
    }
}

SectorPipeline::~SectorPipeline() {
    // The workers end before the workspaces they use go.
    platform::closeJobPool(pool);
}

bool startSectorPipeline(SectorPipeline& pipeline, std::uint32_t threads, bool compressing) {
    // The waiting thread is number 0: 4 threads give 3 workers and 4 slots, 0 or 1 give no worker
    // and one slot.
    const std::uint32_t workers = threads <= 1 ? 0 : threads - 1;
    pipeline.compressing = compressing;
    pipeline.workspaces.reset(new (std::nothrow)
                                  std::unique_ptr<compress::CompressWorkspace>[workers + 1]);
    if (pipeline.workspaces == nullptr) return false;
    // The waiting thread's own, made now: it may have to store any batch.
    if (!makeWorkspace(pipeline, 0)) return false;
    return platform::openJobPool(pipeline.pool, workers, prepareWorker, &pipeline);
}

platform::JobBatch& sectorJobs(SectorPipeline& pipeline, SectorBatch& batch) {
    batch.pipeline = &pipeline;
    batch.work = platform::JobBatch{runJob, &batch, batch.count};
    return batch.work;
}

std::uint32_t defaultThreadCount() {
    return platform::processorCount();
}

}  // namespace quentar::archive
