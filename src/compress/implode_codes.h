// The implode stream's codes and the symbol tables made from them (the bit output: implode_bits.h).
//
// A stream is two header bytes (literal mode, low distance bits) and then a bit stream, filled
// from bit 0 of each byte upward. A symbol is a literal (flag bit 0, then the byte's code) or a
// match length (flag bit 1, length class code, extra bits), a match being followed by its
// distance: a coded high part and plain low bits. All codes are prefix codes given by their
// lengths alone; canonicalCodes makes them, for the compressor's symbol tables and the decoder's
// lookup tables alike.
#pragma once

#include <array>
#include <cstdint>

#include "compress/implode_state.h"

namespace quentar::compress {

// Length classes: class c covers the lengths from LENGTH_BASE[c] on, with LENGTH_EXTRA_BITS[c]
// extra bits holding L - LENGTH_BASE[c]. Class 15's last value, 519, is the end symbol.
inline constexpr std::array<std::uint8_t, 16> LENGTH_BITS = {3, 2, 3, 3, 4, 4, 4, 5,
                                                             5, 5, 5, 6, 6, 6, 7, 7};
inline constexpr std::array<std::uint8_t, 16> LENGTH_EXTRA_BITS = {0, 0, 0, 0, 0, 0, 0, 0,
                                                                   1, 2, 3, 4, 5, 6, 7, 8};
inline constexpr std::array<std::uint16_t, 16> LENGTH_BASE = {2,  3,  4,  5,  6,   7,   8,   9,
                                                              10, 12, 16, 24, 40, 72, 136, 264};

// Code lengths of the high part of a distance value, indexed by that high part.
inline constexpr std::array<std::uint8_t, 64> DISTANCE_BITS = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

// Code lengths of the table-coded literals, indexed by byte value.
inline constexpr std::array<std::uint8_t, 256> ASCII_LITERAL_BITS = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12,  // 0x00
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,  // 0x10
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,   // 0x20
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11,  // 0x30
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,   // 0x40
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,   // 0x50
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,   // 0x60
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12,  // 0x70
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0x80
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0x90
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0xA0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xB0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xC0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xD0
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,  // 0xE0
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0xF0
};

// The codes follow from the lengths: entries ordered by length and then by index get
// consecutive canonical codes (each the previous one plus one, shifted left by the growth in
// length), every code is complemented within its length, and since a code goes into the
// stream most significant bit first while the bit writer sends values from bit 0 up, the
// stored value is the complemented code with its bits reversed.
template <std::size_t N>
constexpr std::array<std::uint16_t, N> canonicalCodes(const std::array<std::uint8_t, N>& lengths) {
    std::array<std::uint16_t, N> codes{};
    std::uint32_t code = 0;
    std::uint32_t previousLength = 0;
    bool firstEntry = true;
    for (std::uint32_t length = 1; length <= 16; ++length) {
        for (std::size_t index = 0; index < N; ++index) {
            if (lengths[index] != length) {
                continue;
            }
            code = firstEntry ? 0 : (code + 1) << (length - previousLength);
            firstEntry = false;
            previousLength = length;
            const std::uint32_t complemented = ~code & ((1u << length) - 1);
            std::uint32_t reversed = 0;
            for (std::uint32_t bit = 0; bit < length; ++bit) {
                reversed |= ((complemented >> bit) & 1u) << (length - 1 - bit);
            }
            codes[index] = static_cast<std::uint16_t>(reversed);
        }
    }
    return codes;
}

template <std::size_t N>
constexpr std::array<std::uint8_t, N> narrowCodes(const std::array<std::uint16_t, N>& wide) {
    std::array<std::uint8_t, N> narrow{};
    for (std::size_t i = 0; i < N; ++i) {
        narrow[i] = static_cast<std::uint8_t>(wide[i]);
    }
    return narrow;
}

// The longest code of `lengths`.
template <std::size_t N>
constexpr std::uint32_t longestCode(const std::array<std::uint8_t, N>& lengths) {
    std::uint32_t longest = 0;
    for (std::uint8_t length : lengths) longest = length > longest ? length : longest;
    return longest;
}

// Whether the codes of `lengths` fill the code space exactly: whatever the bits, a code begins
// them, so a table lookup always finds one and a stream that ends inside a code is told by the
// code's length alone.
template <std::size_t N>
constexpr bool isCompleteCode(const std::array<std::uint8_t, N>& lengths) {
    std::uint64_t space = 0;  // in units of 2^-16
    for (std::uint8_t length : lengths) {
        if (length == 0 || length > 16) return false;
        space += std::uint64_t{1} << (16 - length);
    }
    return space == std::uint64_t{1} << 16;
}

inline constexpr std::array<std::uint8_t, 16> LENGTH_CODES =
    narrowCodes(canonicalCodes(LENGTH_BITS));
inline constexpr std::array<std::uint8_t, 64> DISTANCE_CODES =
    narrowCodes(canonicalCodes(DISTANCE_BITS));
inline constexpr std::array<std::uint16_t, 256> ASCII_LITERAL_CODES =
    canonicalCodes(ASCII_LITERAL_BITS);

// Fills symbolBits and symbolCodes for state.literalMode, and the distance tables.
void buildSymbolTables(ImplodeState& state);

// Memory copy that runs forward (so an overlapping copy to a lower address reads every byte
// before it is overwritten) and memory fill.
void copyBytes(unsigned char* destination, const unsigned char* source, std::uint32_t count);
void fillBytes(unsigned char* destination, unsigned char value, std::uint32_t count);

}  // namespace quentar::compress
