// What remove and rename share: an in-place edit of the hash table is one engine update, whose
// failures are told where the engine finds them, and here for those it leaves unsaid.
#pragma once

#include "archive/update.h"

namespace quentar::companion {

// The exit status of an edit that ended with `status`, after the line of a failure the engine
// does not report itself (no header, a stop, no memory).
int endOfEdit(const archive::ArchiveUpdate& update, archive::UpdateStatus status);

}  // namespace quentar::companion
