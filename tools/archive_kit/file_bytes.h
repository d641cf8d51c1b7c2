// Whole files as bytes, for the companion and the tests. Archives address 32 bits, so files
// of 4 GiB or more are refused instead of being read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quentar::kit {

using Bytes = std::vector<unsigned char>;

inline constexpr std::uint64_t MAX_FILE_BYTES = 0xFFFFFFFFull;

// Reads the whole file; on failure `error` says why in one line.
bool readFileBytes(const char* path, Bytes& out, std::string& error);

// Creates a file that must not exist yet (a symbolic link there counts as existing) and opens
// it for writing bytes; nullptr with errno set on failure.
std::FILE* createNewFile(const char* path);

// Writes `bytes` to a file that must not exist yet.
bool writeNewFile(const char* path, const Bytes& bytes, std::string& error);

// Writes `bytes`, creating the file or replacing its content.
bool writeFileBytes(const char* path, const Bytes& bytes, std::string& error);

}  // namespace quentar::kit
