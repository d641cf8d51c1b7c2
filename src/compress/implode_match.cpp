#include "compress/implode_match.h"

#include <bit>
#include <cstring>

namespace quentar::compress {

namespace {

// Longer matches than this switch the search to the border-table method.
constexpr std::uint32_t LONG_MATCH_FROM = 10;
using search::load32le;
using search::NONE;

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

// Extends the border table of the bytes at `pattern` up to index `upTo`: entry k is the length
// of the longest proper border (prefix that is also a suffix) of the first k bytes. k and m
// carry the failure-function procedure over from one extension to the next.
inline void extendBorders(std::int16_t* border, const unsigned char* pattern, std::int32_t& k,
                          std::int32_t& m, std::uint32_t upTo) {
    const auto end = static_cast<std::int32_t>(upTo);
    while (k < end) {
        if (pattern[k] == pattern[m]) {
            ++k;
            ++m;
            border[k] = static_cast<std::int16_t>(m);
        } else {
            m = border[m];
            if (m == -1) {
                ++k;
                ++m;
                border[k] = 0;
            }
        }
    }
}

// The candidates agreeing in 4 bytes, collected nearest first; taken from the farthest.
struct QuadCandidates {
    const std::uint16_t* offsets;
    std::uint32_t remaining;

    bool next(std::uint32_t& offset) {
        if (remaining == 0) {
            return false;
        }
        offset = offsets[--remaining];
        return true;
    }
};

// The search once a match longer than 10 bytes is known (best, found at c0).
//
// The border table of the first best bytes at cur lets the search pass over candidates inside
// the stretch that the last comparison matched: after L bytes matched up to window offset s
// (where the bytes differ), a candidate c with c + border[L] < s would need the bytes from c
// to s to be a border of those L bytes longer than the longest one, so it falls short of
// s - c < L <= best bytes. A candidate at exactly s - border[L] is known to agree in its first
// border[L] bytes, and the comparison resumes at s. This keeps runs and repeated text from
// costing a full comparison per candidate.
std::uint32_t longMatchSearch(ImplodeState& state, QuadCandidates& candidates, std::uint32_t cur,
                              std::uint32_t c0, std::uint32_t best) {
    const unsigned char* w = windowBytes(state);
    const unsigned char* pattern = w + cur;
    std::uint32_t c;
    if (!candidates.next(c)) {
        return best;
    }
    std::int16_t* border = state.borderTable;
    border[0] = -1;
    border[1] = 0;
    std::int32_t k = 1;
    std::int32_t m = 0;
    extendBorders(border, pattern, k, m, best);

    std::uint32_t length = best;
    std::uint32_t stop = c0 + best;  // where the last comparison found a difference
    for (;;) {
        const std::int32_t known = border[length];
        const std::uint32_t agreed = known < 0 ? 0 : static_cast<std::uint32_t>(known);
        while (c + agreed < stop) {
            if (!candidates.next(c)) {
                return best;
            }
        }
        std::uint32_t from;  // bytes known to agree at c; the comparison goes on from there
        if (w[c + best - 2] == pattern[best - 2]) {
            from = c + agreed == stop ? agreed : 0;
        } else {
            do {
                if (!candidates.next(c)) {
                    return best;
                }
            } while (w[c + best - 2] != pattern[best - 2]);
            from = 0;
        }
        if (from < 4) {
            from = 4;  // every candidate agrees in its first 4 bytes
        }
        length = agreeingBytes(w + c, pattern, from, MAX_MATCH);
        stop = c + length;
        if (length >= best) {
            state.matchDistance = cur - c - 1;
            if (length > best) {
                best = length;
                if (best == MAX_MATCH) {
                    return best;
                }
                extendBorders(border, pattern, k, m, best);
            }
        }
        if (!candidates.next(c)) {
            return best;
        }
    }
}

// The longest match among the candidates agreeing in 4 bytes, 0 if there is none.
std::uint32_t longestQuadMatch(ImplodeState& state, QuadCandidates& candidates,
                               std::uint32_t cur) {
    const unsigned char* w = windowBytes(state);
    const unsigned char* pattern = w + cur;
    std::uint32_t best = 0;
    std::uint32_t c;
    while (candidates.next(c)) {
        // A candidate can only tie or beat best if it agrees at best - 1.
        if (best == 0 || w[c + best - 1] == pattern[best - 1]) {
            const std::uint32_t length = agreeingBytes(w + c, pattern, 4, MAX_MATCH);
            if (length >= best) {
                state.matchDistance = cur - c - 1;
                best = length;
                if (length == MAX_MATCH) {
                    return length;  // the farthest source reaching the limit
                }
                if (length > LONG_MATCH_FROM) {
                    return longMatchSearch(state, candidates, cur, c, best);
                }
            }
        }
    }
    return best;
}

// The nearest position from `latest` (offset + 1) back along the triple links that is not
// below `lowest` and agrees with `pattern` in 3 bytes; NONE if there is none.
std::uint32_t nearestTriple(const MatchIndex& x, const unsigned char* w, std::uint32_t lowest,
                            std::uint32_t pattern) {
    const std::uint32_t latest = x.tripleLast[search::tripleHash(pattern)];
    if (latest == 0) {
        return NONE;
    }
    std::uint32_t c = latest - 1;
    while (c >= lowest) {
        if (((load32le(w + c) ^ pattern) & 0xFFFFFFu) == 0) {
            return c;
        }
        const std::uint32_t step = x.links[c % LINK_COUNT].triple;
        if (step > c) {
            break;
        }
        c -= step;
    }
    return NONE;
}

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

std::uint32_t search::findMatchFrom(ImplodeState& state, std::uint32_t cur,
                                    std::uint32_t lowest, std::uint32_t pattern,
                                    std::uint32_t nearestPair) {
    MatchIndex& x = state.index;
    const unsigned char* w = windowBytes(state);

    // Candidates agreeing in 4 bytes beat all others; among them the full rule applies.
    std::uint32_t count = 0;
    const std::uint32_t latest = x.quadLast[search::quadHash(pattern)];
    if (latest != 0) {
        std::uint32_t c = latest - 1;
        while (c >= lowest) {
            if (load32le(w + c) == pattern) {
                x.candidates[count++] = static_cast<std::uint16_t>(c);
            }
            const std::uint32_t step = x.links[c % LINK_COUNT].quad;
            if (step > c) {
                break;
            }
            c -= step;
        }
    }
    if (count != 0) {
        QuadCandidates candidates{x.candidates, count};
        return longestQuadMatch(state, candidates, cur);
    }

    // Otherwise the nearest agreeing in 3 bytes, or the nearest pair.
    const std::uint32_t triple = nearestTriple(x, w, lowest, pattern);
    state.matchDistance = cur - (triple != NONE ? triple : nearestPair) - 1;
    return triple != NONE ? 3 : 2;
}

void slideIndex(ImplodeState& state) {
    MatchIndex& x = state.index;
    // Positions below the block slid out of the window: they were out of reach anyway.
    const auto lower = [](std::uint16_t& latest) {
        latest = static_cast<std::uint16_t>(latest > BLOCK_SIZE ? latest - BLOCK_SIZE : 0);
    };
    for (auto& latest : x.pairLast) {
        lower(latest);
    }
    for (auto& latest : x.tripleLast) {
        lower(latest);
    }
    for (auto& latest : x.quadLast) {
        lower(latest);
    }
    // Positions not yet indexed that slid out need no indexing either.
    x.nextInsert = x.nextInsert > BLOCK_SIZE ? x.nextInsert - BLOCK_SIZE : 0;
}

}  // namespace quentar::compress
