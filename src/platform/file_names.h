// Which names a file of this system can take, for files whose names come from elsewhere (an
// archive's entries). The rules every system shares (no empty, `.` or `..` component, no
// absolute path, no control character) are the caller's; these are the system's own.
#pragma once

#include <string>

namespace quentar::platform {

// Why `component` (one part of a path, without separators) cannot name a file here, or would
// name something else than a file; nullptr when it is an ordinary name. POSIX refuses nothing
// more. Windows refuses what windowsNameFault refuses.
const char* nameFault(const std::string& component);

// The Windows rule, on every build (so that it can be checked anywhere): a colon (a drive
// letter or a stream), one of < > " | ? *, a trailing dot or space (Windows drops them), and a
// device name such as CON, NUL, COM1 or LPT1 with or without an extension.
const char* windowsNameFault(const std::string& component);

}  // namespace quentar::platform
