// Where `extract --all` may put a file named in the archive: the name's components below the
// target folder, `\` and `/` both separating. Whatever could land elsewhere, or be read as
// something else than a file by Windows or POSIX, is refused with its reason.
#pragma once

#include <string>
#include <vector>

namespace quentar::companion {

// The components of a safe name; false, with `reason`, for a name that is refused: empty, an
// absolute path, a drive letter or any colon, an empty, `.` or `..` component, a component
// ending in a dot or a space, a control character or one of < > " | ? *, or a device name
// such as CON, NUL, COM1 or LPT1 with or without an extension.
bool safeComponentsOf(const std::string& name, std::vector<std::string>& components,
                      std::string& reason);

}  // namespace quentar::companion
