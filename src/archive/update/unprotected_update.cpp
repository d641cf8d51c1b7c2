// The update without its protection: no safety copy, no flushes, no restore. Only the
// benchmark's baseline is built with this file in place of safety_copy.cpp, to measure what
// the protection costs; the tool never is.
#include "archive/update/safety_copy.h"

namespace quentar::archive {

std::uint64_t safetyCopyEnd(const ArchiveSnapshot&, std::uint64_t worstEnd) {
    return worstEnd;
}

UpdateStatus protectOriginal(const ArchiveSnapshot&, std::uint64_t) {
    return UpdateStatus::Ok;
}

bool makeDurable(platform::FileHandle) {
    return true;
}

void startMakingDurable(platform::FileHandle) {}

void restoreOriginal(const ArchiveSnapshot&, std::uint64_t, bool) {}

}  // namespace quentar::archive
