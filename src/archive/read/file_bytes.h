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

// The same for a file of at most `limit` bytes. One that holds more is read no further than
// that (a device or a pipe may never end): false with `tooLarge`, `out` and `error` empty.
bool readFileBytesUpTo(const char* path, std::uint64_t limit, Bytes& out, std::string& error,
                       bool& tooLarge);

}  // namespace quentar::archive
