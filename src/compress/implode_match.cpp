#include "compress/implode_match.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace quentar::compress {

using search::agreeBefore;
using search::agreeingBytes;
using search::load32le;

std::uint32_t search::farthestReachingLimit(ImplodeState& state, std::uint32_t cur,
                                            std::uint32_t lowest, std::uint32_t pattern,
                                            std::uint32_t nearest) {
    MatchIndex& x = state.index;
    const unsigned char* w = windowBytes(state);
    std::uint32_t count = 0;
    const search::Chain quads = search::chainOf(x.quadLink);
    for (std::uint32_t at = search::before(quads, nearest); at > lowest;
         at = search::before(quads, at)) {
        if (load32le(w + at - 1) == pattern) {
            x.candidates[count++] = static_cast<std::uint16_t>(at);
        }
    }
    const unsigned char* pattern516 = w + cur;
    while (count != 0) {
        const std::uint32_t at = x.candidates[--count];
        const unsigned char* source = w + at - 1;
        if (agreeBefore(source, pattern516, MAX_MATCH - 1) &&
            agreeingBytes(source, pattern516, 4, MAX_MATCH) == MAX_MATCH) {
            return at;
        }
    }
    return nearest;
}

// A run of r bytes b at cur (4 <= r < 516), ended by a byte x. A candidate c has the same
// first two bytes, so its own run of b from c has some length R(c):
// - R(c) = r with x after it: longer than r;
// - R(c) = r with another byte after it, or R(c) > r: exactly r;
// - R(c) < r: exactly R(c).
// The first class are the positions r bytes before the ends of earlier runs of b followed by x
// that have at least r bytes; the second holds the nearest position with R(c) >= r: r bytes
// before the nearest end of a run of b with at least r bytes, or cur - 2 when cur's own run
// began before it. Only runs of 4 bytes or more are recorded, and any candidate agreeing in 4
// bytes lies in one of them or in cur's own run.
std::uint32_t search::runMatch(ImplodeState& state, std::uint32_t cur, std::uint32_t lowest,
                               std::uint32_t need) {
    followRuns(state, cur);
    const MatchIndex& x = state.index;
    const unsigned char* w = windowBytes(state);
    const std::uint32_t b = w[cur];
    // The bytes agreeing with the one before them, from cur + 1 on, are the rest of the run.
    const std::uint32_t r = 1 + agreeingBytes(w + cur + 1, w + cur, 3, MAX_MATCH - 1);
    if (r >= MAX_MATCH) {
        return NOT_DECIDED;  // every candidate in a run of 516 reaches 516: the farthest counts
    }
    const std::uint32_t ending = w[cur + r];

    // Longer than r: nearest first, a longer one only counts, and 516 takes the farthest.
    std::uint32_t best = 0;
    std::uint32_t chosen = 0;
    for (std::uint32_t at = latestAt(x, x.runPairLast[runPairHash(b, ending)]); at > lowest + r;
         at = runBefore(x.runPairLink, at)) {
        const std::uint32_t e = at - 1;
        if (w[e - 1] != b || w[e] != ending || x.runLength[e % LINK_COUNT] < r) {
            continue;
        }
        const std::uint32_t length = r + agreeingBytes(w + e, w + cur + r, 0, MAX_MATCH - r);
        if (length > best || length == MAX_MATCH) {
            best = length;
            chosen = e - r;
        }
    }
    if (best != 0) {
        if (best < need) {
            return 0;
        }
        state.matchDistance = cur - chosen - 1;
        return best;
    }
    if (need > r) {
        return 0;  // nothing is longer than r
    }

    // Exactly r: the nearest position with R(c) >= r.
    if (w[cur - 1] == b && w[cur - 2] == b && cur - 2 >= lowest) {
        state.matchDistance = 1;
        return r;
    }
    // Along the runs of b, nearest first: the first with r bytes in reach decides; without one,
    // the longest stretch R(c) in reach, the nearest of equals.
    std::uint32_t shorter = 0;
    for (std::uint32_t at = latestAt(x, x.runLast[b]); at > lowest; at = runBefore(x.runLink, at)) {
        const std::uint32_t e = at - 1;
        const std::uint32_t length = x.runLength[e % LINK_COUNT];
        const std::uint32_t inReach = length < e - lowest ? length : e - lowest;
        if (inReach >= r) {
            state.matchDistance = cur - (e - r) - 1;
            return r;
        }
        if (inReach > shorter) {
            shorter = inReach;
            chosen = e - inReach;
        }
    }
    if (shorter < RUN_MIN) {
        return NOT_DECIDED;  // no candidate agrees in 4 bytes
    }
    if (shorter < need) {
        return 0;
    }
    state.matchDistance = cur - chosen - 1;
    return shorter;
}

namespace {

// Writes entry 0 of the format's index of first <= p < limit: the lowest position of the
// lowest hash. The next block's sort may read its low byte as the byte past the window.
// Hashes are taken in 16-bit arithmetic (they are below 2296) and in chunks of fixed size, so
// that the compiler can vectorize; then only the first chunk holding the lowest is searched.
void storeFirstIndexEntry(ImplodeState& state, std::uint32_t first, std::uint32_t limit) {
    constexpr std::uint32_t CHUNK = 64;
    const unsigned char* w = windowBytes(state);
    std::int16_t chunkLowest[WINDOW_SIZE / CHUNK + 1];
    const std::uint32_t chunks = (limit - first) / CHUNK;
    std::int16_t lowest = static_cast<std::int16_t>(PAIR_HASH_COUNT);
    for (std::uint32_t k = 0; k < chunks; ++k) {
        const unsigned char* bytes = w + first + k * CHUNK;
        std::int16_t least = static_cast<std::int16_t>(PAIR_HASH_COUNT);
        for (std::uint32_t j = 0; j < CHUNK; ++j) {
            const auto h = static_cast<std::int16_t>(4 * bytes[j] + 5 * bytes[j + 1]);
            least = h < least ? h : least;
        }
        chunkLowest[k] = least;
        lowest = least < lowest ? least : lowest;
    }
    for (std::uint32_t p = first + chunks * CHUNK; p < limit; ++p) {
        const auto h = static_cast<std::int16_t>(pairHash(w, p));
        lowest = h < lowest ? h : lowest;
    }
    std::uint32_t p = first;
    for (std::uint32_t k = 0; k < chunks && chunkLowest[k] != lowest; ++k) {
        p += CHUNK;
    }
    while (pairHash(w, p) != static_cast<std::uint32_t>(lowest)) {
        ++p;
    }
    positionListStore(state, 0, p);
}

}  // namespace

void buildPairIndex(ImplodeState& state, std::uint32_t first, std::uint32_t limit) {
    const unsigned char* w = windowBytes(state);
    std::uint16_t* bucket = state.pairBucketStart;
    std::memset(bucket, 0, sizeof state.pairBucketStart);
    for (std::uint32_t p = first; p < limit; ++p) {
        ++bucket[pairHash(w, p)];
    }
    std::uint16_t running = 0;
    for (std::uint32_t h = 0; h < PAIR_HASH_COUNT; ++h) {
        running = static_cast<std::uint16_t>(running + bucket[h]);
        bucket[h] = running;
    }
    // Downward, so each bucket lists its positions in increasing order. The highest position
    // may read its second byte from positionList[0]; it is hashed before anything is stored.
    for (std::uint32_t p = limit; p-- > first;) {
        const std::uint32_t h = pairHash(w, p);
        bucket[h] = static_cast<std::uint16_t>(bucket[h] - 1);
        positionListStore(state, bucket[h], p);
    }
}

void indexBlock(ImplodeState& state, std::uint32_t first, std::uint32_t end, bool last,
                std::uint64_t inputLeft) {
    MatchIndex& x = state.index;
    if (x.started == 0) {
        x.started = 1;
        x.nextInsert = first;
        x.runStart = first;
        x.runNext = first + 1;  // the first position cannot end a run
    }
    x.sourceStart = first;
    // With the smaller dictionaries no read reaches past the window.
    if (state.dictionarySize == BLOCK_SIZE) {
        // Comparisons reach past the window (offset 8708) from cur = 8193 on.
        constexpr std::uint32_t READING_PAST = WINDOW_SIZE - MAX_MATCH + 2;
        if (last) {
            if (end >= READING_PAST) {
                buildPairIndex(state, first, end + 1);
            }
        } else if (inputLeft == UINT64_MAX || BLOCK_SIZE + MAX_MATCH + inputLeft >= READING_PAST) {
            // Only a next block that ends the input this late reads the entry.
            storeFirstIndexEntry(state, first, end + 1);
        }
    }
    // Linked once the bytes past the window are in place: the last positions read them.
    search::insertPositions(state, end);
}

namespace {

// Entries lowered by `shift` (at most base); those that slid out become 0.
template <std::size_t N>
void rebaseTable(std::uint32_t (&latest)[N], std::uint32_t base, std::uint32_t shift) {
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint32_t v = latest[i];
        latest[i] = v > base ? v - shift : 0;
    }
}
// Base is brought down by a multiple of 65536, so that the tables of 16 bits stay as they are.
void rebaseIndex(MatchIndex& x) {
    const std::uint32_t shift = x.base - x.base % 65536;
    rebaseTable(x.runLast, x.base, shift);
    rebaseTable(x.runPairLast, x.base, shift);
    x.swept -= shift;  // only base - swept matters
    x.base -= shift;
}

// Base moves on by at most 8709 at a time, so with a sweep once it is this far past the last,
// every entry of the 3- and 4-byte tables lies at most 32768 + 8709 below base, and less than
// 65536 behind any position of the window.
constexpr std::uint32_t SWEEP_AFTER = 32768;
static_assert(SWEEP_AFTER + 2 * (WINDOW_SIZE + 1) < 65536);

template <std::size_t N>
void fillTable(std::uint16_t (&latest)[N], std::uint32_t base) {
    for (std::uint16_t& v : latest) {
        v = static_cast<std::uint16_t>(base);
    }
}

// Entries at or below base (out of the window) become base. An entry lies at most
// SWEEP_AFTER + 8709 below base or at most 8709 above it, so 16 bits tell which.
template <std::size_t N>
void sweepTable(std::uint16_t (&latest)[N], std::uint32_t base) {
    const auto now = static_cast<std::uint16_t>(base);
    for (std::uint16_t& v : latest) {
        const auto below = static_cast<std::uint16_t>(now - v);
        v = below < 65536 - WINDOW_SIZE ? now : v;
    }
}

void sweepIndex(MatchIndex& x) {
    sweepTable(x.tripleLast, x.base);
    sweepTable(x.quadLast, x.base);
    x.swept = x.base;
}

}  // namespace

void startIndex(ImplodeState& state, bool keptWorkArea) {
    MatchIndex& x = state.index;
    if (keptWorkArea) {
        // Past every entry the last stream made: they are at most base + nextInsert (8708 at
        // the most, so that base moves on by as little as the last stream used of the window).
        x.base += x.nextInsert;
        if (x.base >= INDEX_REBASE_FROM) {
            rebaseIndex(x);
        }
        if (x.base - x.swept >= SWEEP_AFTER) {
            // Nothing before this stream is of use: all of it becomes base.
            fillTable(x.tripleLast, x.base);
            fillTable(x.quadLast, x.base);
            x.swept = x.base;
        }
    } else {
        std::memset(x.pairLast, 0, sizeof x.pairLast);
        std::memset(x.tripleLast, 0, sizeof x.tripleLast);
        std::memset(x.quadLast, 0, sizeof x.quadLast);
        std::memset(x.runLast, 0, sizeof x.runLast);
        std::memset(x.runPairLast, 0, sizeof x.runPairLast);
        x.base = 0;
        x.swept = 0;
    }
    x.nextInsert = 0;  // what this stream links is counted from its first block
    x.started = 0;
}

void slideIndex(ImplodeState& state) {
    MatchIndex& x = state.index;
    // Positions below the block slid out of the window: they were out of reach anyway.
    x.base += BLOCK_SIZE;
    if (x.base >= INDEX_REBASE_FROM) {
        rebaseIndex(x);
    }
    if (x.base - x.swept >= SWEEP_AFTER) {
        sweepIndex(x);
    }
    // The links move down with the window. Positions not yet indexed that slid out need no
    // indexing either.
    if (x.nextInsert > BLOCK_SIZE) {
        const std::size_t moved = (x.nextInsert - BLOCK_SIZE) * sizeof x.pairLink[0];
        std::memmove(x.pairLink, x.pairLink + BLOCK_SIZE, moved);
        std::memmove(x.tripleLink, x.tripleLink + BLOCK_SIZE, moved);
        std::memmove(x.quadLink, x.quadLink + BLOCK_SIZE, moved);
        x.nextInsert -= BLOCK_SIZE;
    } else {
        x.nextInsert = 0;
    }
    // A run that began in the block leaving the window is cut to what remains of it.
    x.runStart = x.runStart > BLOCK_SIZE ? x.runStart - BLOCK_SIZE : 0;
    // Offset 0 cannot end a run: the byte before it is not in the window.
    x.runNext = x.runNext > BLOCK_SIZE + 1 ? x.runNext - BLOCK_SIZE : 1;
}

}  // namespace quentar::compress
