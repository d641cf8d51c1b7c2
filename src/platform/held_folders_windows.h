// The Windows backend's held folders as the replacement steps reach them: by a path that runs
// through folders held open, so that no name on it can be changed while they are.
#pragma once

#include <string>

#include "platform/file_api.h"

namespace quentar::platform {

// The path of the entry `name` of the held `folder`, as the system's calls take it.
std::string pathInFolder(FolderHandle folder, const char* name);

}  // namespace quentar::platform
