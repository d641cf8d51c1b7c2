/*
 * Compresses an input into implode tokens, which streamOf then writes. Blocks of 4096 bytes enter
 * a sliding window; the positions are sorted by a hash of their byte pair, and coding walks
 * forward, searching that order for the longest match and looking one position ahead before it
 * takes a short one. The last 516 bytes of a full block wait for the next one, so matches can be
 * measured to full length, and the window moves down by 4096. Indexing must come before searching,
 * which relies on the current position being listed.
 */
#include "reference_implode.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace quentar::compress::test {

namespace {

// 4096 bytes of dictionary, 516 held over from the block before and 4096 of new input.
constexpr std::uint32_t WINDOW = 8708;
constexpr std::uint32_t LIMIT = 516;

// The window with the position list right behind it, as the search reads them.
struct Work {
    unsigned char window[WINDOW];
    std::uint16_t positionList[WINDOW];
    // The highest hash is 4 * 255 + 5 * 255 = 2295, so 2304 counters are enough.
    std::uint16_t bucketStart[2304];
};
static_assert(offsetof(Work, positionList) == WINDOW);

// Offsets run through the whole struct: late in a last block a comparison can pass the end of the
// window and read bytes of the position list.
unsigned char* bytesOf(Work& work) { return reinterpret_cast<unsigned char*>(&work); }

std::uint32_t entry(Work& work, std::uint32_t i) {
    const unsigned char* b = bytesOf(work) + WINDOW + 2 * i;
    return static_cast<std::uint32_t>(b[0] | (b[1] << 8));
}

void setEntry(Work& work, std::uint32_t i, std::uint32_t value) {
    unsigned char* b = bytesOf(work) + WINDOW + 2 * i;
    b[0] = static_cast<unsigned char>(value);
    b[1] = static_cast<unsigned char>(value >> 8);
}

// Different pairs can share a bucket: 05 00 and 00 04 both give 20. This is why search ignores
// lengths below 2.
std::uint32_t hashAt(Work& work, std::uint32_t p) {
    return 4u * bytesOf(work)[p] + 5u * bytesOf(work)[p + 1];
}

// A counting sort. The running sum leaves the end of each bucket, and filling from the highest
// position down moves it back to the start, so positions within a bucket are ascending.
void index(Work& work, std::uint32_t first, std::uint32_t limit) {
    std::memset(work.bucketStart, 0, sizeof work.bucketStart);
    for (std::uint32_t p = first; p < limit; ++p) {
        ++work.bucketStart[hashAt(work, p)];
    }
    std::uint16_t sum = 0;
    for (auto& start : work.bucketStart) {
        sum = static_cast<std::uint16_t>(sum + start);
        start = sum;
    }
    for (std::uint32_t p = limit; p-- > first;) {
        const std::uint32_t h = hashAt(work, p);
        --work.bucketStart[h];
        setEntry(work, work.bucketStart[h], p);
    }
}

std::uint32_t search(Work& work, std::uint32_t cur, std::uint32_t dictionary,
                     std::uint32_t& distance) {
    const unsigned char* w = bytesOf(work);
    const std::uint32_t h = hashAt(work, cur);
    std::uint32_t i = work.bucketStart[h];
    // Skips sources too far back; the largest distance value left is dictionary - 2. Within a
    // block `cur` does not decrease, so the advanced start can be stored for later searches.
    while (entry(work, i) + dictionary < cur + 1) {
        ++i;
    }
    work.bucketStart[h] = static_cast<std::uint16_t>(i);
    std::uint32_t best = 0;
    // Stops at `cur` itself at the latest, as it is listed in this bucket, and leaves out the
    // source one byte back.
    for (; entry(work, i) + 1 < cur; ++i) {
        const std::uint32_t c = entry(work, i);
        std::uint32_t length = 0;
        while (length < LIMIT && w[c + length] == w[cur + length]) {
            ++length;
        }
        // The first source to reach the limit wins, which is the farthest. Below the limit, >=
        // lets a later and so nearer source replace one of equal length.
        if (length == LIMIT) {
            distance = cur - c - 1;
            return LIMIT;
        }
        if (length >= 2 && length >= best) {
            distance = cur - c - 1;
            best = length;
        }
    }
    return best;
}

}  // namespace

Bytes referenceImplode(const Bytes& input, Settings settings) {
    const std::uint32_t d = settings.dictionarySize;
    auto work = std::make_unique<Work>();
    std::memset(static_cast<void*>(work.get()), 0, sizeof(Work));
    unsigned char* w = bytesOf(*work);
    std::vector<Token> tokens;
    std::uint32_t distance = 0;
    std::size_t consumed = 0;
    std::uint32_t cur = d + LIMIT;
    for (std::uint32_t block = 0;; ++block) {
        const auto total = static_cast<std::uint32_t>(std::min<std::size_t>(4096, input.size() - consumed));
        if (total != 0) {  // an empty input may have no data pointer at all
            std::memcpy(w + d + LIMIT, input.data() + consumed, total);
        }
        consumed += total;
        const bool last = total < 4096;
        // An empty input has no tokens. An empty block after a full one must still run, since up
        // to 516 bytes are waiting in the window.
        if (last && total == 0 && block == 0) {
            break;
        }
        // With a dictionary of 4096, new input lies at 4612 and a full block is coded up to 8192;
        // the rest is left for the next block unless this is the last.
        const std::uint32_t end = d + total + (last ? LIMIT : 0);
        // After the first move with a dictionary of 4096, the input begins at offset 516; adding
        // LIMIT keeps the positions before it out of the list.
        const std::uint32_t first = block == 0                  ? cur
                                    : block == 1 && d == 4096 ? cur - d + LIMIT
                                                              : cur - d;
        index(*work, first, end + 1);
        while (cur < end) {
            std::uint32_t length = search(*work, cur, d, distance);
            for (;;) {
                if (length == 0 || (length == 2 && distance >= 256)) {
                    tokens.push_back(lit(w[cur]));
                    cur += 1;
                    break;
                }
                if (last && cur + length > end) {
                    length = end - cur;
                    if (length < 2 || (length == 2 && distance >= 256)) {
                        tokens.push_back(lit(w[cur]));
                        cur += 1;
                    } else {
                        tokens.push_back(match(length, distance));
                        cur += length;
                    }
                    break;
                }
                if (length >= 8 || cur + 1 >= end) {
                    tokens.push_back(match(length, distance));
                    cur += length;
                    break;
                }
                // The search ahead overwrites `distance`, so the value of the current match is
                // saved.
                const std::uint32_t kept = distance;
                const std::uint32_t next = search(*work, cur + 1, d, distance);
                // One byte more is not worth a literal when the current source is near. With
                // lengths 5 and 6, a kept value of 100 keeps the 5, while 200 gives a literal and
                // goes on with the 6.
                if (length >= next || (next == length + 1 && kept <= 128)) {
                    distance = kept;
                    tokens.push_back(match(length, distance));
                    cur += length;
                    break;
                }
                tokens.push_back(lit(w[cur]));
                cur += 1;
                // `distance` already belongs to this length, so the loop continues without a new
                // search.
                length = next;
            }
        }
        if (last) {
            break;
        }
        // With a dictionary of 4096 the 4612 bytes moved overlap their destination, which memcpy
        // would not allow.
        std::memmove(w, w + 4096, d + LIMIT);
        cur -= 4096;
    }
    return streamOf(tokens, settings);
}

}  // namespace quentar::compress::test
