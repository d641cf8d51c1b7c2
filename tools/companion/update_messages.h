// The companion's lines for the failures of an update, on standard error.
#pragma once

#include "archive/update/update.h"
#include "archive/read/archive_source.h"
#include "platform/interrupts.h"

namespace quentar::companion {

// "quentar-archive: ..." naming `path`, for every status that has a message of its own.
void printUpdateFailure(const archive::ArchiveUpdate& update, archive::UpdateStatus status,
                        const char* path);

// The exit status of a command whose update ended with `status`, after the line of a failure
// that the update does not report itself (no header, a stop, no memory).
int exitStatusOf(const archive::ArchiveUpdate& update, archive::UpdateStatus status);

// Events that print failures so; `context` must be the update itself.
archive::UpdateEvents failureEvents(const archive::ArchiveUpdate& update);

// For the commands that change entries in place: `edit(update)` over an update of the archive
// at `path` whose failures are printed as they come, with stop requests handled; the update is
// released afterwards, and `edit`'s exit status returned.
template <typename Edit>
int editInPlace(const char* path, Edit edit) {
    platform::installInterruptHandlers();
    archive::ArchiveUpdate update;
    update.archiveOpenPath = path;
    update.archivePath = path;
    update.waitMilliseconds = archive::READER_WAIT_MS;
    const archive::UpdateEvents events = failureEvents(update);
    update.events = &events;
    const int status = edit(update);
    archive::releaseUpdate(update);
    return status;
}

}  // namespace quentar::companion
