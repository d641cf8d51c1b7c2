// The compressor's callbacks over memory, for the fuzz targets: the input handed out at most
// `chunk` bytes per call (0: all that is asked for), the stream collected in `stream`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quentar::fuzz {

struct Memory {
    const std::uint8_t* input;
    std::size_t size;
    std::size_t pos;
    std::uint32_t chunk;
    std::vector<unsigned char> stream;
};

inline std::uint32_t readMemory(unsigned char* buffer, std::uint32_t* count, void* param) {
    auto& m = *static_cast<Memory*>(param);
    std::size_t n = m.size - m.pos;
    n = n < *count ? n : *count;
    n = m.chunk != 0 && n > m.chunk ? m.chunk : n;
    if (n != 0) {
        std::memcpy(buffer, m.input + m.pos, n);
    }
    m.pos += n;
    return static_cast<std::uint32_t>(n);
}

inline void writeMemory(const unsigned char* buffer, std::uint32_t* count, void* param) {
    auto& m = *static_cast<Memory*>(param);
    m.stream.insert(m.stream.end(), buffer, buffer + *count);
}

}  // namespace quentar::fuzz
