// Whole files read as bytes: listfiles, and the tests' files. Archives address 32 bits, so files
// of 4 GiB or more are refused instead of being read.
#pragma once

#include <cstdint>
#include <string>

#include "archive/format/bytes.h"

namespace quentar::archive {

inline constexpr std::uint64_t MAX_FILE_BYTES = 0xFFFFFFFFull;

// Reads the whole file; on failure `error` says why in one line.
bool readFileBytes(const char* path, Bytes& out, std::string& error);

}  // namespace quentar::archive
