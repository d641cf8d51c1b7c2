// The companion's lines for the failures of an update, on standard error.
#pragma once

#include "archive/update/archive_edit.h"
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

// The edit of a command that writes the archive at `path`: begun with the waiting rule every
// writing command shares, stop requests handled, failures told through `events` (which stay in
// place until the edit ends; failureEvents(edit.update) prints them). EXIT_OK, or the exit status
// of a failure, whose line is printed.
[[nodiscard]] int beginArchiveEdit(archive::ArchiveEdit& edit, const char* path,
                                   std::uint32_t threads, const archive::UpdateEvents& events);

// The edit's changes written as one update: EXIT_OK, or the exit status of a failure, whose line
// is printed; the archive is then as it was.
[[nodiscard]] int commitArchiveEdit(archive::ArchiveEdit& edit);

}  // namespace quentar::companion
