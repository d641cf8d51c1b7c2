// Why a write failed, so that a message can tell a full disk or a file size limit from any other
// failure of the system. Each backend notes the reason of every write, copy or flush that fails,
// for the thread that asked; one that succeeds notes nothing, so the reason of a failure stays
// what it was while the caller puts things back.
#pragma once

#include <string>

namespace quentar::platform {

enum class WriteProblem {
    None,
    DiskFull,      // no space left on the file's disk
    FileTooLarge,  // the file would grow beyond the size limit of the process or the system
    Other,
};

void noteWriteProblem(WriteProblem problem);
// The reason of the last write, copy or flush on this thread that failed.
WriteProblem lastWriteProblem();

// ": " and the system's reason for the last failed write of this thread, to follow the line
// that names what was written, where that reason is a full disk or a file size limit; empty for
// any other failure, whose line stays as it is.
std::string lastWriteReason();

}  // namespace quentar::platform
