// The corpus files of the benchmarks: files found on any Debian-like machine (the licence and
// copyright texts, an executable, a gzip file from the documentation), each with a fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quentar::bench {

using Bytes = std::vector<unsigned char>;

struct Item {
    std::string name;
    std::string kind;  // "file" or "class"
    Bytes data;
};

// At most `limit` bytes from the start of the file; nothing when it cannot be read.
Bytes readFile(const std::filesystem::path& path, std::size_t limit);

// A small xorshift generator: the same bytes on every machine for a seed.
struct Rng {
    std::uint64_t state;
    explicit Rng(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 16);
    }
};

// Up to 4 MiB of text: the word list when there is one, the licence texts and the packages'
// copyright files, in path order.
Item textFile();
// Up to 8 MiB of an executable (cmake, gdb or perl; else the running benchmark).
Item executableFile();
// The largest gzip file of the documentation up to 4 MiB (else generated text deflated).
Item compressedFile();

}  // namespace quentar::bench
