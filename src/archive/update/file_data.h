// One file's data in the archive: the offset table when the mode compresses, then the stored
// sectors, each compressed when that pays and encrypted as the mode asks.
#pragma once

#include <cstdint>

#include "archive/update/sector_pipeline.h"
#include "archive/update/update.h"

namespace quentar::archive {

// Writes `file`'s data at the absolute position `dataStart` and fills `added`'s dataStart and
// compressedSize. The file to add is read through the update's read handle, opened here
// unless it already holds the file, and closed at the end. A file that is no longer the one
// whose size was taken, or that changes while it is read, fails with ReadFailed. Reports its
// failures; the caller restores.
[[nodiscard]] UpdateStatus writeFileData(ArchiveUpdate& update, const FileSource& file,
                                         std::uint32_t dataStart, SectorPipeline& pipeline,
                                         AddedFile& added);

// Opens the file to add into the update's read handle and checks that it is the file whose
// size was taken, of the same size and unchanged.
[[nodiscard]] UpdateStatus reopenFileToAdd(ArchiveUpdate& update, const FileSource& file);

}  // namespace quentar::archive
