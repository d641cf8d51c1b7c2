// The implode compressor's match finder.
//
// For a window position cur, findMatch gives the longest earlier string that the bytes at
// cur repeat. The result is fully defined, whatever method finds it:
// - the candidates are the positions c with sourceStart <= c, cur - dictionarySize + 1 <= c
//   and c <= cur - 2 (the byte just before cur is never a source) whose first two bytes are
//   those at cur; sourceStart is the first position the block indexes;
// - a candidate's length is the number of leading bytes that agree, at most 516. Source and
//   copy may overlap, and the comparison reads on past the input, and with the 4096-byte
//   dictionary past the window into positionList: those bytes decide too;
// - if a candidate reaches 516, the first (farthest) one reaching it is taken; otherwise the
//   longest, and among equally long ones the last (nearest).
//
// The format's own index is a per-block counting sort of positions by the hash of their first
// two bytes (buildPairIndex). Its only trace in a stream is through the bytes of positionList
// that comparisons read past the window, so that sort is run exactly where those bytes can be
// read, and its entry 0 is kept for the one read that the sort itself makes past the window.
// The search uses chains of positions by hashes of their first 2, 3 and 4 bytes instead: the
// result is among the candidates agreeing in 4 bytes if there are any (taken from the
// farthest), else the nearest agreeing in 3, else the nearest agreeing in 2. Its common case,
// no candidate at all, is inline here.
#pragma once

#include <cstdint>

#include "compress/implode_state.h"

namespace quentar::compress {

// 4 * window[p] + 5 * window[p + 1], 0..2295. Equal hashes with equal first bytes imply equal
// second bytes.
inline std::uint32_t pairHash(const unsigned char* window, std::uint32_t p) {
    return 4u * window[p] + 5u * window[p + 1];
}

// The format's index of the positions first <= p < limit: positionList sorted by pairHash and
// then by position, pairBucketStart[h] the first entry of hash h. Reads window[limit].
void buildPairIndex(ImplodeState& state, std::uint32_t first, std::uint32_t limit);

// Prepares the search for a block: sources from window offset `first` on, positions coded
// below `end`; `last` for the block that ends the input. On a fresh index (all zero), `first`
// is also where indexing starts.
void indexBlock(ImplodeState& state, std::uint32_t first, std::uint32_t end, bool last);

// The match length at cur (2..516), or 0. On a match, state.matchDistance is the chosen
// source's distance value cur - c - 1; on 0 it is left as it was. Within a stream the calls
// come at positions that never decrease, cur >= first and cur < end of the block.
inline std::uint32_t findMatch(ImplodeState& state, std::uint32_t cur);

// The window slid down by one block.
void slideIndex(ImplodeState& state);

namespace search {

constexpr std::uint32_t NONE = UINT32_MAX;
// No source lies this far back or farther (the farthest is dictionarySize - 1 <= 4095).
constexpr std::uint32_t REACH = 4096;
static_assert(LINK_COUNT == REACH && BLOCK_SIZE % LINK_COUNT == 0);

inline std::uint32_t load32le(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Hashes of the first 2, 3 and 4 bytes, given as a little-endian word.
inline std::uint32_t duoHash(std::uint32_t bytes) {
    return ((bytes & 0xFFFFu) * 2654435761u) >> 19;
}
inline std::uint32_t tripleHash(std::uint32_t bytes) {
    return ((bytes & 0xFFFFFFu) * 2654435761u) >> 20;
}
inline std::uint32_t quadHash(std::uint32_t bytes) { return (bytes * 2654435761u) >> 20; }
static_assert(DUO_HASH_COUNT == 1u << 13 && TRIPLE_HASH_COUNT == 1u << 12 &&
              QUAD_HASH_COUNT == 1u << 12);

// Makes p the latest position of its hash and gives its link: the distance back to the one
// before (offset + 1 in `latest`, 0 for none). A link reaching farther than a source can lie,
// or before the window, simply ends the walk there.
inline std::uint16_t link(std::uint16_t& latest, std::uint32_t p) {
    const std::uint32_t known = latest;
    latest = static_cast<std::uint16_t>(p + 1);
    return static_cast<std::uint16_t>(p + 1 - known);  // offsets stay below 8709: no overflow
}

// Indexes the positions from nextInsert up to and including `upTo`. Their first 4 bytes no
// longer change: they lie in the input, or in the last block at most at its processing end.
inline void insertPositions(ImplodeState& state, std::uint32_t upTo) {
    MatchIndex& x = state.index;
    const unsigned char* w = windowBytes(state);
    std::uint32_t p = x.nextInsert;
    for (; p <= upTo; ++p) {
        const std::uint32_t bytes = load32le(w + p);
        ChainLinks& links = x.links[p % LINK_COUNT];
        links.pair = link(x.pairLast[duoHash(bytes)], p);
        links.triple = link(x.tripleLast[tripleHash(bytes)], p);
        links.quad = link(x.quadLast[quadHash(bytes)], p);
    }
    x.nextInsert = p;
}

// The rest of the search, once a candidate agreeing in 2 bytes is known.
std::uint32_t findMatchFrom(ImplodeState& state, std::uint32_t cur, std::uint32_t lowest,
                            std::uint32_t pattern, std::uint32_t nearestPair);

}  // namespace search

inline std::uint32_t findMatch(ImplodeState& state, std::uint32_t cur) {
    using namespace search;
    if (cur < 2) {
        return 0;
    }
    insertPositions(state, cur - 2);
    const MatchIndex& x = state.index;
    std::uint32_t lowest = cur + 1 > state.dictionarySize ? cur + 1 - state.dictionarySize : 0;
    lowest = lowest < x.sourceStart ? x.sourceStart : lowest;

    // The nearest candidate agreeing in 2 bytes; without one there is no match.
    const unsigned char* w = windowBytes(state);
    const std::uint32_t pattern = load32le(w + cur);
    const std::uint32_t latest = x.pairLast[duoHash(pattern)];
    if (latest == 0) {
        return 0;
    }
    std::uint32_t c = latest - 1;
    for (;;) {
        if (c < lowest) {
            return 0;
        }
        if (((load32le(w + c) ^ pattern) & 0xFFFFu) == 0) {
            return findMatchFrom(state, cur, lowest, pattern, c);
        }
        const std::uint32_t step = x.links[c % LINK_COUNT].pair;
        if (step > c) {
            return 0;
        }
        c -= step;
    }
}

}  // namespace quentar::compress
