// The companion's lines for the failures of an update, on standard error.
#pragma once

#include "archive/update.h"

namespace quentar::companion {

// "quentar-archive: ..." naming `path`, for every status that has a message of its own.
void printUpdateFailure(const archive::ArchiveUpdate& update, archive::UpdateStatus status,
                        const char* path);

// The exit status of a command whose update ended with `status`, after the line of a failure
// that the update does not report itself (no header, a stop, no memory).
int exitStatusOf(const archive::ArchiveUpdate& update, archive::UpdateStatus status);

// Events that print failures so; `context` must be the update itself.
archive::UpdateEvents failureEvents(const archive::ArchiveUpdate& update);

}  // namespace quentar::companion
