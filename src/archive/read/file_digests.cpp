#include "archive/read/file_digests.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/interrupts.h"
#include "platform/job_pool.h"

namespace quentar::archive {
namespace {

// Files up to this size are read whole and digested on the pool's threads, this many bytes of
// them at a time; a larger one is read and digested in pieces of this size on the calling thread.
// Every read is on the calling thread, in order, so that the reads are the same in every run.
constexpr std::uint32_t kWholeBytes = 1u << 20;
constexpr std::uint64_t kBatchBytes = 16u << 20;
constexpr std::uint32_t kPieceBytes = 1u << 18;

bool unchanged(platform::FileHandle handle, const FileSource& file) {
    platform::FileStamp now{};
    return platform::fileStamp(handle, &now) && platform::sameFileUnchanged(now, file.stamp);
}

void fail(FileDigest& job, bool opened) {
    job.read = false;
    job.problem = opened ? std::string("error while reading from ") + job.file->openPath +
                               " (or it changed while it was read)"
                         : std::string("cannot open ") + job.file->openPath + " again";
}

// Reads the file: whole into `whole` (to be digested elsewhere), or digested here in pieces.
bool readOne(FileDigest& job, std::unique_ptr<unsigned char[]>& whole) {
    const FileSource& file = *job.file;
    const platform::FileHandle handle = platform::openForReading(file.openPath);
    if (!platform::isOpen(handle)) {
        fail(job, false);
        return false;
    }
    const bool small = file.size <= kWholeBytes;
    const std::uint32_t room = small ? file.size : kPieceBytes;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[room == 0 ? 1 : room]);
    // A file read in one piece is looked at once, behind its read.
    bool good = buffer != nullptr && (small || unchanged(handle, file));
    for (std::uint64_t at = 0; good && at < file.size;) {
        const std::uint64_t left = file.size - at;
        const auto length = static_cast<std::uint32_t>(left < room ? left : room);
        good = platform::readBytesAt(handle, at, buffer.get(), length) == length;
        if (good && !small) digestUpdate(job.digest, buffer.get(), length);
        at += length;
    }
    good = good && unchanged(handle, file);
    platform::closeFile(handle);
    if (!good) {
        fail(job, true);
        return false;
    }
    job.read = true;
    if (small) whole = std::move(buffer);
    return true;
}

struct Batch {
    std::vector<FileDigest>* files = nullptr;
    std::vector<std::size_t> members;
    std::vector<std::unique_ptr<unsigned char[]>> bytes;
    platform::JobBatch work;
    bool submitted = false;
};

void runDigest(void* context, std::uint32_t job, std::uint32_t) {
    Batch& batch = *static_cast<Batch*>(context);
    FileDigest& file = (*batch.files)[batch.members[job]];
    digestUpdate(file.digest, batch.bytes[job].get(), file.file->size);
}

}  // namespace

bool digestFiles(std::vector<FileDigest>& files, std::uint32_t threads) {
    if (files.empty()) return !platform::interruptRequested();
    platform::JobPool pool;
    if (!platform::openJobPool(pool, threads > 1 ? threads - 1 : 0)) {
        // Without the workers' records: everything on this thread.
        static_cast<void>(platform::openJobPool(pool, 0));
    }
    // Two batches: one read while the other is digested.
    Batch batches[2];
    std::size_t filling = 0;
    std::uint64_t filled = 0;
    const auto submit = [&](Batch& batch) {
        batch.work =
            platform::JobBatch{runDigest, &batch, static_cast<std::uint32_t>(batch.members.size())};
        platform::submitJobs(pool, batch.work);
        batch.submitted = true;
    };
    const auto finish = [&](Batch& batch) {
        if (batch.submitted) platform::waitForJobs(pool, batch.work);
        batch.submitted = false;
        batch.members.clear();
        batch.bytes.clear();
    };
    bool stopped = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (platform::interruptRequested()) {
            stopped = true;
            break;
        }
        std::unique_ptr<unsigned char[]> whole;
        if (!readOne(files[i], whole) || whole == nullptr) continue;
        Batch& batch = batches[filling];
        batch.files = &files;
        batch.members.push_back(i);
        batch.bytes.push_back(std::move(whole));
        filled += files[i].file->size;
        if (filled >= kBatchBytes) {
            submit(batch);
            filling = 1 - filling;
            finish(batches[filling]);
            filled = 0;
        }
    }
    if (!batches[filling].members.empty()) submit(batches[filling]);
    finish(batches[1 - filling]);
    finish(batches[filling]);
    platform::closeJobPool(pool);
    return !stopped && !platform::interruptRequested();
}

}  // namespace quentar::archive
