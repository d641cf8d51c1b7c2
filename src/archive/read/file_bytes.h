// Whole files as bytes, for the companion and the tests. Archives address 32 bits, so files
// of 4 GiB or more are refused instead of being read.
#pragma once

#include <cstdint>
#include <string>

#include "archive/format/bytes.h"

namespace quentar::archive {

inline constexpr std::uint64_t MAX_FILE_BYTES = 0xFFFFFFFFull;

// Reads the whole file; on failure `error` says why in one line.
bool readFileBytes(const char* path, Bytes& out, std::string& error);

// Writes `bytes` to a file that must not exist yet (a symbolic link there counts as existing),
// through a temporary beside it that is flushed and put in place only where the path still
// names nothing: an existing file is never overwritten, and a failure leaves no file.
bool writeNewFile(const char* path, const Bytes& bytes, std::string& error);

// Writes `bytes`, creating the file or replacing its content, through the C library (for the
// tests' own files).
bool writeFileBytes(const char* path, const Bytes& bytes, std::string& error);

}  // namespace quentar::archive
