// The compressor over memory, for the fuzz targets: the settings byte they share, and a
// stream made from a buffer whose reader hands out at most `chunk` bytes per call (0: all
// that is asked for).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress/implode_compress.h"

namespace quentar::fuzz {

// Settings byte: bit 0 literal mode; bits 1-2 dictionary (0: 1024, 1: 2048, else 4096);
// bits 3-7 the most the reader hands out per call.
struct ImplodeSettings {
    std::uint32_t mode;
    std::uint32_t dictionary;
    std::uint32_t chunk;
};

inline ImplodeSettings settingsOf(std::uint8_t byte) {
    const std::uint32_t dictionaryBits = (byte >> 1) & 3u;
    return {byte & 1u,
            dictionaryBits == 0   ? 1024u
            : dictionaryBits == 1 ? 2048u
                                  : 4096u,
            static_cast<std::uint32_t>(byte >> 3)};
}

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

// The stream of input[0, size); a setting the compressor refuses is a fault of the target.
inline std::vector<unsigned char> implodeMemory(compress::ImplodeState& work,
                                                const std::uint8_t* input, std::size_t size,
                                                std::uint32_t mode, std::uint32_t dictionary,
                                                std::uint32_t chunk) {
    Memory m{input, size, 0, chunk, {}};
    if (compress::implodeCompress(readMemory, writeMemory, &work, &m, &mode, &dictionary) !=
        compress::IMPLODE_OK) {
        std::abort();
    }
    return m.stream;
}

}  // namespace quentar::fuzz
