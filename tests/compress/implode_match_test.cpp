// The match finder against a plain scan of every candidate by the definition of its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "compress/implode_match.h"
#include "implode_test_support.h"

namespace quentar::compress::test {
namespace {

constexpr std::uint32_t UNTOUCHED = 0xABCDEFu;

struct Found {
    std::uint32_t length;
    std::uint32_t distance;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
    return out << "{length " << f.length << ", distance " << f.distance << "}";
}

// A fresh work area whose window (offsets 0..8707) holds `content`, zero bytes after it.
std::unique_ptr<ImplodeState> windowWith(const Bytes& content, std::uint32_t dictionarySize) {
    auto state = std::make_unique<ImplodeState>();
    std::memset(static_cast<void*>(state.get()), 0, sizeof(ImplodeState));
    state->dictionarySize = dictionarySize;
    std::memcpy(windowBytes(*state), content.data(), std::min<std::size_t>(content.size(), WINDOW_SIZE));
    return state;
}

// The result by its definition: the indexed positions c of cur's pair hash with
// cur - D + 1 <= c <= cur - 2, compared byte by byte (reading on past the window into
// positionList); 516 takes the first (farthest), otherwise the longest, the last (nearest)
// of equals; below 2, nothing. `bucket` lists the indexed positions of cur's hash in order.
struct Scan {
    Found found;
    bool fartherEqual;  // a farther candidate was as long as the chosen one
};

Scan plainScan(const ImplodeState& state, const std::vector<std::uint32_t>& bucket,
               std::uint32_t cur) {
    const unsigned char* w = windowBytes(state);
    const std::uint32_t dictionary = state.dictionarySize;
    const std::uint32_t lowest = cur + 1 > dictionary ? cur + 1 - dictionary : 0;
    Scan best{{0, UNTOUCHED}, false};
    for (auto it = std::lower_bound(bucket.begin(), bucket.end(), lowest);
         it != bucket.end() && *it + 2 <= cur; ++it) {
        const std::uint32_t c = *it;
        std::uint32_t length = 0;
        while (length < MAX_MATCH && w[c + length] == w[cur + length]) {
            ++length;
        }
        if (length == MAX_MATCH) {
            return {{length, cur - c - 1}, false};
        }
        if (length > 0 && length >= best.found.length) {
            best = {{length, cur - c - 1}, length == best.found.length};
        }
    }
    return best.found.length >= 2 ? best : Scan{{0, UNTOUCHED}, false};
}

struct WindowCase {
    std::string name;
    Bytes content;
    std::uint32_t dictionarySize;
    std::uint32_t first;  // the block's index start
    std::uint32_t start;  // the first position searched
    std::uint32_t end;    // the processing end
    bool last;
    std::uint32_t stride;  // search every stride-th position (all in the last 40)
};

// What the cases must have exercised for the comparison to mean something.
struct Coverage {
    std::uint32_t matches = 0;
    std::uint32_t reachingLimit = 0;         // results of 516
    std::uint32_t tiesNearest = 0;           // a farther candidate was as long
    std::uint32_t readingPastTheWindow = 0;  // the chosen comparison read offset 8708
    std::uint32_t runningPastTheWindow = 0;  // ...and agreed there
};

void checkCase(const WindowCase& c, Coverage& coverage) {
    auto state = windowWith(c.content, c.dictionarySize);
    indexBlock(*state, c.first, c.end, c.last);
    const unsigned char* w = windowBytes(*state);
    std::vector<std::vector<std::uint32_t>> buckets(PAIR_HASH_COUNT);
    for (std::uint32_t p = c.first; p <= c.end; ++p) {
        buckets[pairHash(w, p)].push_back(p);
    }
    for (std::uint32_t cur = c.start; cur < c.end; ++cur) {
        if ((cur - c.start) % c.stride != 0 && cur + 12 < c.end) {
            continue;
        }
        const Scan expected = plainScan(*state, buckets[pairHash(w, cur)], cur);
        state->matchDistance = UNTOUCHED;
        const std::uint32_t length = findMatch(*state, cur);
        ASSERT_EQ((Found{length, state->matchDistance}), expected.found) << c.name << " at " << cur;
        if (length == 0) {
            continue;
        }
        ++coverage.matches;
        coverage.reachingLimit += length == MAX_MATCH;
        coverage.tiesNearest += expected.fartherEqual;
        coverage.readingPastTheWindow += cur + length >= WINDOW_SIZE;
        coverage.runningPastTheWindow += cur + length > WINDOW_SIZE;
    }
}

// Window content: `body` repeated or cut to the whole window.
Bytes fill(const Bytes& body) {
    Bytes out(WINDOW_SIZE);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = body[i % body.size()];
    }
    return out;
}

// The bytes at 8700.. run on into positionList: its first entries are the positions 4612,
// 4613, ... of the zero pairs at 4612..5211 (hash 0 is the lowest), low byte first. A source
// at 7000 holds the same 8 bytes followed by a copy of those entries; one at 6000 and one at
// 8000 agree in fewer. Only a search that reads past the window finds 7000.
Bytes positionListCase() {
    Bytes content = randomBytes(WINDOW_SIZE, 99, 255);
    for (auto& b : content) {
        b = static_cast<unsigned char>(b + 1);  // no zero bytes anywhere else
    }
    std::fill(content.begin() + 4612, content.begin() + 5212, 0);
    const Bytes head{0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7};
    for (std::uint32_t at : {6000u, 7000u, 8000u, 8700u}) {
        std::copy(head.begin(), head.end(), content.begin() + at);
    }
    for (std::uint32_t n = 0; n < 200; ++n) {
        content[7008 + 2 * n] = static_cast<unsigned char>((4612 + n) & 0xFF);
        content[7009 + 2 * n] = static_cast<unsigned char>((4612 + n) >> 8);
    }
    content[6008] = 0x04;
    content[6009] = 0x12;
    content[8008] = 0x04;
    content[8009] = 0x13;
    return content;
}

std::vector<WindowCase> windowCases() {
    struct Content {
        std::string name;
        Bytes bytes;
        std::uint32_t stride;
    };
    const std::vector<Content> contents = {
        {"random", fill(randomBytes(WINDOW_SIZE, 1)), 1},
        {"2 letters", fill(randomBytes(WINDOW_SIZE, 2, 2)), 3},
        {"3 letters", fill(randomBytes(WINDOW_SIZE, 3, 3)), 1},
        {"4 letters", fill(randomBytes(WINDOW_SIZE, 4, 4)), 1},
        {"text", fill(englishText(WINDOW_SIZE, 5)), 1},
        {"zeros", Bytes(WINDOW_SIZE, 0), 13},
        {"period 2", fill(periodic(2, 2, 6)), 13},
        {"period 3", fill(periodic(3, 3, 7)), 7},
        {"period 7", fill(periodic(7, 7, 8)), 5},
        {"period 100", fill(periodic(100, 100, 9)), 3},
        {"runs broken every ~10", fill(runsWithBreaks(WINDOW_SIZE, 10, 10)), 5},
        {"runs broken every ~200", fill(runsWithBreaks(WINDOW_SIZE, 200, 11)), 19},
        {"runs of three bytes up to 12", fill(runsOfSeveralBytes(WINDOW_SIZE, 12, 14)), 1},
        {"runs of three bytes up to 60", fill(runsOfSeveralBytes(WINDOW_SIZE, 60, 15)), 1},
        {"runs of three bytes up to 700", fill(runsOfSeveralBytes(WINDOW_SIZE, 700, 16)), 1},
        {"text then zeros",
         concat({englishText(5000, 12), repeated(0, WINDOW_SIZE - 5000)}), 7},
        {"paragraph repeated with edits", [] {
             Bytes b = fill(englishText(700, 13));
             for (std::size_t i = 350; i < b.size(); i += 701) {
                 b[i] = '#';
             }
             return b;
         }(), 2},
        {"positionList read", positionListCase(), 1},
    };
    std::vector<WindowCase> cases;
    for (const Content& content : contents) {
        // Per dictionary: a first block ending the input after 4095 and 3582 bytes, a
        // full first block, a second block, and a later block ending the input.
        for (std::uint32_t d : {1024u, 2048u, 4096u}) {
            const std::uint32_t input = d + MAX_MATCH;
            for (std::uint32_t total : {4095u, 3582u}) {
                cases.push_back({content.name + ", first and last block, " + std::to_string(total),
                                 content.bytes, d, input, input, input + total, true,
                                 content.stride});
            }
            cases.push_back({content.name + ", first block", content.bytes, d, input, input,
                             d + BLOCK_SIZE, false, content.stride});
            const std::uint32_t cur0 = d + 300;
            const std::uint32_t second = d == BLOCK_SIZE ? cur0 - d + MAX_MATCH : cur0 - d;
            cases.push_back({content.name + ", second block", content.bytes, d, second, cur0,
                             d + BLOCK_SIZE, false, content.stride});
            cases.push_back({content.name + ", later last block", content.bytes, d, cur0 - d,
                             cur0, d + 4000 + MAX_MATCH, true, content.stride});
        }
    }
    return cases;
}

TEST(FindMatch, AgreesWithAPlainScanOfTheCandidates) {
    Coverage coverage;
    for (const WindowCase& c : windowCases()) {
        checkCase(c, coverage);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_GT(coverage.matches, 100000u);
    EXPECT_GT(coverage.reachingLimit, 1000u);
    EXPECT_GT(coverage.tiesNearest, 1000u);
    EXPECT_GT(coverage.readingPastTheWindow, 100u);
    EXPECT_GE(coverage.runningPastTheWindow, 7u);
}

TEST(FindMatch, ReadsPastTheWindowIntoPositionList) {
    auto state = windowWith(positionListCase(), BLOCK_SIZE);
    indexBlock(*state, 4612, 8707, true);
    // The entries are the positions of the zero pairs, low byte first.
    EXPECT_EQ(positionListLoad(*state, 0), 4612u);
    EXPECT_EQ(windowBytes(*state)[WINDOW_SIZE], 0x04);
    EXPECT_EQ(windowBytes(*state)[WINDOW_SIZE + 1], 0x12);
    EXPECT_EQ(findMatch(*state, 8700), 408u);  // 8 bytes, then 200 entries agree
    EXPECT_EQ(state->matchDistance, 8700u - 7000u - 1u);
}

Found searchAt(ImplodeState& state, std::uint32_t cur) {
    state.matchDistance = UNTOUCHED;
    const std::uint32_t length = findMatch(state, cur);
    return {length, state.matchDistance};
}

TEST(FindMatch, EqualLengthsTakeTheNearestAndTheLimitTheFarthest) {
    const std::uint32_t base = BLOCK_SIZE + MAX_MATCH;
    Bytes content(WINDOW_SIZE, 0);
    const Bytes marked = concat({bytesOf("abcdefgh"), {0x01}, bytesOf("abcdefgh"), {0x02},
                                 bytesOf("abcdefgh"), {0x03}, bytesOf("abcdefgh"), {0x04}});
    std::copy(marked.begin(), marked.end(), content.begin() + base);
    auto state = windowWith(content, BLOCK_SIZE);
    indexBlock(*state, base, BLOCK_SIZE + BLOCK_SIZE, false);
    for (std::uint32_t cur = base; cur < base + 27; ++cur) {
        searchAt(*state, cur);
    }
    // At the fourth copy: three sources agree in 8 bytes; the nearest (9 back) is taken.
    EXPECT_EQ(searchAt(*state, base + 27), (Found{8, 8}));
    // In the zeros behind it every source reaches 516: the farthest one is taken.
    for (std::uint32_t cur = base + 28; cur < base + 1600; ++cur) {
        searchAt(*state, cur);
    }
    EXPECT_EQ(searchAt(*state, base + 1600), (Found{516, 1600 - 36 - 1}));
}

TEST(FindMatch, NeverTheByteJustBeforeAndNothingOutOfReach) {
    const std::uint32_t d = 1024;
    const std::uint32_t base = d + MAX_MATCH;
    Bytes content = randomBytes(WINDOW_SIZE, 21, 200);
    for (auto& b : content) {
        b = static_cast<unsigned char>(b == 'Q' || b == 'z' ? 'S' : b);
    }
    content[base] = content[base + 1] = content[base + 2] = 'z';  // zzz
    content[base + 10] = 'Q';
    content[base + 11] = 'R';
    content[base + 10 + d] = 'Q';  // the only earlier QR lies d bytes back
    content[base + 11 + d] = 'R';
    auto state = windowWith(content, d);
    indexBlock(*state, base, base + BLOCK_SIZE, false);
    EXPECT_EQ(searchAt(*state, base), (Found{0, UNTOUCHED}));
    EXPECT_EQ(searchAt(*state, base + 1), (Found{0, UNTOUCHED}));  // zz one byte back only
    for (std::uint32_t cur = base + 2; cur < base + 10 + d; ++cur) {
        searchAt(*state, cur);
    }
    EXPECT_EQ(searchAt(*state, base + 10 + d), (Found{0, UNTOUCHED}));
}

TEST(FindMatch, SourcesStartAtTheBlocksIndexStart) {
    // A second block with the 4096-byte dictionary: positions below its index start are not
    // sources, though the dictionary would reach them.
    const Bytes content = fill(periodic(50, 50, 31));
    auto state = windowWith(content, BLOCK_SIZE);
    const std::uint32_t first = 1000;
    indexBlock(*state, first, 8192, false);
    const Found found = searchAt(*state, first + 2);
    EXPECT_EQ(found.length, 0u);
    EXPECT_EQ(searchAt(*state, first + 50), (Found{516, 49}));
}

}  // namespace
}  // namespace quentar::compress::test
