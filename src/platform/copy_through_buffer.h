// The portable way to move bytes between two open files: read into a buffer, write it out.
// Backends use it where the system offers nothing better.
#pragma once

#include <cstdint>

#include "platform/file_api.h"

namespace quentar::platform {

std::uint32_t copyThroughBuffer(FileHandle source, FileHandle destination, std::uint32_t count);

}  // namespace quentar::platform
