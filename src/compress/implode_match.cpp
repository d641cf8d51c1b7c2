#include "compress/implode_match.h"

#include <bit>
#include <cstring>

namespace quentar::compress {

namespace {

// Longer matches than this switch the search to the border-table method.
constexpr std::uint32_t LONG_MATCH_FROM = 10;

// The number of bytes, counting from `done`, in which a[] and b[] agree, plus `done`; at most
// `limit`. Compares eight bytes at a time: every read stays below b + limit + 8, which for the
// window offsets a search uses lies well inside the state record.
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

// The search once a match longer than 10 bytes is known (best, found at list index i).
//
// The border table of the first best bytes at cur lets the search pass over candidates inside
// the stretch that the last comparison matched: after L bytes matched up to window offset s,
// a candidate c with c + border[L] < s would need the bytes from c to s to be a border of
// those L bytes longer than the longest one, so it falls short of s - c < L <= best bytes.
// A candidate at exactly s - border[L] is known to agree in its first border[L] bytes, and
// the comparison resumes at s. This keeps runs and repeated text from costing a full
// comparison per candidate.
std::uint32_t longMatchSearch(ImplodeState& state, std::uint32_t cur, std::uint32_t i,
                              std::uint32_t best) {
    const unsigned char* w = windowBytes(state);
    const std::uint32_t nearestAllowed = cur - 1;  // candidates lie below this
    if (best == MAX_MATCH) {
        return best;
    }
    if (positionListLoad(state, i + 1) >= nearestAllowed) {
        return best;
    }
    std::int16_t* border = state.borderTable;
    const unsigned char* pattern = w + cur;
    border[0] = -1;
    border[1] = 0;
    std::int32_t k = 1;
    std::int32_t m = 0;
    extendBorders(border, pattern, k, m, best);

    std::uint32_t length = best;
    std::uint32_t stop = positionListLoad(state, i) + best;  // where that comparison stopped
    for (;;) {
        const std::int32_t known = border[length];
        const std::uint32_t agreed = known < 0 ? 0 : static_cast<std::uint32_t>(known);
        std::uint32_t c;
        do {
            ++i;
            c = positionListLoad(state, i);
            if (c >= nearestAllowed) {
                return best;
            }
        } while (c + agreed < stop);

        std::uint32_t from;  // bytes known to agree at c; the comparison goes on from there
        if (w[c + best - 2] == pattern[best - 2]) {
            from = c + agreed == stop ? agreed : 0;
        } else {
            for (;;) {
                ++i;
                c = positionListLoad(state, i);
                if (c >= nearestAllowed) {
                    return best;
                }
                if (w[c + best - 2] == pattern[best - 2] && w[c] == pattern[0]) {
                    break;
                }
            }
            from = 2;
        }
        length = agreeingBytes(w + c, pattern, from, MAX_MATCH);
        stop = c + length;
        if (length < best) {
            continue;
        }
        state.matchDistance = cur - c - 1;
        if (length == best) {
            continue;
        }
        best = length;
        if (best == MAX_MATCH) {
            return best;
        }
        extendBorders(border, pattern, k, m, best);
    }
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

std::uint32_t findMatch(ImplodeState& state, std::uint32_t cur) {
    const unsigned char* w = windowBytes(state);
    const std::uint32_t h = pairHash(w, cur);
    const std::uint32_t farthest = cur + 1 > state.dictionarySize ? cur + 1 - state.dictionarySize : 0;
    const std::uint32_t nearestAllowed = cur - 1;

    // Skip the positions that have fallen out of reach, for good: later calls of this block
    // are at higher positions. cur itself is in the bucket, so this stops inside it.
    std::uint32_t i = state.pairBucketStart[h];
    std::uint32_t c = positionListLoad(state, i);
    if (c < farthest) {
        do {
            ++i;
            c = positionListLoad(state, i);
        } while (c < farthest);
        state.pairBucketStart[h] = static_cast<std::uint16_t>(i);
    }
    if (c >= nearestAllowed) {
        return 0;
    }

    const unsigned char* pattern = w + cur;
    std::uint32_t best = 1;
    for (;;) {
        // Two one-byte tests reject most candidates that cannot reach best: the byte at which
        // a candidate must still agree to tie, and the first byte (hash collisions differ
        // there; with the first bytes equal, the second ones are too).
        if (w[c + best - 1] == pattern[best - 1] && w[c] == pattern[0]) {
            const std::uint32_t length = agreeingBytes(w + c, pattern, 2, MAX_MATCH);
            if (length >= best) {
                state.matchDistance = cur - c - 1;
                best = length;
                if (length > LONG_MATCH_FROM) {
                    return longMatchSearch(state, cur, i, best);
                }
            }
        }
        ++i;
        c = positionListLoad(state, i);
        if (c >= nearestAllowed) {
            break;
        }
    }
    return best >= MIN_MATCH ? best : 0;
}

}  // namespace quentar::compress
