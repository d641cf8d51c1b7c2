// The companion's lines for the failures of an update, on standard error.
#pragma once

#include "archive/update.h"

namespace quentar::companion {

// "quentar-archive: ..." naming `path`, for every status that has a message of its own.
void printUpdateFailure(const archive::ArchiveUpdate& update, archive::UpdateStatus status,
                        const char* path);

// Events that print failures so; `context` must be the update itself.
archive::UpdateEvents failureEvents(const archive::ArchiveUpdate& update);

}  // namespace quentar::companion
