#include "archive/read/file_digests.h"

#include <memory>
#include <new>

#include "platform/interrupts.h"
#include "platform/job_pool.h"

namespace quentar::archive {
namespace {

constexpr std::uint32_t kPieceBytes = 1u << 18;

bool unchanged(platform::FileHandle handle, const FileSource& file) {
    platform::FileStamp now{};
    return platform::fileStamp(handle, &now) && platform::sameFileUnchanged(now, file.stamp);
}

void digestOne(FileDigest& job) {
    const FileSource& file = *job.file;
    const platform::FileHandle handle = platform::openForReading(file.openPath);
    if (!platform::isOpen(handle)) {
        job.problem = std::string("cannot open ") + file.openPath + " again";
        return;
    }
    const std::uint32_t room = file.size < kPieceBytes ? file.size : kPieceBytes;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[room == 0 ? 1 : room]);
    bool good = buffer != nullptr && unchanged(handle, file);
    for (std::uint64_t at = 0; good && at < file.size;) {
        if (platform::interruptRequested()) {
            good = false;
            break;
        }
        const std::uint64_t left = file.size - at;
        const auto length = static_cast<std::uint32_t>(left < room ? left : room);
        good = platform::readBytesAt(handle, at, buffer.get(), length) == length;
        if (good) digestUpdate(job.digest, buffer.get(), length);
        at += length;
    }
    job.read = good && unchanged(handle, file);
    if (!job.read) {
        job.problem = buffer == nullptr ? std::string("no memory to read ") + file.openPath
                                        : std::string("error while reading from ") + file.openPath +
                                              " (or it changed while it was read)";
    }
    platform::closeFile(handle);
}

void runDigest(void* context, std::uint32_t job, std::uint32_t) {
    digestOne((*static_cast<std::vector<FileDigest>*>(context))[job]);
}

}  // namespace

bool digestFiles(std::vector<FileDigest>& files, std::uint32_t threads) {
    if (files.empty()) return !platform::interruptRequested();
    platform::JobPool pool;
    const std::uint32_t workers = threads > 1 ? threads - 1 : 0;
    if (!platform::openJobPool(pool, workers)) {
        for (FileDigest& file : files) digestOne(file);
    } else {
        platform::JobBatch batch{runDigest, &files, static_cast<std::uint32_t>(files.size())};
        platform::submitJobs(pool, batch);
        platform::waitForJobs(pool, batch);
        platform::closeJobPool(pool);
    }
    return !platform::interruptRequested();
}

}  // namespace quentar::archive
