#include "compress/implode_match.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace quentar::compress {

namespace {

using search::load32le;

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
// collected along the chain, nearest first, and tried from the farthest, so the first that reaches
// 516 is the answer.
std::uint32_t farthestReachingLimit(ImplodeState& state, std::uint32_t cur, std::uint32_t lowest,
                                    std::uint32_t pattern, std::uint32_t nearest) {
    MatchIndex& x = state.index;
    const unsigned char* w = windowBytes(state);
    std::uint32_t count = 0;
    for (std::uint32_t at = search::before(x.quadLink, nearest); at > lowest;
         at = search::before(x.quadLink, at)) {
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

}  // namespace

std::uint32_t search::longestQuadMatch(ImplodeState& state, std::uint32_t cur, std::uint32_t lowest,
                                       std::uint32_t pattern, std::uint32_t shorter) {
    const MatchIndex& x = state.index;
    const unsigned char* w = windowBytes(state);
    const unsigned char* pat = w + cur;
    std::uint32_t best = shorter;
    std::uint32_t chosen = 0;
    for (std::uint32_t at = walkStart(x.quadLink, cur); at > lowest; at = before(x.quadLink, at)) {
        // Nearest first: only a longer candidate counts, and it must agree up to best.
        const unsigned char* source = w + at - 1;
        if (load32le(source) == pattern && (best < 8 || agreeBefore(source, pat, best))) {
            const std::uint32_t length = agreeingBytes(source, pat, 4, MAX_MATCH);
            if (length > best) {
                best = length;
                chosen = at;
                if (length == MAX_MATCH) {
                    chosen = farthestReachingLimit(state, cur, lowest, pattern, at);
                    break;
                }
            }
        }
    }
    if (chosen == 0) {
        return 0;
    }
    state.matchDistance = cur - chosen;  // cur - (chosen - 1) - 1
    return best;
}

template <bool exactPairs>
std::uint32_t search::searchCandidates(ImplodeState& state, std::uint32_t cur, std::uint32_t need,
                                       std::uint32_t pattern, std::uint32_t lowest,
                                       std::uint32_t nearestPair) {
    const MatchIndex& x = state.index;
    if (pattern == (pattern & 0xFFu) * 0x01010101u) {
        // A run of one byte value: the runs before it decide (or there is no candidate
        // agreeing in 4 bytes).
        const std::uint32_t length = runMatch(state, cur, lowest, need);
        if (length != NOT_DECIDED) {
            return length;
        }
    }
    const std::uint32_t shorter = need > 4 ? need - 1 : 3;
    const std::uint32_t length = longestQuadMatch(state, cur, lowest, pattern, shorter);
    if (length != 0 || need > 3) {
        return length;
    }
    // No candidate agrees in 4 bytes: the nearest agreeing in 3, else the nearest in 2.
    const unsigned char* w = windowBytes(state);
    const std::uint32_t triple =
        nearestOnChain(x.tripleLink, walkStart(x.tripleLink, cur), w, lowest, pattern, 0xFFFFFFu);
    if (triple != 0) {
        state.matchDistance = cur - triple;  // cur - (triple - 1) - 1
        return 3;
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

template std::uint32_t search::searchCandidates<true>(ImplodeState&, std::uint32_t, std::uint32_t,
                                                      std::uint32_t, std::uint32_t, std::uint32_t);
template std::uint32_t search::searchCandidates<false>(ImplodeState&, std::uint32_t, std::uint32_t,
                                                       std::uint32_t, std::uint32_t,
                                                       std::uint32_t);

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
         at = before(x.runPairLink, at)) {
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
    for (std::uint32_t at = latestAt(x, x.runLast[b]); at > lowest; at = before(x.runLink, at)) {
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

void indexBlock(ImplodeState& state, std::uint32_t first, std::uint32_t end, bool last) {
    MatchIndex& x = state.index;
    if (x.started == 0) {
        x.started = 1;
        x.nextInsert = first;
        x.runStart = first;
    }
    x.sourceStart = first;
    if (state.dictionarySize != BLOCK_SIZE) {
        return;  // with the smaller dictionaries no read reaches past the window
    }
    if (last) {
        // Comparisons reach past the window (offset 8708) from cur = 8193 on.
        if (end >= WINDOW_SIZE - MAX_MATCH + 2) {
            buildPairIndex(state, first, end + 1);
        }
    } else {
        storeFirstIndexEntry(state, first, end + 1);
    }
}

namespace {

// Entries as offsets + 1 again (base 0); those that slid out become 0.
template <std::size_t N>
void rebaseTable(std::uint32_t (&latest)[N], std::uint32_t base) {
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint32_t v = latest[i];
        latest[i] = v > base ? v - base : 0;
    }
}
// The same for 16 bits of each position: distances stay as they were.
template <std::size_t N>
void rebaseTable(std::uint16_t (&latest)[N], std::uint32_t base) {
    for (std::uint16_t& v : latest) {
        v = static_cast<std::uint16_t>(v - base);
    }
}

void rebaseIndex(MatchIndex& x) {
    rebaseTable(x.pairLast, x.base);
    rebaseTable(x.tripleLast, x.base);
    rebaseTable(x.quadLast, x.base);
    rebaseTable(x.runLast, x.base);
    rebaseTable(x.runPairLast, x.base);
    x.swept -= x.base;  // only base - swept matters
    x.base = 0;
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
        // Past every entry the last stream made (its offsets + 1 are at most 8709).
        x.base += WINDOW_SIZE + 1;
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
    // Positions not yet indexed that slid out need no indexing either.
    x.nextInsert = x.nextInsert > BLOCK_SIZE ? x.nextInsert - BLOCK_SIZE : 0;
    // A run that began in the block leaving the window is cut to what remains of it.
    x.runStart = x.runStart > BLOCK_SIZE ? x.runStart - BLOCK_SIZE : 0;
}

}  // namespace quentar::compress
