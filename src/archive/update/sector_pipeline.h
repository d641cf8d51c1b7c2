// Sectors stored on several threads. Sectors are independent streams, so the sectors of a
// batch can be compressed and encrypted in any order and on any thread; the writer then takes
// the results in order, so the archive's bytes are the same for every thread count. The
// threads are a job pool (platform/job_pool.h): batches are handed over ahead of time, so that
// the sectors of later batches are worked on while the writer writes the earlier ones, and a
// batch of a sector or two is stored by the writer itself when it comes to it.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/format/storage_mode.h"
#include "archive/update/sector_storage.h"
#include "compress/compress_in_place.h"
#include "platform/job_pool.h"

namespace quentar::archive {

struct SectorJob {
    unsigned char* raw;  // the sector as read; encrypted in place when stored as read
    std::uint32_t length;
    std::uint32_t index;    // the sector's index in its file: its key's addend
    unsigned char* buffer;  // length + 1 bytes for the compressed form
    StoredSector stored;    // the result, compressed when that paid (and encrypted, see below)
};

struct SectorBatch {
    SectorCompression compression;
    SectorEncryption encryption;
    std::uint32_t keyBase;
    // False while the key is not known yet (it follows from where the file's data begins, which
    // the files before it decide): the sectors are then only compressed, and the writer
    // encrypts them once it knows the key.
    bool encrypting;
    SectorJob* jobs;
    std::uint32_t count;
    // Kept by the pipeline.
    platform::JobBatch work;
    struct SectorPipeline* pipeline;
};

// The job pool with a compression workspace for each thread that may run a job, made before
// that thread's first job. With one thread in all there is no worker: every sector is stored
// on the thread that waits for it.
struct SectorPipeline {
    SectorPipeline() = default;
    SectorPipeline(const SectorPipeline&) = delete;
    SectorPipeline& operator=(const SectorPipeline&) = delete;
    ~SectorPipeline();

    platform::JobPool pool;
    bool compressing = false;
    // One for each thread that may run a job (see platform::JobBatch); null until needed, and
    // when nothing compresses. Released after the workers have ended.
    std::unique_ptr<std::unique_ptr<compress::CompressWorkspace>[]> workspaces;
};

// Prepares the pipeline for `threads` threads in all (the waiting one among them); workers are
// started only when there is work for them, and one the system cannot start is done without:
// the stored sectors are the same with any number of them. False when memory cannot be had;
// the pipeline is then unusable.
[[nodiscard]] bool startSectorPipeline(SectorPipeline& pipeline, std::uint32_t threads,
                                       bool compressing);

// The batch's sectors as jobs for the pipeline's pool, to be handed over (submitJobs, or an
// ordered pipeline over the pool); the batch must stay in place until they are waited for.
platform::JobBatch& sectorJobs(SectorPipeline& pipeline, SectorBatch& batch);

// Stores one sector: compressed as the batch says when that pays, then encrypted when the
// batch is `encrypting`. `workspace` is the calling thread's own; it may be null when the batch
// does not compress.
void storeJob(const SectorBatch& batch, SectorJob& job, compress::CompressWorkspace* workspace);

// The threads an update uses when none are asked for: the processors this process may run on.
std::uint32_t defaultThreadCount();

}  // namespace quentar::archive
