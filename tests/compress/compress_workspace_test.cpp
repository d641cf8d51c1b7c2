// The sector compressor with a reused workspace: each sector's result depends on that sector
// alone, whatever came before it on the workspace or on other threads at the same time.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "compress/compress_in_place.h"
#include "compress/implode_compress.h"
#include "implode_test_support.h"
#include "reference_implode.h"

namespace quentar::compress::test {
namespace {

struct Sector {
    Bytes data;
    std::uint32_t dictionarySize;
};

// What compressInPlace must leave: the stream when it is shorter, else the data as it was.
struct Outcome {
    std::uint32_t result;
    Bytes buffer;
    bool operator==(const Outcome&) const = default;
};

Outcome expectedOutcome(const Sector& s) {
    const Bytes stream = referenceImplode(s.data, {IMPLODE_BINARY, s.dictionarySize});
    if (stream.size() < s.data.size()) {
        Bytes buffer = s.data;
        std::copy(stream.begin(), stream.end(), buffer.begin());
        return {static_cast<std::uint32_t>(stream.size()), buffer};
    }
    return {static_cast<std::uint32_t>(s.data.size()), s.data};
}

Outcome outcomeWith(CompressWorkspace& workspace, const Sector& s) {
    Bytes buffer = s.data;
    const std::uint32_t result = compressInPlace(
        workspace, buffer.data(), static_cast<std::uint32_t>(buffer.size()), s.dictionarySize);
    return {result, buffer};
}

// Neighbours that differ in everything a stream can read: the window past the input (a long
// sector before a short one), the index (repeats before data without any), the dictionary.
std::vector<Sector> mixedSectors() {
    return {
        {englishText(4096, 1), 4096},
        {repeated(0, 700), 1024},
        {concat({englishText(3000, 2), repeated(7, 1096)}), 4096},
        {randomBytes(4096, 3), 4096},
        {englishText(200, 4), 1024},
        {periodic(4096, 5, 5), 4096},
        {englishText(8192, 6), 4096},  // larger than the workspace's own output buffer
        {withoutRepeatedPairs(4096), 4096},
        {englishText(1536, 7), 2048},
        {runsWithBreaks(5000, 40, 8), 4096},
        {englishText(4096, 1), 4096},
        {{0x61, 0x62, 0x63}, 4096},
        {{}, 4096},
        {englishText(3599, 9), 4096},
        // A full block, then a last one ending just before and from where its comparisons
        // and its index read past the window.
        {englishText(4096 + 3581, 10), 4096},
        {englishText(4096 + 3582, 11), 4096},
        {englishText(4096 + 4095, 12), 4096},
    };
}

TEST(CompressWorkspace, EachSectorGivesItsOwnResultWhateverCameBefore) {
    auto workspace = std::make_unique<CompressWorkspace>();
    const std::vector<Sector> sectors = mixedSectors();
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < sectors.size(); ++i) {
            EXPECT_EQ(outcomeWith(*workspace, sectors[i]), expectedOutcome(sectors[i]))
                << "sector " << i << ", round " << round;
        }
    }
    // The call without a workspace decides the same.
    for (const Sector& s : sectors) {
        Bytes buffer = s.data;
        const std::uint32_t result = compressInPlace(
            buffer.data(), static_cast<std::uint32_t>(buffer.size()), s.dictionarySize);
        EXPECT_EQ((Outcome{result, buffer}), expectedOutcome(s));
    }
}

// Data whose only repeats are `units` byte pairs each repeated at once (s t s t in a run of
// distinct pairs): a length-2 match one byte back, the cheapest way for repeats to shrink a
// stream, saving 10 bits each. Whether the sector shrinks must be decided as the whole stream
// decides it, also where data with few repeats is told apart without compressing it: the
// counts of units run across the point where such data starts to shrink.
Bytes pairRepeatedAtOnce(std::uint32_t size, std::uint32_t units) {
    Bytes data = withoutRepeatedPairs(size);
    const std::uint32_t spacing = size / (units + 1);
    for (std::uint32_t u = 1; u <= units; ++u) {
        const std::uint32_t at = spacing * u;
        data[at + 2] = data[at];
        data[at + 3] = data[at + 1];
    }
    return data;
}

TEST(CompressWorkspace, DataWithFewRepeatsIsDecidedAsItsStreamDecides) {
    struct Range {
        std::uint32_t size;
        std::uint32_t fewestUnits;
        std::uint32_t mostUnits;
    };
    // Shrinking takes about (size + 32) / 10 units.
    const Range ranges[] = {{200, 0, 40}, {1000, 50, 130}, {4096, 250, 480}};
    auto workspace = std::make_unique<CompressWorkspace>();
    std::uint32_t shrunk = 0;
    std::uint32_t kept = 0;
    for (const Range& range : ranges) {
        for (std::uint32_t units = range.fewestUnits; units <= range.mostUnits; units += 2) {
            const Sector s{pairRepeatedAtOnce(range.size, units), 4096};
            const Outcome expected = expectedOutcome(s);
            ASSERT_EQ(outcomeWith(*workspace, s), expected) << range.size << " bytes, " << units;
            (expected.result < range.size ? shrunk : kept) += 1;
        }
    }
    EXPECT_GT(shrunk, 20u);
    EXPECT_GT(kept, 20u);
}

TEST(CompressWorkspace, ThreadsCompressAtOnceEachWithItsOwn) {
    std::vector<Sector> sectors = mixedSectors();
    for (std::uint32_t i = 0; i < 12; ++i) {
        sectors.push_back({englishText(4096, 100 + i), i % 3 == 0 ? 1024u : 4096u});
        sectors.push_back({runsOfSeveralBytes(4096, 30, 200 + i), 4096});
    }
    std::vector<Outcome> expected;
    for (const Sector& s : sectors) {
        expected.push_back(expectedOutcome(s));
    }
    constexpr std::size_t THREADS = 8;
    constexpr std::size_t ROUNDS = 3;
    std::vector<std::vector<Outcome>> seen(THREADS);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            auto workspace = std::make_unique<CompressWorkspace>();
            for (std::size_t round = 0; round < ROUNDS; ++round) {
                // Each thread in its own order; odd threads use their thread's own workspace.
                for (std::size_t k = 0; k < sectors.size(); ++k) {
                    const Sector& s = sectors[(k * (2 * t + 1) + round) % sectors.size()];
                    if (t % 2 == 0) {
                        seen[t].push_back(outcomeWith(*workspace, s));
                    } else {
                        Bytes buffer = s.data;
                        const std::uint32_t result = compressInPlace(
                            buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                            s.dictionarySize);
                        seen[t].push_back({result, buffer});
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < THREADS; ++t) {
        for (std::size_t round = 0; round < ROUNDS; ++round) {
            for (std::size_t k = 0; k < sectors.size(); ++k) {
                const std::size_t index = (k * (2 * t + 1) + round) % sectors.size();
                ASSERT_EQ(seen[t][round * sectors.size() + k], expected[index])
                    << "thread " << t << ", sector " << index;
            }
        }
    }
}

struct MemoryStream {
    const Bytes* input;
    std::size_t pos;
    Bytes stream;
};

std::uint32_t readStream(unsigned char* buffer, std::uint32_t* count, void* param) {
    auto& m = *static_cast<MemoryStream*>(param);
    const std::size_t n = std::min<std::size_t>(*count, m.input->size() - m.pos);
    std::memcpy(buffer, m.input->data() + m.pos, n);
    m.pos += n;
    return static_cast<std::uint32_t>(n);
}

void writeStream(const unsigned char* buffer, std::uint32_t* count, void* param) {
    auto& m = *static_cast<MemoryStream*>(param);
    m.stream.insert(m.stream.end(), buffer, buffer + *count);
}

// The index's positions count up from stream to stream and block to block; long before they
// could pass 32 bits they are brought back down, in the middle of a stream or at its start.
TEST(CompressWorkspace, IndexPositionsBroughtBackDownChangeNoStream) {
    auto workspace = std::make_unique<CompressWorkspace>();
    const Bytes text = concat({englishText(9000, 11), repeated(0, 900), englishText(7000, 12)});
    const Settings settings{IMPLODE_BINARY, 4096};
    const Bytes expected = referenceImplode(text, settings);
    for (std::uint32_t blocksBefore : {0u, 1u, 2u, 4u}) {
        // A first stream prepares the workspace; then the positions are set just below the
        // point where they are brought down.
        Bytes sector = englishText(4096, 13);
        compressInPlace(*workspace, sector.data(), 4096, 4096);
        workspace->state.index.base = INDEX_REBASE_FROM - blocksBefore * BLOCK_SIZE - 1;
        MemoryStream m{&text, 0, {}};
        ASSERT_EQ(implodeCompressUnder(readStream, writeStream, workspace->state, &m,
                                       IMPLODE_BINARY, 4096, {true, UINT64_MAX}),
                  IMPLODE_OK);
        ASSERT_EQ(m.stream, expected) << blocksBefore;
        EXPECT_LT(workspace->state.index.base, INDEX_REBASE_FROM);
    }
}

// The 3- and 4-byte tables keep only the low 16 bits of each position: strings last seen more
// than 65536 positions back, in the same stream or streams before, are found no more than
// anything else out of reach, at whatever point of the tables' upkeep a stream starts.
TEST(CompressWorkspace, StringsLastSeenLongAgoChangeNoStream) {
    auto workspace = std::make_unique<CompressWorkspace>();
    const Bytes text = englishText(6000, 21);
    const Bytes input = concat({text, randomBytes(70000, 22), text, randomBytes(30000, 23, 16),
                                text, repeated(9, 700), text});
    const Settings settings{IMPLODE_BINARY, 4096};
    const Bytes expected = referenceImplode(input, settings);
    const Outcome sectorExpected = expectedOutcome({text, 4096});
    for (std::uint32_t sectorsBefore = 0; sectorsBefore < 6; ++sectorsBefore) {
        for (std::uint32_t k = 0; k < sectorsBefore; ++k) {
            ASSERT_EQ(outcomeWith(*workspace, {text, 4096}), sectorExpected);
        }
        MemoryStream m{&input, 0, {}};
        ASSERT_EQ(implodeCompressUnder(readStream, writeStream, workspace->state, &m,
                                       IMPLODE_BINARY, 4096, {sectorsBefore != 0, UINT64_MAX}),
                  IMPLODE_OK);
        ASSERT_EQ(m.stream, expected) << sectorsBefore;
        // After a long stream, the sectors again.
        ASSERT_EQ(outcomeWith(*workspace, {text, 4096}), sectorExpected);
    }
}

}  // namespace
}  // namespace quentar::compress::test
