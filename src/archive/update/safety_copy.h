// What keeps the archive during an update: a copy of the old tables beyond everything the
// update writes, a header naming it while the data goes in, and the way back after a failure.
// The order of the steps and the invariant of each are in docs/safe-update.md.
#pragma once

#include <cstdint>

#include "archive/update/update.h"

namespace quentar::archive {

// Each step takes the archive as the update read it and `worstEnd`, the absolute end of the new
// archive if no sector shrinks: the copy lies beyond it and beyond the file's end.

// The absolute end of the safety copy; the update needs positions up to it.
std::uint64_t safetyCopyEnd(const ArchiveSnapshot& archive, std::uint64_t worstEnd);

// Writes the safety copy (with the bytes behind the archive that the new data may cover) and
// the header naming it, each made durable. On failure it has put the file back as it was
// itself, and returns the step that failed: WriteFailed or HeaderWriteFailed.
UpdateStatus protectOriginal(const ArchiveSnapshot& archive, std::uint64_t worstEnd);

// Makes what was written so far durable: the ordering point between data and header.
bool makeDurable(platform::FileHandle written);

// Hands what was written so far to the disk without waiting, so the next flush is short.
void startMakingDurable(platform::FileHandle written);

// Puts the original tables (from the safety copy), header and length back; used after any
// failure that follows a successful protectOriginal. `finalHeaderWritten`: the header naming the new archive was
// (perhaps partly) written. When a step of it fails, the header in place still names intact
// tables.
void restoreOriginal(const ArchiveSnapshot& archive, std::uint64_t worstEnd,
                     bool finalHeaderWritten);

}  // namespace quentar::archive
