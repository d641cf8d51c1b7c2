// The update without its protection: no safety copy, no flushes, no restore. Only the
// benchmark's baseline is built with this file in place of safety_copy.cpp, to measure what
// the protection costs; the tool never is.
#include "archive/update/safety_copy.h"

namespace quentar::archive {

std::uint64_t safetyCopyEnd(const ArchiveUpdate& update) { return update.worstEnd; }

UpdateStatus protectOriginal(const ArchiveUpdate&) { return UpdateStatus::Ok; }

bool makeDurable(const ArchiveUpdate&) { return true; }

void startMakingDurable(platform::FileHandle) {}

void restoreOriginal(const ArchiveUpdate&, bool) {}

}  // namespace quentar::archive
