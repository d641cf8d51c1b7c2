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
//
// The search uses chains of positions by hashes of their first 3 and 4 bytes instead, and
// the latest position of each pair of first bytes. If
// any candidate agrees in 4 bytes, the result is among those: they are walked from the
// nearest, and a candidate counts only when it is longer than the best so far, which makes
// the first one found at the greatest length the nearest of them; a candidate is compared at
// all only when the 8 bytes ending at the best length agree. A result of 516 then looks for
// the farthest source reaching 516 among the rest. Without a candidate agreeing in 4 bytes,
// the result is the nearest agreeing in 3, else the nearest agreeing in 2.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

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

// Starts the index of a stream. On a work area that the last stream left as it was
// (`keptWorkArea`), nothing that stream indexed is ever taken for a position of this one;
// otherwise the work area's content does not matter.
void startIndex(ImplodeState& state, bool keptWorkArea);

// Prepares the search for a block: sources from window offset `first` on, positions coded
// below `end`; `last` for the block that ends the input. On a fresh index (all zero), `first`
// is also where indexing starts.
void indexBlock(ImplodeState& state, std::uint32_t first, std::uint32_t end, bool last);

// The match length at cur (2..516), or 0. On a match, state.matchDistance is the chosen
// source's distance value cur - c - 1; on 0 it is left as it was. Within a stream the calls
// come at positions that never decrease, cur >= first and cur < end of the block.
inline std::uint32_t findMatch(ImplodeState& state, std::uint32_t cur);

// What the compression loop asks: findMatch's result if it is at least `need` (2..516) and is
// not a length-2 match with a distance value of 256 or more (which the loop would not use);
// otherwise 0, and matchDistance may have changed. The same calling rules as findMatch.
inline std::uint32_t findMatchAtLeast(ImplodeState& state, std::uint32_t cur, std::uint32_t need);

// The window slid down by one block.
void slideIndex(ImplodeState& state);

namespace search {

// No source lies this far back or farther (the farthest is dictionarySize - 1 <= 4095).
constexpr std::uint32_t REACH = 4096;
static_assert(LINK_COUNT == REACH && BLOCK_SIZE % LINK_COUNT == 0);
// A length-2 match is only used below this distance value.
constexpr std::uint32_t NEAR_PAIR_DISTANCE = 256;

inline std::uint32_t load32le(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Hashes of the first 3 and 4 bytes, given as a little-endian word.
inline std::uint32_t tripleHash(std::uint32_t bytes) {
    return ((bytes & 0xFFFFFFu) * 2654435761u) >> 20;
}
inline std::uint32_t quadHash(std::uint32_t bytes) {
    return (bytes * 2654435761u) >> 18;
}
static_assert(TRIPLE_HASH_COUNT == 1u << 12 && QUAD_HASH_COUNT == 1u << 14);

// Makes p the latest position of its hash and gives its link: the distance back to the one
// before. A link reaching farther than a source can lie, or before the window, simply ends
// the walk there.
inline std::uint16_t linkAt(std::uint32_t& latest, std::uint32_t at) {
    const std::uint32_t known = latest;
    latest = at;
    const std::uint32_t step = at - known;
    return static_cast<std::uint16_t>(step < 0xFFFFu ? step : 0xFFFFu);
}
// The same for the 3- and 4-byte tables, which keep 16 bits: the entry lies less than 65536
// behind `at`, so the distance is exact.
inline std::uint16_t linkAt(std::uint16_t& latest, std::uint32_t at) {
    const std::uint32_t known = latest;
    latest = static_cast<std::uint16_t>(at);
    return static_cast<std::uint16_t>(at - known);
}
inline std::uint16_t link(const MatchIndex& x, std::uint32_t& latest, std::uint32_t p) {
    return linkAt(latest, x.base + p + 1);
}

// A table entry as a window offset + 1; 0 for none or one that slid out of the window.
inline std::uint32_t latestAt(const MatchIndex& x, std::uint32_t latest) {
    return latest > x.base ? latest - x.base : 0;
}

// The first 2 bytes at `bytes` as a little-endian number.
inline std::uint32_t load16le(const unsigned char* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint16_t value;
        std::memcpy(&value, bytes, sizeof value);  // one load: the byte loads are not merged
        return value;
    } else {
        return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8);
    }
}

// The nearest source of cur's pair (the first 2 bytes of `pattern`), as offset + 1; 0 if
// there is none at lowest or above. The table holds the low 16 bits of the latest position:
// when that one lies 65536 or more back, or in an earlier stream, the offset they give is
// wrong, but then no position in reach has the pair (it would have been stored later), so
// checking the bytes there tells.
inline std::uint32_t nearestOfPair(const MatchIndex& x, const unsigned char* w, std::uint32_t cur,
                                   std::uint32_t lowest, std::uint32_t pattern) {
    const std::uint32_t back = (x.base + cur + 1 - x.pairLast[pattern & 0xFFFFu]) & 0xFFFFu;
    if (back < 2 || back > cur - lowest) {
        return 0;
    }
    const std::uint32_t c = cur - back;
    return (w[c] | (std::uint32_t{w[c + 1]} << 8)) == (pattern & 0xFFFFu) ? c + 1 : 0;
}

// Indexes position p (at `here` in the window), whose first 4 bytes are `bytes`. The latest of
// each pair is taken two positions behind, so that for cur it is the nearest source, never
// cur - 1. `at` is p as the tables hold it (base + p + 1), taken once: the stores into the
// tables could otherwise make base be loaded again after each. Returns the pair before p,
// whose high byte is the one before p.
inline std::uint32_t insertPosition(MatchIndex& x, const unsigned char* here, std::uint32_t p,
                                    std::uint32_t bytes, std::uint32_t at) {
    const std::uint32_t slot = p % LINK_COUNT;
    const std::uint32_t pair = load16le(here - 2);
    x.pairLast[pair] = static_cast<std::uint16_t>(at - 2);
    x.tripleLink[slot] = linkAt(x.tripleLast[tripleHash(bytes)], at);
    x.quadLink[slot] = linkAt(x.quadLast[quadHash(bytes)], at);
    return pair;
}

// The hash of a run's byte and the byte that ends it.
inline std::uint32_t runPairHash(std::uint32_t runByte, std::uint32_t next) {
    return ((runByte | next << 8) * 2654435761u) >> 20;
}
static_assert(RUN_PAIR_HASH_COUNT == 1u << 12);

// Runs of equal bytes shorter than this are not recorded.
constexpr std::uint32_t RUN_MIN = 4;

// A run of byte `runByte` ended at p (the byte at p, `next`, differs), after `length` bytes.
inline void recordRunEnd(MatchIndex& x, std::uint32_t p, std::uint32_t runByte, std::uint32_t next,
                         std::uint32_t length) {
    const std::uint32_t slot = p % LINK_COUNT;
    x.runLength[slot] = static_cast<std::uint16_t>(length);  // below 8709
    x.runLink[slot] = link(x, x.runLast[runByte], p);
    x.runPairLink[slot] = link(x, x.runPairLast[runPairHash(runByte, next)], p);
}

// Keeps the runs up to p: a byte that differs from the one before ends a run there.
inline void followRuns(MatchIndex& x, const unsigned char* w, std::uint32_t p) {
    if (w[p] != w[p - 1]) {
        const std::uint32_t length = p - x.runStart;
        if (length >= RUN_MIN) {
            recordRunEnd(x, p, w[p - 1], w[p], length);
        }
        x.runStart = p;
    }
}

// Indexes the positions from nextInsert up to and including `upTo`. Their first 4 bytes no
// longer change: they lie in the input, or in the last block at most at its processing end.
inline void insertPositions(ImplodeState& state, std::uint32_t upTo) {
    MatchIndex& x = state.index;
    const unsigned char* w = windowBytes(state);
    std::uint32_t p = x.nextInsert;
    const std::uint32_t base = x.base;
    std::uint32_t runStart = x.runStart;
    for (; p <= upTo; ++p) {
        const unsigned char* here = w + p;
        const std::uint32_t bytes = load32le(here);
        const std::uint32_t pair = insertPosition(x, here, p, bytes, base + p + 1);
        // followRuns, with runStart kept here; the bytes at p and p - 1 are at hand.
        if ((bytes & 0xFFu) != pair >> 8) {
            const std::uint32_t length = p - runStart;
            if (length >= RUN_MIN) {
                recordRunEnd(x, p, w[p - 1], w[p], length);
            }
            runStart = p;
        }
    }
    x.runStart = runStart;
    x.nextInsert = p;
}

// Walks along a chain hold a position as offset + 1, 0 for none, like the tables: the one
// before on the chain of an indexed position is this less its link, and none when the link
// reaches past the window's start.
inline std::uint32_t before(const std::uint16_t* links, std::uint32_t at) {
    const std::uint32_t step = links[(at - 1) % LINK_COUNT];
    return step < at ? at - step : 0;
}

// Where a walk for cur starts: the position before cur on cur's own chain, skipping the byte
// just before cur, which is never a source.
inline std::uint32_t walkStart(const std::uint16_t* links, std::uint32_t cur) {
    const std::uint32_t at = before(links, cur + 1);
    return at == cur ? before(links, at) : at;
}

// The nearest position not below offset `lowest` on the chain from `at` (offset + 1) whose
// first bytes agree with `pattern` under `mask`, as offset + 1; 0 if there is none.
inline std::uint32_t nearestOnChain(const std::uint16_t* links, std::uint32_t at,
                                    const unsigned char* w, std::uint32_t lowest,
                                    std::uint32_t pattern, std::uint32_t mask) {
    for (; at > lowest; at = before(links, at)) {
        if (((load32le(w + at - 1) ^ pattern) & mask) == 0) {
            return at;
        }
    }
    return 0;
}

// The longest candidate agreeing in 4 bytes that is longer than `shorter` (at least 3), as
// findMatch chooses it; 0 if there is none. Sets matchDistance on a result. `lowest` is the
// offset of the farthest possible source: a walk goes on while its offset + 1 lies above.
std::uint32_t longestQuadMatch(ImplodeState& state, std::uint32_t cur, std::uint32_t lowest,
                               std::uint32_t pattern, std::uint32_t shorter);

// The search at a position whose first 4 bytes are equal: findMatchAtLeast's result for
// `need` (at least 2), or NOT_DECIDED when the result has to come from the candidates agreeing
// in 4 bytes after all (a run of 516 bytes or more) or when there is no such candidate.
constexpr std::uint32_t NOT_DECIDED = UINT32_MAX;
std::uint32_t runMatch(ImplodeState& state, std::uint32_t cur, std::uint32_t lowest,
                       std::uint32_t need);

// The search at cur once it is indexed, for a pair in reach: findMatch (exactPairs) or
// findMatchAtLeast. `lowest` is the farthest source's offset, `nearestPair` the nearest
// source of the pair (offset + 1).
template <bool exactPairs>
std::uint32_t searchCandidates(ImplodeState& state, std::uint32_t cur, std::uint32_t need,
                               std::uint32_t pattern, std::uint32_t lowest,
                               std::uint32_t nearestPair);

// findMatch (exactPairs) or findMatchAtLeast. The common case, a position without any
// candidate, is decided here; the rest is out of line.
template <bool exactPairs>
inline std::uint32_t search(ImplodeState& state, std::uint32_t cur, std::uint32_t need) {
    if (cur < 2) {
        return 0;
    }
    insertPositions(state, cur - 1);
    MatchIndex& x = state.index;
    const unsigned char* w = windowBytes(state);
    const std::uint32_t pattern = load32le(w + cur);
    // cur itself is indexed too (if a search came here before, it is already): its links lead
    // to the candidates, and the pairs are then known up to cur - 2.
    if (x.nextInsert == cur) {
        insertPosition(x, w + cur, cur, pattern, x.base + cur + 1);
        followRuns(x, w, cur);
        x.nextInsert = cur + 1;
    }
    std::uint32_t lowest = cur + 1 > state.dictionarySize ? cur + 1 - state.dictionarySize : 0;
    lowest = lowest < x.sourceStart ? x.sourceStart : lowest;  // the farthest source's offset
    // Without its pair in reach a position has no candidate. Most positions of data without
    // repeats end here.
    const std::uint32_t nearestPair = nearestOfPair(x, w, cur, lowest, pattern);
    if (nearestPair == 0) {
        return 0;
    }
    return searchCandidates<exactPairs>(state, cur, need, pattern, lowest, nearestPair);
}

}  // namespace search

inline std::uint32_t findMatch(ImplodeState& state, std::uint32_t cur) {
    return search::search<true>(state, cur, MIN_MATCH);
}

inline std::uint32_t findMatchAtLeast(ImplodeState& state, std::uint32_t cur, std::uint32_t need) {
    return search::search<false>(state, cur, need);
}

}  // namespace quentar::compress
