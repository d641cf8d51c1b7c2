// An update's failures as a Status: the code and the line that names the archive or the file
// concerned. The engine reports a failure where it finds it, before the archive is put back; the
// reporter keeps the first, and the edit's begin and commit hand it back.
#pragma once

#include <cstdint>
#include <functional>

#include "archive/edit/archive_edit.h"
#include "archive/update/update.h"
#include "quentar/status.h"

namespace quentar::archive {

// The Status of an update that ended with `status`, naming `path`; `details` says more of it.
Status updateFailure(const FailureDetails& details, UpdateStatus status, const char* path);

// What an update (or a writer of files' data) reports as it goes: the first failure kept,
// sectors told on.
struct UpdateReporter {
    const FailureDetails* details = nullptr;  // of the update reported on; null: none
    const char* archivePath = nullptr;        // named by the failures not reported where found
    Status failure;
    std::function<void(std::uint32_t sectors)> sectorsWritten;  // may be empty
    std::function<void()> failed;  // before the failure is put right (a bar makes way); may be empty
    UpdateEvents events{};
};

// Events that report to `reporter`, which must stay in place while they are used.
UpdateEvents reporterEvents(UpdateReporter& reporter);

// The Status of an update that ended with `status`: the failure it reported, or the line of one
// it does not report itself (no header, a stop, no memory).
Status statusOf(const UpdateReporter& reporter, UpdateStatus status);

// The edit of the archive at `path`: begun with the waiting rule of every command that writes,
// failures reported to `reporter`, which stays in place until the edit ends.
Status beginArchiveEdit(ArchiveEdit& edit, const char* path, std::uint32_t threads,
                        std::uint32_t waitMilliseconds, UpdateReporter& reporter);

// The edit's changes written as one update; on a failure the archive is as it was.
Status commitArchiveEdit(ArchiveEdit& edit, UpdateReporter& reporter);

}  // namespace quentar::archive
