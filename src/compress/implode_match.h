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
// The search uses chains of positions by their first 2 bytes and by hashes of their first 3
// and 4 bytes instead. If any candidate agrees in 4 bytes, the result is among those: they are
// walked from the nearest, and a candidate counts only when it is longer than the best so far,
// which makes the first one found at the greatest length the nearest of them; a candidate is
// compared in full only when the bytes ending at the best length agree. A result of 516 then
// looks for the farthest source reaching 516 among the rest. Without a candidate agreeing in 4
// bytes, the result is the nearest agreeing in 3, else the nearest agreeing in 2.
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
// below `end`; `last` for the block that ends the input, `inputLeft` the bytes of input after
// this block if known (UINT64_MAX if not). Links every position below `end` not yet linked.
// On a fresh index (all zero), `first` is also where linking starts.
void indexBlock(ImplodeState& state, std::uint32_t first, std::uint32_t end, bool last,
                std::uint64_t inputLeft = UINT64_MAX);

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

// The search's own little-endian loads (here and load16le below), the numbers of
// archive/format/little_endian.h: the search loop, inlined whole, ran 5% slower on some inputs
// when it took them from there.
inline std::uint32_t load32le(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// 8 bytes as a little-endian number.
inline std::uint64_t load64le(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    } else {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < 8; ++i) {
            value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        }
        return value;
    }
}

// Hashes of the first 3 and 4 bytes from one product of the first 4, given as a
// little-endian word: bit k of the product depends on the word's bits 0..k only, so bits
// 12..23 are a hash of the first 3 bytes. Positions that share all but the last of those
// bytes never share a hash: the multiplier is odd, so the last byte's share of the bits it
// moves (b times the multiplier, modulo 256) differs for every b.
inline std::uint32_t hashProduct(std::uint32_t bytes) {
    return bytes * 2654435761u;
}
inline std::uint32_t tripleHash(std::uint32_t product) {
    return (product >> 12) & 0xFFFu;
}
inline std::uint32_t quadHash(std::uint32_t product) {
    return product >> 18;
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

// A chain's links as a walk reads them, by window offset.
struct Chain {
    const std::uint16_t* links;
};
inline Chain chainOf(const std::uint16_t (&links)[WINDOW_SIZE]) {
    return {links};
}
inline std::uint32_t linkOf(Chain chain, std::uint32_t at) {
    return chain.links[at - 1];
}

// The position before `at` (offset + 1) on its pair's chain, as offset + 1; 0 once that
// lies before the window. Pair links hold the distance less 1, so none is 0.
inline std::uint32_t pairBefore(Chain chain, std::uint32_t at) {
    const std::uint32_t step = linkOf(chain, at) + 1u;
    return step < at ? at - step : 0;
}

// The nearest source of cur's pair (the first 2 bytes of `pattern`), as offset + 1; 0 if
// there is none at lowest or above. A link is exact while the position before it lies less
// than 65536 back in this stream. Otherwise it leads anywhere; but then no position in reach
// has the pair (it would have been linked later), so checking the bytes there tells.
inline std::uint32_t nearestOfPair(const MatchIndex& x, const unsigned char* w, std::uint32_t cur,
                                   std::uint32_t lowest, std::uint32_t pattern) {
    const Chain pairs = chainOf(x.pairLink);
    std::uint32_t at = pairBefore(pairs, cur + 1);
    if (at == cur) {
        at = pairBefore(pairs, at);  // the byte just before cur is never a source
    }
    if (at <= lowest) {
        return 0;
    }
    return load16le(w + at - 1) == (pattern & 0xFFFFu) ? at : 0;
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

// Links the positions from nextInsert up to `limit` (exclusive). Their first 4 bytes no
// longer change: they lie in the input, or in the last block at most at its processing end.
// Positions go into the tables as the tables hold them (base + offset + 1).
inline void insertPositions(ImplodeState& state, std::uint32_t limit) {
    MatchIndex& x = state.index;
    const unsigned char* w = windowBytes(state);
    std::uint16_t* const pairLast = x.pairLast;
    std::uint16_t* const tripleLast = x.tripleLast;
    std::uint16_t* const quadLast = x.quadLast;
    std::uint16_t* const pairLink = x.pairLink;
    std::uint16_t* const tripleLink = x.tripleLink;
    std::uint16_t* const quadLink = x.quadLink;
    const std::uint32_t first = x.nextInsert;
    const std::uint32_t base = x.base + 1;
    const auto linkPosition = [&](std::uint32_t p, std::uint32_t first4) {
        const std::uint32_t here = base + p;
        std::uint16_t& pairLatest = pairLast[first4 & 0xFFFFu];
        pairLink[p] = static_cast<std::uint16_t>(here - 1 - pairLatest);
        pairLatest = static_cast<std::uint16_t>(here);
        const std::uint32_t product = hashProduct(first4);
        tripleLink[p] = linkAt(tripleLast[tripleHash(product)], here);
        quadLink[p] = linkAt(quadLast[quadHash(product)], here);
    };
    // Two positions from one load of 8 bytes (the last 3 are not used), in order: the second
    // may share a table entry with the first.
    std::uint32_t p = first;
    for (; p + 1 < limit; p += 2) {
        const std::uint64_t bytes = load64le(w + p);
        linkPosition(p, static_cast<std::uint32_t>(bytes));
        linkPosition(p + 1, static_cast<std::uint32_t>(bytes >> 8));
    }
    if (p < limit) {
        linkPosition(p, load32le(w + p));
    }
    x.nextInsert = limit > first ? limit : first;
}

// Follows the runs of equal bytes up to and including p: a byte that differs from the one
// before ends a run there and starts the next. Positions are taken 64 (then 8) at once: the
// starts among them are found in one word, and only those with no other start in the 3
// positions before them, the ends of runs of RUN_MIN bytes or more, are visited. A word of 64
// costs no branch per 8 positions, which on data with short runs the processor cannot foresee.
inline void followRuns(ImplodeState& state, std::uint32_t p) {
    MatchIndex& x = state.index;
    const unsigned char* w = windowBytes(state);
    constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Fu;
    std::uint32_t runStart = x.runStart;  // where the run up to the next position began
    const auto runEndsAt = [&](std::uint32_t end, std::uint32_t start) {
        if (end - start >= RUN_MIN) {
            recordRunEnd(x, end, w[end - 1], w[end], end - start);
        }
    };
    // The byte of the highest bit set in a word of top bits.
    const auto lastByte = [](std::uint64_t tops) {
        return static_cast<std::uint32_t>(63 - std::countl_zero(tops)) >> 3;
    };
    std::uint32_t q = x.runNext;
    // First 64 positions at a time, their starts as the bits of one word: bit k for q + k.
    // The bits of each 8 positions are gathered by a product: the top bit of byte j, moved to
    // bit 8j, lands at bit 56 + j, and no other pair of bits meets or carries there.
    constexpr std::uint64_t GATHER = 0x0102040810204080u;
    // The starts of the 64 positions before q, as far as they matter: the last one.
    std::uint64_t previousWord = q - runStart <= 64 ? std::uint64_t{1} << (64 - (q - runStart)) : 0;
    for (; q + 63 <= p; q += 64) {
        std::uint64_t starts = 0;
        for (std::uint32_t j = 0; j < 8; ++j) {
            const std::uint64_t differ = load64le(w + q + 8 * j) ^ load64le(w + q + 8 * j - 1);
            const std::uint64_t tops = (((differ & LOW7) + LOW7) | differ) & ~LOW7;
            starts |= ((tops >> 7) * GATHER >> 56) << (8 * j);
        }
        std::uint64_t longEnds = starts & ~((starts << 1) | (previousWord >> 63)) &
                                 ~((starts << 2) | (previousWord >> 62)) &
                                 ~((starts << 3) | (previousWord >> 61));
        previousWord = starts;
        while (longEnds != 0) {
            const auto k = static_cast<std::uint32_t>(std::countr_zero(longEnds));
            longEnds &= longEnds - 1;
            const std::uint64_t before = starts & ((std::uint64_t{1} << k) - 1);
            runEndsAt(q + k, before != 0
                                 ? q + 63 - static_cast<std::uint32_t>(std::countl_zero(before))
                                 : runStart);
        }
        if (starts != 0) {
            runStart = q + 63 - static_cast<std::uint32_t>(std::countl_zero(starts));
        }
    }
    // Then 8 at a time. The starts of the 8 positions before q, as far as they matter: the
    // last one.
    std::uint64_t previous =
        q - runStart <= 8 ? std::uint64_t{0x80} << (8 * (8 - (q - runStart))) : 0;
    for (; q + 7 <= p; q += 8) {
        const std::uint64_t differ = load64le(w + q) ^ load64le(w + q - 1);
        // The top bit of each byte that is not 0, byte k for position q + k.
        const std::uint64_t starts = (((differ & LOW7) + LOW7) | differ) & ~LOW7;
        if (starts == 0) {
            previous = 0;
            continue;
        }
        if (starts == ~LOW7 && q - runStart < RUN_MIN) {
            runStart = q + 7;  // no run is under way that these could end
            previous = starts;
            continue;
        }
        // Starts with none in the 3 positions before them end a run of 4 bytes or more.
        std::uint64_t longEnds = starts & ~((starts << 8) | (previous >> 56)) &
                                 ~((starts << 16) | (previous >> 48)) &
                                 ~((starts << 24) | (previous >> 40));
        previous = starts;
        while (longEnds != 0) {
            const std::uint32_t k = static_cast<std::uint32_t>(std::countr_zero(longEnds)) >> 3;
            longEnds &= longEnds - 1;
            const std::uint64_t before = starts & ((std::uint64_t{1} << (8 * k)) - 1);
            runEndsAt(q + k, before != 0 ? q + lastByte(before) : runStart);
        }
        runStart = q + lastByte(starts);
    }
    for (; q <= p; ++q) {
        if (w[q] != w[q - 1]) {
            runEndsAt(q, runStart);
            runStart = q;
        }
    }
    x.runStart = runStart;
    x.runNext = p + 1 > x.runNext ? p + 1 : x.runNext;
}

// Walks along a chain hold a position as offset + 1, 0 for none, like the tables: the one
// before on the chain of a linked position is this less its link, and none when the link
// reaches past the window's start.
inline std::uint32_t before(Chain chain, std::uint32_t at) {
    const std::uint32_t step = linkOf(chain, at);
    return step < at ? at - step : 0;
}
// The same along the runs, whose links are indexed by offset.
inline std::uint32_t runBefore(const std::uint16_t* links, std::uint32_t at) {
    const std::uint32_t step = links[(at - 1) % LINK_COUNT];
    return step < at ? at - step : 0;
}

// Where a walk for cur starts: the position before cur on cur's own chain, skipping the byte
// just before cur, which is never a source.
inline std::uint32_t walkStart(Chain chain, std::uint32_t cur) {
    const std::uint32_t at = before(chain, cur + 1);
    return at == cur ? before(chain, at) : at;
}

// The nearest position not below offset `lowest` on the chain from `at` (offset + 1) whose
// first bytes agree with `pattern` under `mask`, as offset + 1; 0 if there is none.
inline std::uint32_t nearestOnChain(Chain chain, std::uint32_t at, const unsigned char* w,
                                    std::uint32_t lowest, std::uint32_t pattern,
                                    std::uint32_t mask) {
    for (; at > lowest; at = before(chain, at)) {
        if (((load32le(w + at - 1) ^ pattern) & mask) == 0) {
            return at;
        }
    }
    return 0;
}

// The number of bytes, counting from `done`, in which a[] and b[] agree, plus `done`; at most
// `limit`. Compares eight bytes at a time: reads stay below b + limit + 8, which for the
// window offsets a search uses lies well inside the state record; bytes read beyond the
// limit cannot change the result.
inline std::uint32_t agreeingBytes(const unsigned char* a, const unsigned char* b,
                                   std::uint32_t done, std::uint32_t limit) {
    std::uint32_t k = done;
    while (k < limit) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + k, sizeof x);
        std::memcpy(&y, b + k, sizeof y);
        const std::uint64_t difference = x ^ y;
        if (difference != 0) {
            const int bit = std::endian::native == std::endian::little
                                ? std::countr_zero(difference)
                                : std::countl_zero(difference);
            k += static_cast<std::uint32_t>(bit) >> 3;
            return k < limit ? k : limit;
        }
        k += 8;
    }
    return limit;
}

// Whether the 8 bytes ending at offset `at` (at least 7) agree.
inline bool agreeBefore(const unsigned char* a, const unsigned char* b, std::uint32_t at) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + at - 7, sizeof x);
    std::memcpy(&y, b + at - 7, sizeof y);
    return x == y;
}

// Among the candidates after the nearest one reaching 516 (the chain beyond `nearest`, offset
// + 1 like the result), the farthest that reaches 516 too; `nearest` if none does. They are
// collected along the chain, nearest first, and tried from the farthest, so the first that
// reaches 516 is the answer.
std::uint32_t farthestReachingLimit(ImplodeState& state, std::uint32_t cur, std::uint32_t lowest,
                                    std::uint32_t pattern, std::uint32_t nearest);

// The longest candidate agreeing in 4 bytes that is longer than `shorter` (at least 3), as
// findMatch chooses it; 0 if there is none. Sets matchDistance on a result. The walk starts
// at `nearest`, the first position before cur + lead on its 4-byte chain (offset + 1), and
// takes each position on it for the candidate `lead` bytes before it: with shorter >= lead + 3
// every candidate that counts agrees in the 4 bytes from cur + lead too, so that chain holds
// them all, in the same order. `lowest` is the offset of the farthest possible source: a walk
// goes on while its candidate's offset + 1 lies above.
inline std::uint32_t longestQuadMatch(ImplodeState& state, std::uint32_t cur, std::uint32_t lowest,
                                      std::uint32_t pattern, std::uint32_t shorter,
                                      std::uint32_t nearest, std::uint32_t lead) {
    const MatchIndex& x = state.index;
    const unsigned char* w = windowBytes(state);
    const unsigned char* pat = w + cur;
    const unsigned char* const led = w - lead;  // led + at - 1: the candidate of chain entry at
    const std::uint32_t lowestOnChain = lowest + lead;
    std::uint32_t best = shorter;
    std::uint32_t chosen = 0;
    const Chain quads = chainOf(x.quadLink);
    // Nearest first: only a longer candidate counts, so it must agree up to best. Below 8, the
    // 4 bytes ending there and the first 4 cover all of them; from 8 on, the 8 bytes ending
    // there are checked first. The bytes at cur that a candidate must agree with are loaded
    // once for each best.
    std::uint32_t at = nearest;
    std::uint32_t ending = load32le(pat + best - 3);
    for (; at > lowestOnChain && best < 8; at = before(quads, at)) {
        const unsigned char* source = led + at - 1;
        if (load32le(source + best - 3) != ending || load32le(source) != pattern) {
            continue;
        }
        const std::uint32_t length = agreeingBytes(source, pat, best + 1, MAX_MATCH);
        if (length > best) {
            best = length;
            chosen = at - lead;
            ending = load32le(pat + best - 3);
        }
    }
    if (best >= 8) {
        std::uint64_t longEnding = load64le(pat + best - 7);
        for (; at > lowestOnChain && best < MAX_MATCH; at = before(quads, at)) {
            const unsigned char* source = led + at - 1;
            if (load64le(source + best - 7) != longEnding || load32le(source) != pattern) {
                continue;
            }
            const std::uint32_t length = agreeingBytes(source, pat, 4, MAX_MATCH);
            if (length > best) {
                best = length;
                chosen = at - lead;
                longEnding = load64le(pat + best - 7);
            }
        }
        if (best == MAX_MATCH) {
            // chosen agrees with cur in its first 4 bytes: the rest lie on its chain.
            chosen = farthestReachingLimit(state, cur, lowest, pattern, chosen);
        }
    }
    if (chosen == 0) {
        return 0;
    }
    state.matchDistance = cur - chosen;  // cur - (chosen - 1) - 1
    return best;
}

// The search at a position whose first 4 bytes are equal: findMatchAtLeast's result for
// `need` (at least 2), or NOT_DECIDED when the result has to come from the candidates agreeing
// in 4 bytes after all (a run of 516 bytes or more) or when there is no such candidate.
constexpr std::uint32_t NOT_DECIDED = UINT32_MAX;
std::uint32_t runMatch(ImplodeState& state, std::uint32_t cur, std::uint32_t lowest,
                       std::uint32_t need);

// The result among the candidates agreeing in 4 bytes, given `nearestQuad`, the nearest
// position before cur + lead on its 4-byte chain (offset + 1), in reach for a candidate lead
// bytes before it: findMatchAtLeast's result for `need` if one of them agrees, else 0. A lead
// above 0 needs need >= lead + 4.
inline std::uint32_t searchQuads(ImplodeState& state, std::uint32_t cur, std::uint32_t need,
                                 std::uint32_t pattern, std::uint32_t lowest,
                                 std::uint32_t nearestQuad, std::uint32_t lead = 0) {
    if (pattern == (pattern & 0xFFu) * 0x01010101u) {
        // A run of one byte value: the runs before it decide (or there is no candidate
        // agreeing in 4 bytes).
        const std::uint32_t length = runMatch(state, cur, lowest, need);
        if (length != NOT_DECIDED) {
            return length;
        }
    }
    const std::uint32_t shorter = need > 4 ? need - 1 : 3;
    return longestQuadMatch(state, cur, lowest, pattern, shorter, nearestQuad, lead);
}

// The search at cur for a pair in reach: findMatch (exactPairs) or findMatchAtLeast. `lowest`
// is the farthest source's offset, `nearestPair` the nearest source of the pair (offset + 1).
// The chains are exact by their hashes: when the nearest position before cur on one lies out
// of reach, no position in reach has cur's hash, so none agrees in those bytes, nor in more.
template <bool exactPairs>
inline std::uint32_t searchCandidates(ImplodeState& state, std::uint32_t cur, std::uint32_t need,
                                      std::uint32_t pattern, std::uint32_t lowest,
                                      std::uint32_t nearestPair) {
    const MatchIndex& x = state.index;
    const Chain triples = chainOf(x.tripleLink);
    const std::uint32_t nearestTriple = walkStart(triples, cur);
    if (nearestTriple > lowest) {
        const std::uint32_t nearestQuad = walkStart(chainOf(x.quadLink), cur);
        if (nearestQuad > lowest) {
            const std::uint32_t length =
                searchQuads(state, cur, need, pattern, lowest, nearestQuad);
            if (length != 0 || need > 3) {
                return length;
            }
        } else if (need > 3) {
            return 0;
        }
        // No candidate agrees in 4 bytes: the nearest agreeing in 3, else the nearest in 2.
        const std::uint32_t triple =
            nearestOnChain(triples, nearestTriple, windowBytes(state), lowest, pattern, 0xFFFFFFu);
        if (triple != 0) {
            state.matchDistance = cur - triple;  // cur - (triple - 1) - 1
            return 3;
        }
    }
    if (need > 2) {
        return 0;
    }
    // The loop uses a length-2 match only below a distance value of 256.
    const std::uint32_t pairReach = cur > NEAR_PAIR_DISTANCE ? cur - NEAR_PAIR_DISTANCE : 0;
    const std::uint32_t pairLowest = exactPairs || lowest > pairReach ? lowest : pairReach;
    if (nearestPair <= pairLowest) {
        return 0;
    }
    state.matchDistance = cur - nearestPair;
    return 2;
}

// findMatch (exactPairs) or findMatchAtLeast. The common case, a position without any
// candidate, is decided here; the rest is out of line.
template <bool exactPairs>
inline std::uint32_t search(ImplodeState& state, std::uint32_t cur, std::uint32_t need) {
    if (cur < 2) {
        return 0;
    }
    MatchIndex& x = state.index;
    const unsigned char* w = windowBytes(state);
    const std::uint32_t pattern = load32le(w + cur);
    // The farthest source's offset: cur - (dictionarySize - 1), but not below sourceStart.
    const std::uint32_t reach = state.dictionarySize - 1;
    const std::uint32_t lowest = cur > x.sourceStart + reach ? cur - reach : x.sourceStart;
    if (!exactPairs && need > 3) {
        // Only a candidate agreeing in 4 bytes can be long enough, and so in the 4 bytes from
        // cur + need - 4 too: that chain is walked where it is linked. The lazy step asks at
        // the position after a match, whose first bytes repeat that match and are common; the
        // 4 bytes ending at need - 1 run past it, and far fewer positions share them.
        const std::uint32_t lead = cur + need - 4 < x.nextInsert ? need - 4 : 0;
        const std::uint32_t nearestQuad = walkStart(chainOf(x.quadLink), cur + lead);
        return nearestQuad > lowest + lead
                   ? searchQuads(state, cur, need, pattern, lowest, nearestQuad, lead)
                   : 0;
    }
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
