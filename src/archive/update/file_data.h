// The files' data in the archive, one behind the other: for each file the offset table when the
// mode compresses, then the stored sectors, each compressed when that pays and encrypted as the
// mode asks.
#pragma once

#include <cstdint>

#include "archive/update/sector_pipeline.h"
#include "archive/update/update.h"

namespace quentar::archive {

// Writes every file's data from update.dataStart on and fills each AddedFile's dataStart and
// compressedSize. The files are read by a reader of their own, a thread when there is more than
// one piece of work to overlap (else the calling thread reads): it reads by position, hands the
// sectors to the pipeline's threads and the pieces to the writer in order, and reads ahead within
// a bound of memory, so that the writer only writes. A file that is no longer the one whose size
// was taken, or that changes while it is read, fails with ReadFailed. Reports its failures; the
// caller restores.
[[nodiscard]] UpdateStatus writeFilesData(ArchiveUpdate& update, SectorPipeline& pipeline);

// Opens the file to add into the update's read handle and checks that it is the file whose
// size was taken, of the same size and unchanged.
[[nodiscard]] UpdateStatus reopenFileToAdd(ArchiveUpdate& update, const FileSource& file);

}  // namespace quentar::archive
