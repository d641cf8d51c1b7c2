// Why an open failed, so that a message can tell a file another program holds from one the
// user may not write or one on a read-only file system. Each backend notes the reason of every
// open that fails, for the thread that asked.
#pragma once

namespace quentar::platform {

enum class OpenProblem {
    None,
    Missing,             // nothing under the path (or a folder on the way is missing)
    NotRegular,          // a folder, a FIFO, a device: no file to open
    Held,                // another handle keeps it from being opened so (a lock, a share mode)
    Denied,              // the permissions refuse it
    ReadOnlyFileSystem,  // it lies on a file system mounted read-only
    Other,
};

void noteOpenProblem(OpenProblem problem);
// The reason of the last open on this thread that failed.
OpenProblem lastOpenProblem();

}  // namespace quentar::platform
