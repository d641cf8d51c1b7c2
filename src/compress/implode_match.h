// The implode compressor's match finder.
//
// Per input block, buildPairIndex sorts the block's window positions by the hash of their
// first two bytes (positionList, with pairBucketStart giving each hash's first entry). For a
// position cur, findMatch then looks through cur's bucket for the longest earlier string that
// the bytes at cur repeat. The result is fully defined:
// - candidates are the indexed positions c of cur's bucket with
//   cur - dictionarySize + 1 <= c <= cur - 2, whose bytes agree with those at cur in at least
//   the first two (the byte just before cur is never a source);
// - a candidate's length is the number of leading bytes that agree, at most 516; source and
//   copy may overlap, and the comparison reads on past the input and even past the window
//   into positionList, whose bytes are part of what decides;
// - if a candidate reaches 516, the first (farthest) one reaching it is taken; otherwise the
//   longest, and among equally long ones the last (nearest).
#pragma once

#include <cstdint>

#include "compress/implode_state.h"

namespace quentar::compress {

// 4 * window[p] + 5 * window[p + 1], 0..2295. Equal hashes with equal first bytes imply equal
// second bytes.
inline std::uint32_t pairHash(const unsigned char* window, std::uint32_t p) {
    return 4u * window[p] + 5u * window[p + 1];
}

// Indexes every position p with first <= p < limit (reading window[p] and window[p + 1]).
void buildPairIndex(ImplodeState& state, std::uint32_t first, std::uint32_t limit);

// The match length at cur (2..516), or 0. On a match, state.matchDistance is the chosen
// source's distance value cur - c - 1; on 0 it is left as it was. cur must be indexed, and
// the calls of one block must come at positions that never decrease.
std::uint32_t findMatch(ImplodeState& state, std::uint32_t cur);

}  // namespace quentar::compress
