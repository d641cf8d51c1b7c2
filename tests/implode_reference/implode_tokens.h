// Implode streams built from tokens by a bit writer of their own, independent of the
// compressor's choices and of its bit output: what the tests expect and what the plain
// transcription (reference_implode.h) produces.
#pragma once

#include <cstdint>
#include <vector>

namespace quentar::compress::test {

using Bytes = std::vector<unsigned char>;

struct Settings {
    std::uint32_t literalMode;
    std::uint32_t dictionarySize;
};

// A token of an expected stream: a literal byte, or a match of `length` with distance value
// `distance` (current position - source - 1).
struct Token {
    std::uint32_t length;  // 0 for a literal
    std::uint32_t value;   // the byte, or the distance value
};
inline Token lit(std::uint32_t byte) { return {0, byte}; }
inline Token match(std::uint32_t length, std::uint32_t distance) { return {length, distance}; }

// The stream that codes exactly these tokens.
Bytes streamOf(const std::vector<Token>& tokens, Settings settings);
Bytes literalsOnly(const Bytes& input, Settings settings);

}  // namespace quentar::compress::test
