/*
 * Turns a list of tokens into a complete implode stream: two header bytes, the coded tokens in
 * order, then the end symbol. streamOf sends each token's fields through a BitSink, flag bit
 * first, and literalsOnly takes the same path with a literal for every byte. Tokens are written as
 * given, without a check that a match's source exists or agrees.
 */
#include "implode_tokens.h"

#include "compress/implode_codes.h"

namespace quentar::compress::test {

namespace {

// A bit writer of its own: bits fill each byte from bit 0, values go in from bit 0.
struct BitSink {
    Bytes bytes;
    std::uint32_t used = 0;  // bits of the last byte in use

    // Bits of `value` above `count` are ignored. A flag of 0 followed by the 8 bits of 0x61 makes
    // 0xC2 the first byte, since the flag moves the literal up by one.
    void put(std::uint32_t count, std::uint32_t value) {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (used == 0) {
                bytes.push_back(0);
            }
            bytes.back() = static_cast<unsigned char>(bytes.back() | (((value >> i) & 1u) << used));
            used = (used + 1) & 7;
        }
    }
};

// Finds the highest class whose base does not exceed `length`, which must not be below the lowest
// base, or the index would run under 0. Length 516 falls in class 15: base 264, extra value 252.
std::uint32_t lengthClassOf(std::uint32_t length) {
    std::uint32_t c = 15;
    while (LENGTH_BASE[c] > length) {
        --c;
    }
    return c;
}

}  // namespace

Bytes streamOf(const std::vector<Token>& tokens, Settings settings) {
    const std::uint32_t lowBits =
        settings.dictionarySize == 1024 ? 4 : settings.dictionarySize == 2048 ? 5 : 6;
    BitSink sink;
    for (const Token& token : tokens) {
        if (token.length == 0) {
            sink.put(1, 0);
            if (settings.literalMode == IMPLODE_BINARY) {
                sink.put(8, token.value);
            } else {
                sink.put(ASCII_LITERAL_BITS[token.value], ASCII_LITERAL_CODES[token.value]);
            }
            continue;
        }
        const std::uint32_t c = lengthClassOf(token.length);
        sink.put(1, 1);
        sink.put(LENGTH_BITS[c], LENGTH_CODES[c]);
        sink.put(LENGTH_EXTRA_BITS[c], token.length - LENGTH_BASE[c]);
        // A match of length 2 has two low bits whatever the dictionary size: distance value 202
        // splits into high 50 and low 2.
        const std::uint32_t low = token.length == 2 ? 2 : lowBits;
        const std::uint32_t high = token.value >> low;
        sink.put(DISTANCE_BITS[high], DISTANCE_CODES[high]);
        sink.put(low, token.value & ((1u << low) - 1));
    }
    sink.put(1, 1);  // the end symbol: length class 15 with extra value 255
    sink.put(LENGTH_BITS[15], LENGTH_CODES[15]);
    sink.put(8, 255);
    Bytes stream;
    stream.reserve(2 + sink.bytes.size());
    stream.push_back(static_cast<unsigned char>(settings.literalMode));
    // The decoder takes the number of low distance bits from this byte.
    stream.push_back(static_cast<unsigned char>(lowBits));
    for (unsigned char b : sink.bytes) {
        stream.push_back(b);
    }
    return stream;
}

Bytes literalsOnly(const Bytes& input, Settings settings) {
    std::vector<Token> tokens;
    for (unsigned char b : input) {
        tokens.push_back(lit(b));
    }
    return streamOf(tokens, settings);
}

}  // namespace quentar::compress::test
