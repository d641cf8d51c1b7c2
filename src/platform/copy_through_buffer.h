// The portable way to move bytes between two open files: read into a buffer, write it out.
// Backends use it where the system offers nothing better, with their own read and write.
#pragma once

#include <cstdint>

#include "platform/file_api.h"

namespace quentar::platform {

using ReadFunction = std::uint32_t (*)(FileHandle, void*, std::uint32_t);
using WriteFunction = std::uint32_t (*)(FileHandle, const void*, std::uint32_t);

CopyOutcome copyThroughBuffer(FileHandle source, FileHandle destination, std::uint32_t count,
                              ReadFunction read, WriteFunction write);

}  // namespace quentar::platform
