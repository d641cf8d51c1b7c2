// The archive format's constant table of 1,280 words: rows 0 to 3 drive the name hash of the
// matching hash type, row 4 drives the block cipher.
#pragma once

#include <array>
#include <cstdint>

namespace quentar::cipher {

inline constexpr std::uint32_t CRYPT_TABLE_SIZE = 1280;
inline constexpr std::uint32_t CRYPT_TABLE_CIPHER_ROW = 0x400;

namespace detail {
// The format's generator: the seed runs down one column (five rows) before the next column.
constexpr std::array<std::uint32_t, CRYPT_TABLE_SIZE> buildCryptTable() {
    std::array<std::uint32_t, CRYPT_TABLE_SIZE> table{};
    std::uint32_t seed = 0x00100001;
    for (std::uint32_t column = 0; column < 256; ++column) {
        for (std::uint32_t row = 0; row < 5; ++row) {
            seed = (seed * 125 + 3) % 0x2AAAAB;
            std::uint32_t high = seed & 0xFFFF;
            seed = (seed * 125 + 3) % 0x2AAAAB;
            std::uint32_t low = seed & 0xFFFF;
            table[row * 256 + column] = (high << 16) | low;
        }
    }
    return table;
}
}  // namespace detail

// Computed by the compiler: a constant array in the binary, never built at start-up.
inline constexpr std::array<std::uint32_t, CRYPT_TABLE_SIZE> CryptTable = detail::buildCryptTable();

}  // namespace quentar::cipher
