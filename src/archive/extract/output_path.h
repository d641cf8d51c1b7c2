// Where `extract --all` may put a file named in the archive: the name's components below the
// target folder, `\` and `/` both separating. Whatever could land elsewhere, or be read as
// something else than a file by the system at hand, is refused with its reason.
#pragma once

#include <string>
#include <vector>

namespace quentar::archive {

// The components of a safe name; false, with `reason`, for a name that is refused: empty, an
// absolute path, an empty, `.` or `..` component or a control character on every system, and
// what the system's own rule refuses (platform::nameFault: nothing more on POSIX; on Windows
// any colon, a component ending in a dot or a space, one of < > " | ? *, or a device name
// such as CON, NUL, COM1 or LPT1 with or without an extension).
// The name is read in `codePage`: a byte that is no text there is spelled \xNN, so that every
// name gives a file.
bool safeComponentsOf(const std::string& name, std::vector<std::string>& components,
                      std::string& reason, unsigned codePage = 0);

}  // namespace quentar::archive
