// Finding the archive's header inside its file: candidates lie on every multiple of 256.
#pragma once

#include <cstdint>

#include "platform/file_api.h"

namespace quentar::archive {

// Looks at offsets 0, 256, 512, ... of the file for the magic and a header size whose low two
// bytes are 32. The search ends at the first candidate with fewer than 32 bytes behind it, or
// at the first one that 32-bit positions cannot address, or between two chunks once a stop
// has been requested. On success fills `archiveStart` and the 32 header bytes as found.
bool findArchiveHeader(platform::FileHandle archive, std::uint32_t* archiveStart,
                       unsigned char* headerBytes);

// The same search over `count` bytes of a file that begin at its offset `first` (a multiple of
// 256): the offset of the first candidate whose 32 bytes all lie among them and make a header
// start, or -1. Both searches are this one.
std::int64_t findHeaderAmong(const unsigned char* bytes, std::uint64_t count, std::uint64_t first);

}  // namespace quentar::archive
