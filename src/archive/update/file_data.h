// The files' data in the archive, one behind the other: for each file the offset table when the
// mode compresses, then the stored sectors, each compressed when that pays and encrypted as the
// mode asks.
#pragma once

#include <cstdint>

#include "archive/update/sector_pipeline.h"
#include "archive/update/update.h"

namespace quentar::archive {

// What writing files' data takes: where they go, the archive's sector size, the threads and
// whom to tell. The update's engine writes into the archive in place, a compaction into the new
// file it writes.
struct DataWriter {
    platform::FileHandle destination = platform::kClosedFile;  // not owned
    const char* destinationPath = nullptr;                     // named in messages
    std::uint32_t sectorSize = 0;
    SectorPipeline* pipeline = nullptr;  // the threads that store the sectors
    // The threads the caller may use: with more than one, the files are read on a thread of
    // their own when there is more than one piece of reading to overlap with the writing.
    std::uint32_t threads = 1;
    const UpdateEvents* events = nullptr;  // told of progress and of failures where found
    // The first file, open from its check before the first write: the writer takes the handle
    // over (and closes it). Null, or closed: each file is opened when its data are read.
    platform::FileHandle* firstFileOpen = nullptr;
    // Of a CannotReopenFile, why the open failed; may be null.
    platform::OpenProblem* openProblem = nullptr;
};

// Writes the data of the `count` files from the absolute `dataStart` on, through `to`, and fills
// each AddedFile's dataStart and compressedSize. The files are read by a reader of their own, a
// thread when it pays (else the calling thread reads): it reads by position, hands the sectors
// to the pipeline's threads and the pieces to the writer in order, and reads ahead within a
// bound of memory, so that the writer only writes. A file that is no longer the one whose size
// was taken, or that changes while it is read, fails with ReadFailed. Reports its failures; the
// caller restores.
[[nodiscard]] UpdateStatus writeFilesData(const DataWriter& to, const FileSource* files,
                                          AddedFile* added, std::uint32_t count,
                                          std::uint32_t dataStart);

}  // namespace quentar::archive
