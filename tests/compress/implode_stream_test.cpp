// The implode streams whose bytes are known, and the compressor entry's checks.
#include <gtest/gtest.h>

#include "compress/implode_compress.h"
#include "implode_test_support.h"

namespace quentar::compress::test {
namespace {

// Most of the streams below use this setting; its header bytes are 00 06.
constexpr Settings BINARY_4096{IMPLODE_BINARY, 4096};

std::vector<Token> literalTokens(const Bytes& bytes) {
    std::vector<Token> tokens;
    for (unsigned char b : bytes) {
        tokens.push_back(lit(b));
    }
    return tokens;
}

std::vector<Token> join(std::initializer_list<std::vector<Token>> parts) {
    std::vector<Token> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Byte-pair-free fillers that avoid 0x00 and 0xF0..0xFF, so the bytes around them decide.
Bytes filler(std::size_t from, std::size_t count) {
    // Dropping the first `from` bytes of one longer sequence makes filler(0, 100) and filler(100,
    // 100) neighbouring stretches of it, so the two share no byte pair either. The values stay
    // below 0xF0 as long as from + count is at most 478; the calls here reach 300.
    Bytes all = withoutRepeatedPairs(from + count);
    Bytes part(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    for (auto& b : part) {
        // Adding one turns 0x00 into 0x01 and keeps distinct bytes distinct, so pairs that
        // differed still differ.
        b = static_cast<unsigned char>(b + 1);
    }
    return part;
}

struct EdgeStream {
    const char* name;
    Bytes input;
    Settings settings;
    Bytes expected;
};

std::vector<EdgeStream> edgeStreams() {
    const Bytes abc = bytesOf("abc");
    const Bytes abcX = bytesOf("abcabcabcX");
    // The second FE FF starts at 3 + 200 = 203 and its source at 0, which gives 203 - 0 - 1 = 202.
    // FD against FC stops the match at exactly 2 bytes.
    const Bytes nearPair = concat({{0xFE, 0xFF, 0xFD}, filler(0, 200), {0xFE, 0xFF, 0xFC, 0xFB}});
    // The 0x00 after the first FE FF agrees with the zero past the end of the input, so the match
    // at position 103 measures 3 bytes before it is cut to 2.
    const Bytes clipNear = concat({{0xFE, 0xFF, 0x00}, filler(0, 100), {0xFE, 0xFF}});
    // FA to FD and the zero measure 5 bytes at position 105, of which 4 lie inside the input.
    const Bytes clipped4 =
        concat({{0xFA, 0xFB, 0xFC, 0xFD, 0x00}, filler(0, 100), {0xFA, 0xFB, 0xFC, 0xFD}});
    const Bytes s1{0xF0, 0xF1, 0xF2, 0x00, 0x00, 0xF3};
    const Bytes s2{0xF1, 0xF2, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF4};
    // s1 fills 0 to 5, s2 fills 106 to 113, and the closing F0 F1 F2 starts at 214. Hence match(4,
    // 104) from source 1, match(3, 1) from source 108 for the three zeros left in s2, and match(3,
    // 213) from source 0.
    const Bytes noLazy = concat({s1, filler(0, 100), s2, filler(100, 100), {0xF0, 0xF1, 0xF2}});
    // The second FE FF starts at 303. A length-2 match has two low distance bits and cannot
    // express a distance value of 256 or more, so these bytes have to become literals.
    const Bytes far1 = concat({{0xFE, 0xFF, 0xFD}, filler(0, 300), {0xFE, 0xFF, 0xFC, 0xFB}});
    const Bytes far2 = concat({{0xFE, 0xFF, 0x00}, filler(0, 300), {0xFE, 0xFF}});
    // FF and the zero past the end measure 2 bytes, but one byte of input is left, and a match
    // needs at least 2.
    const Bytes clipTo1 = concat({{0xFF, 0x00}, filler(0, 100), {0xFF}});
    return {
        {"empty, 8-bit literals, 4096", {}, BINARY_4096, {0x00, 0x06, 0x01, 0xFF}},
        {"empty, table-coded literals, 1024", {}, {IMPLODE_ASCII, 1024}, {0x01, 0x04, 0x01, 0xFF}},
        {"empty, 8-bit literals, 2048", {}, {IMPLODE_BINARY, 2048}, {0x00, 0x05, 0x01, 0xFF}},
        {"abc", abc, BINARY_4096, {0x00, 0x06, 0xC2, 0x88, 0x19, 0x0B, 0xF8, 0x07}},
        {"abcabcabcX, 8-bit literals: the length-6 match beats the lazy length 5",
         abcX,
         BINARY_4096,
         {0x00, 0x06, 0xC2, 0x88, 0x19, 0xAB, 0x0B, 0xB0, 0x02, 0xFE, 0x01}},
        {"abcabcabcX, table-coded literals",
         abcX,
         {IMPLODE_ASCII, 4096},
         {0x01, 0x06, 0x0E, 0x93, 0x51, 0x17, 0x40, 0x0F, 0xF8, 0x07}},
        {"600 zeros and 01: no source one byte back",
         concat({repeated(0, 600), {0x01}}),
         BINARY_4096,
         {0x00, 0x06, 0x00, 0x00, 0x04, 0xF0, 0x1F, 0x04, 0x95, 0x03, 0x01, 0x01, 0xFF}},
        {"1100 zeros and 01: 516 takes the farthest source, shorter the nearest",
         concat({repeated(0, 1100), {0x01}}),
         BINARY_4096,
         {0x00, 0x06, 0x00, 0x00, 0x04, 0xF0, 0x1F, 0x04, 0xF0, 0x7B, 0x45, 0x48, 0x1F, 0x08, 0x08,
          0xF8, 0x07}},
        {"length-2 match with distance value 202 is taken", nearPair, BINARY_4096,
         streamOf(join({literalTokens(Bytes(nearPair.begin(), nearPair.begin() + 203)),
                        {match(2, 202), lit(0xFC), lit(0xFB)}}),
                  BINARY_4096)},
        {"length-2 match with distance value 302 becomes a literal", far1, BINARY_4096,
         literalsOnly(far1, BINARY_4096)},
        {"clipped at the end to length 2, distance value 102: a match", clipNear, BINARY_4096,
         streamOf(
             join({literalTokens(Bytes(clipNear.begin(), clipNear.end() - 2)), {match(2, 102)}}),
             BINARY_4096)},
        {"clipped at the end to length 2, distance value 302: literals", far2, BINARY_4096,
         literalsOnly(far2, BINARY_4096)},
        {"clipped at the end to 1 byte: a literal", clipTo1, BINARY_4096,
         literalsOnly(clipTo1, BINARY_4096)},
        {"length 5 running past the end clipped to 4", clipped4, BINARY_4096,
         streamOf(
             join({literalTokens(Bytes(clipped4.begin(), clipped4.end() - 4)), {match(4, 104)}}),
             BINARY_4096)},
        // At the end, F0 F1 F2 matches 5 bytes (the zeros past the input agree) and is cut to
        // 3; a lazy test would have preferred the 7 bytes F1 F2 00.. at the next position.
        {"no lazy test after a clip", noLazy, BINARY_4096,
         streamOf(join({literalTokens(s1),
                        literalTokens(filler(0, 100)),
                        {match(4, 104), match(3, 1), lit(0xF4)},
                        literalTokens(filler(100, 100)),
                        {match(3, 213)}}),
                  BINARY_4096)},
    };
}

TEST(ImplodeStream, KnownStreams) {
    for (const EdgeStream& edge : edgeStreams()) {
        // One byte per read must give the same stream as whole-block reads, since a block is
        // filled before it is coded.
        for (std::uint32_t chunk : {0u, 1u}) {
            const CompressRun run = compress(edge.input, edge.settings, chunk);
            EXPECT_EQ(run.status, IMPLODE_OK) << edge.name;
            EXPECT_EQ(run.stream, edge.expected) << edge.name << ", read chunk " << chunk;
        }
    }
}

// The test's own stream writer reproduces the given streams from their stated tokens, so the
// expectations built with it above rest on the format alone.
TEST(ImplodeStream, TokenWriterReproducesGivenStreams) {
    // Position 3 copies from position 0, so the distance value is 2; the six bytes copied overlap
    // their own source.
    EXPECT_EQ(streamOf({lit('a'), lit('b'), lit('c'), match(6, 2), lit('X')}, BINARY_4096),
              (Bytes{0x00, 0x06, 0xC2, 0x88, 0x19, 0xAB, 0x0B, 0xB0, 0x02, 0xFE, 0x01}));
    EXPECT_EQ(
        streamOf({lit('a'), lit('b'), lit('c'), match(6, 2), lit('X')}, {IMPLODE_ASCII, 4096}),
        (Bytes{0x01, 0x06, 0x0E, 0x93, 0x51, 0x17, 0x40, 0x0F, 0xF8, 0x07}));
    // 2 + 516 + 82 = 600 zeros. Two literals come first because a source one byte back is not
    // used, so 1 is the smallest distance value.
    EXPECT_EQ(
        streamOf({lit(0), lit(0), match(516, 1), match(82, 1), lit(1)}, BINARY_4096),
        (Bytes{0x00, 0x06, 0x00, 0x00, 0x04, 0xF0, 0x1F, 0x04, 0x95, 0x03, 0x01, 0x01, 0xFF}));
    // 2 + 516 + 516 + 66 = 1100 zeros. The second 516 starts at position 518 and copies from 0,
    // hence 517; the 66 after it stay under the limit and take the nearest source.
    EXPECT_EQ(streamOf({lit(0), lit(0), match(516, 1), match(516, 517), match(66, 1), lit(1)},
                       BINARY_4096),
              (Bytes{0x00, 0x06, 0x00, 0x00, 0x04, 0xF0, 0x1F, 0x04, 0xF0, 0x7B, 0x45, 0x48, 0x1F,
                     0x08, 0x08, 0xF8, 0x07}));
}

TEST(ImplodeStream, OutputReachesTheWriterIn2048BytePieces) {
    // 3000 unmatched bytes: 2 + (9 * 3000 + 16 + 7) / 8 = 3379 bytes.
    const Bytes some = withoutRepeatedPairs(3000);
    // Each literal costs 9 bits, a flag and the byte. The end symbol takes 16, and the added 7
    // rounds up to a whole byte. One full piece leaves 3379 - 2048 = 1331.
    const CompressRun run = compress(some, BINARY_4096);
    EXPECT_EQ(run.stream, literalsOnly(some, BINARY_4096));
    EXPECT_EQ(run.pieces, (std::vector<std::uint32_t>{2048, 1331}));
}

TEST(ImplodeStream, EndSymbolFillingTheLastFlushedByteLeavesAnEmptyLastPiece) {
    // 9 * 14560 + 16 + 16 bits = 8 * 2048 bytes exactly.
    const Bytes some = withoutRepeatedPairs(14560);
    const CompressRun run = compress(some, BINARY_4096);
    EXPECT_EQ(run.stream, literalsOnly(some, BINARY_4096));
    std::vector<std::uint32_t> expected(8, 2048);
    // After eight full pieces the writer is called once more with count 0, so a writer has to
    // accept an empty piece.
    expected.push_back(0);
    EXPECT_EQ(run.pieces, expected);
}

// With 1000 bytes per read, four calls bring 4000 bytes and the fifth the 96 still lacking. The
// second block gets the remaining 904, and the request for 4096 - 904 = 3192 returns 0, which ends
// the input.
TEST(ImplodeStream, ABlockIsReadUntilFullAndTheReaderIsNotAskedAfterTheEnd) {
    const Bytes exact = randomBytes(4096, 7);
    EXPECT_EQ(compress(exact, BINARY_4096).requested, (std::vector<std::uint32_t>{4096, 4096}));
    // A reader delivering 1000 bytes a call is asked for what the block still lacks.
    EXPECT_EQ(compress(randomBytes(5000, 7), BINARY_4096, 1000).requested,
              (std::vector<std::uint32_t>{4096, 3096, 2096, 1096, 96, 4096, 3192}));
}

// Told of one full block, the compressor codes it without asking for more; a reader that
// then delivers less has not given the input it was told of, and the stream is given up.
TEST(ImplodeStream, ToldOneFullBlockTheReaderIsAskedForItAlone) {
    const Bytes text = englishText(4096, 8);
    const CompressRun told = compressKnowingLength(text, BINARY_4096);
    EXPECT_EQ(told.status, IMPLODE_OK);
    EXPECT_EQ(told.requested, (std::vector<std::uint32_t>{4096}));
    // Knowing the length saves a read but must not change a byte of the stream.
    EXPECT_EQ(told.stream, compress(text, BINARY_4096).stream);

    const CompressRun shorter = compressToldLength(englishText(4000, 8), BINARY_4096, 4096);
    EXPECT_EQ(shorter.status, IMPLODE_GIVEN_UP);
    // The 96 bytes lacking are noticed before a first piece is handed out.
    EXPECT_TRUE(shorter.pieces.empty());
}

TEST(ImplodeEntry, RejectsBadSettingsBeforeReadingOrWriting) {
    struct Case {
        Settings settings;
        std::uint32_t expected;
    };
    // Sizes are tested for exact values, so 4095 fails although it lies below an accepted one. The
    // last two rows pair a good size with a bad mode.
    const Case cases[] = {
        {{7, 8192}, IMPLODE_ERROR_DICT_SIZE},  // the size is tested first
        {{IMPLODE_BINARY, 8192}, IMPLODE_ERROR_DICT_SIZE},
        {{IMPLODE_BINARY, 0}, IMPLODE_ERROR_DICT_SIZE},
        {{IMPLODE_ASCII, 4095}, IMPLODE_ERROR_DICT_SIZE},
        {{2, 4096}, IMPLODE_ERROR_MODE},
        {{2, 1024}, IMPLODE_ERROR_MODE},
    };
    for (const Case& c : cases) {
        // The input is not empty, so a read made before the settings are checked would show up in
        // `requested`.
        const CompressRun run = compress(bytesOf("abcabc"), c.settings);
        EXPECT_EQ(run.status, c.expected)
            << c.settings.literalMode << "/" << c.settings.dictionarySize;
        EXPECT_TRUE(run.requested.empty());
        EXPECT_TRUE(run.pieces.empty());
        EXPECT_TRUE(run.stream.empty());
    }
}

}  // namespace
}  // namespace quentar::compress::test
