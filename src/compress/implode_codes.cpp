#include "compress/implode_codes.h"

#include <cstring>

namespace quentar::compress {

namespace {

// The symbol tables of both literal modes, made once at compile time: every stream copies
// them instead of building them.
struct SymbolTables {
    std::array<std::uint8_t, SYMBOL_COUNT> bits;
    std::array<std::uint16_t, SYMBOL_COUNT> codes;
};

constexpr SymbolTables symbolTablesOf(std::uint32_t literalMode) {
    SymbolTables t{};
    // Literals: the flag bit 0 below the byte's code.
    for (std::uint32_t b = 0; b < 256; ++b) {
        if (literalMode == IMPLODE_BINARY) {
            t.bits[b] = 9;
            t.codes[b] = static_cast<std::uint16_t>(b << 1);
        } else {
            t.bits[b] = static_cast<std::uint8_t>(ASCII_LITERAL_BITS[b] + 1);
            t.codes[b] = static_cast<std::uint16_t>(ASCII_LITERAL_CODES[b] << 1);
        }
    }
    // Lengths 2..519: the flag bit 1, the class code, then the extra bits.
    std::uint32_t symbol = 256;
    for (std::uint32_t c = 0; c < 16; ++c) {
        const std::uint32_t extraCount = 1u << LENGTH_EXTRA_BITS[c];
        for (std::uint32_t extra = 0; extra < extraCount; ++extra) {
            t.bits[symbol] = static_cast<std::uint8_t>(1 + LENGTH_BITS[c] + LENGTH_EXTRA_BITS[c]);
            t.codes[symbol] = static_cast<std::uint16_t>(
                1u + (std::uint32_t{LENGTH_CODES[c]} << 1) + (extra << (1u + LENGTH_BITS[c])));
            ++symbol;
        }
    }
    // The loop ends exactly at the end symbol, 16 bits 0xFF01.
    return t;
}

constexpr SymbolTables BINARY_SYMBOLS = symbolTablesOf(IMPLODE_BINARY);
constexpr SymbolTables ASCII_SYMBOLS = symbolTablesOf(IMPLODE_ASCII);
static_assert(BINARY_SYMBOLS.bits[END_OF_STREAM] == 16 &&
              BINARY_SYMBOLS.codes[END_OF_STREAM] == 0xFF01);

}  // namespace

void buildSymbolTables(ImplodeState& state) {
    const SymbolTables& t = state.literalMode == IMPLODE_BINARY ? BINARY_SYMBOLS : ASCII_SYMBOLS;
    std::memcpy(state.symbolBits, t.bits.data(), sizeof state.symbolBits);
    std::memcpy(state.symbolCodes, t.codes.data(), sizeof state.symbolCodes);
    std::memcpy(state.distanceBits, DISTANCE_BITS.data(), DISTANCE_BITS.size());
    std::memcpy(state.distanceCodes, DISTANCE_CODES.data(), DISTANCE_CODES.size());
}

void copyBytes(unsigned char* destination, const unsigned char* source, std::uint32_t count) {
    if (destination <= source || destination >= source + count) {
        // A forward copy to a lower or disjoint area is what memmove does.
        std::memmove(destination, source, count);
        return;
    }
    // An overlapping copy upward, forward in 4-byte words and then single bytes.
    std::uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        unsigned char word[4];
        std::memcpy(word, source + i, 4);
        std::memcpy(destination + i, word, 4);
    }
    for (; i < count; ++i) {
        destination[i] = source[i];
    }
}

void fillBytes(unsigned char* destination, unsigned char value, std::uint32_t count) {
    std::memset(destination, value, count);
}

}  // namespace quentar::compress
