// Little-endian numbers at any address: the archive's words, the cipher's and the tables', and
// the bytes the implode compressor and decoder take in at once. Where the machine is
// little-endian itself each is one load or store. It depends on nothing, so that the cipher and
// the compressor, below format/, take it from here too.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quentar {

inline std::uint16_t loadU16(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint16_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t loadU32(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    return std::uint32_t{loadU16(p)} | std::uint32_t{loadU16(p + 2)} << 16;
}

inline std::uint64_t loadU64(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    return std::uint64_t{loadU32(p)} | std::uint64_t{loadU32(p + 4)} << 32;
}

inline void storeU16(unsigned char* p, std::uint16_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, sizeof value);
        return;
    }
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

inline void storeU32(unsigned char* p, std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, sizeof value);
        return;
    }
    storeU16(p, static_cast<std::uint16_t>(value));
    storeU16(p + 2, static_cast<std::uint16_t>(value >> 16));
}

inline void storeU64(unsigned char* p, std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, sizeof value);
        return;
    }
    storeU32(p, static_cast<std::uint32_t>(value));
    storeU32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace quentar
