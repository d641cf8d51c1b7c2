// Round trips through the decoder, the compressor against a plain transcription of the format,
// and the independence of the stream from how the reader hands out the input.
#include <gtest/gtest.h>

#include "compress/implode_decoder.h"
#include "implode_test_support.h"
#include "reference_implode.h"

namespace quentar::compress::test {
namespace {

struct Input {
    std::string name;
    Bytes bytes;
};

// Random bytes without zeros and without the given marker bytes.
Bytes fillerWithout(std::size_t size, std::uint32_t seed,
                    std::initializer_list<unsigned char> avoid) {
    Bytes bytes = randomBytes(size, seed);
    for (auto& b : bytes) {
        for (unsigned char a : avoid) {
            if (b == a || b == 0) {
                b = 0x31;
            }
        }
    }
    return bytes;
}

// With the 4096-byte dictionary, comparisons near the end of the input run past the window
// into positionList, so the format's index of the last block decides. Here the last block
// ends 3600 bytes in; at window offset 8200 a run of zeros that goes on to offset 8707 meets
// the index's first entry (the first zero pair, 4612: bytes 04 12). Sources at the start of
// the long zero run then agree in 508 bytes only, and the nearest of them is taken.
Bytes pastTheWindowAfter3600() {
    Bytes input =
        concat({repeated(0, 900), fillerWithout(3587 - 900, 70, {0x77}), {0x77}, repeated(0, 12)});
    return input;
}

// Random bytes from 0x40 up, without 0xF0..0xF6.
Bytes highFiller(std::size_t size, std::uint32_t seed) {
    Bytes bytes = randomBytes(size, seed);
    for (auto& b : bytes) {
        b = static_cast<unsigned char>(b | 0x40);
        b = b >= 0xF0 && b <= 0xF6 ? 0x41 : b;
    }
    return bytes;
}

// The last block ends 4095 bytes in, so its index reads one byte past the window itself: the
// low byte of the previous block's first entry. That entry is the previous block's lowest pair
// (10 10 at offset 5122: low byte 02), so the last position, 8707 (bytes 03 22, followed by
// the stale 00 and then that 02), hashes to 10: after the zero pairs at 5000..5019 (hash 0)
// and 01 00 at 5500 (hash 4), before 03 00 at 5600 (hash 12). Every other pair hashes higher.
// Of two sources copying those entries in two orders, the farther one copies the true order.
Bytes lastPositionReadsThePreviousIndex() {
    Bytes block1 = highFiller(4096, 71);
    block1[510] = block1[511] = 0x10;  // window offset 5122
    block1[4095] = 0;                  // left at offset 8707 after the slide
    Bytes block2 = highFiller(4095, 72);
    const auto at = [&block2](std::uint32_t offset) { return block2.begin() + (offset - 4612); };
    std::fill(at(5000), at(5021), 0);
    const Bytes x{0x01, 0x00};
    const Bytes y{0x03, 0x00};
    std::copy(x.begin(), x.end(), at(5500));
    std::copy(y.begin(), y.end(), at(5600));
    const Bytes tail{0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0x00};
    Bytes zeroPairs;
    for (std::uint32_t p = 5000; p < 5020; ++p) {
        zeroPairs.push_back(static_cast<unsigned char>(p & 0xFF));
        zeroPairs.push_back(static_cast<unsigned char>(p >> 8));
    }
    const Bytes entryX{0x7C, 0x15};  // 5500
    const Bytes entryY{0xE0, 0x15};  // 5600
    const Bytes farther = concat({tail, zeroPairs, entryX, {0x03, 0x22}});
    const Bytes nearer = concat({tail, zeroPairs, entryX, entryY});
    std::copy(farther.begin(), farther.end(), at(6000));
    std::copy(nearer.begin(), nearer.end(), at(7000));
    *at(8699) = 0x2F;
    std::copy(tail.begin(), tail.end() - 1, at(8700));
    return concat({block1, block2});
}

// Inputs whose character changes at the block boundaries and at the end of a block's coded
// part (4096 - 516 = 3580), runs, periods short and long, text and noise, in the sizes where
// the block logic turns.
std::vector<Input> inputs() {
    std::vector<Input> all;
    const std::size_t sizes[] = {1,    2,    3,    5,    517,  3579, 3580, 3581,  3582,
                                 4095, 4096, 4097, 4612, 8191, 8192, 8193, 12288, 12805};
    for (std::size_t size : sizes) {
        const std::string n = std::to_string(size);
        all.push_back({"random " + n, randomBytes(size, static_cast<std::uint32_t>(size))});
        all.push_back({"text " + n, englishText(size, static_cast<std::uint32_t>(size))});
        all.push_back({"zeros " + n, repeated(0, size)});
        all.push_back({"period 3 " + n, periodic(size, 3, 3)});
    }
    for (std::size_t period = 1; period <= 8; ++period) {
        all.push_back({"period " + std::to_string(period),
                       periodic(9000, period, 40 + static_cast<std::uint32_t>(period))});
    }
    all.push_back({"period 300", periodic(20000, 300, 50)});
    all.push_back({"period 5000, beyond the dictionary", periodic(24000, 5000, 51)});
    all.push_back({"4 letters", randomBytes(15000, 52, 4)});
    all.push_back({"runs broken every ~12", runsWithBreaks(15000, 12, 53)});
    all.push_back({"runs broken every ~300", runsWithBreaks(15000, 300, 54)});
    all.push_back({"runs of three bytes up to 10", runsOfSeveralBytes(20000, 10, 64)});
    all.push_back({"runs of three bytes up to 40", runsOfSeveralBytes(20000, 40, 65)});
    all.push_back({"runs of three bytes up to 600", runsOfSeveralBytes(30000, 600, 66)});
    all.push_back({"blocks of random, zeros, text, period 7",
                   concat({randomBytes(4096, 55), repeated(0, 4096), englishText(4096, 56),
                           periodic(4096, 7, 57), randomBytes(1000, 58)})});
    // A match running past 3580 moves the second block's index start up by as much: the
    // sector's end repeats its first 200 bytes, which lie below that start.
    all.push_back({"a sector repeating its start below the second block's sources", [] {
                       const Bytes start = randomBytes(200, 67);
                       return concat({start, randomBytes(3100, 68), repeated(0, 600),
                                      Bytes(start.begin(), start.begin() + 196)});
                   }()});
    all.push_back(
        {"zeros to 3580, then random", concat({repeated(0, 3580), randomBytes(5000, 59)})});
    all.push_back({"random to 3580, then zeros past the next block",
                   concat({randomBytes(3580, 60), repeated(0, 9000)})});
    all.push_back({"text to 4096 - 1, then a copy of it", [] {
                       const Bytes t = englishText(4095, 61);
                       return concat({t, t, t});
                   }()});
    all.push_back({"long text", englishText(300000, 62)});
    all.push_back({"past the window after 3600 bytes", pastTheWindowAfter3600()});
    all.push_back({"past the window after 4096 + 3600 bytes",
                   concat({englishText(4096, 63), pastTheWindowAfter3600()})});
    all.push_back(
        {"the last position reads the previous index", lastPositionReadsThePreviousIndex()});
    return all;
}

const Settings ALL_SETTINGS[] = {
    {IMPLODE_BINARY, 1024}, {IMPLODE_BINARY, 2048}, {IMPLODE_BINARY, 4096},
    {IMPLODE_ASCII, 1024},  {IMPLODE_ASCII, 2048},  {IMPLODE_ASCII, 4096},
};

std::string label(const Input& input, Settings s) {
    return input.name + (s.literalMode == IMPLODE_BINARY ? ", 8-bit, " : ", table-coded, ") +
           std::to_string(s.dictionarySize);
}

TEST(ImplodeRoundTrip, DecodesBackToTheInput) {
    for (const Input& input : inputs()) {
        for (Settings s : ALL_SETTINGS) {
            const CompressRun run = compress(input.bytes, s);
            ASSERT_EQ(run.status, IMPLODE_OK);
            Bytes out(input.bytes.size() + 1);
            const DecodeResult result =
                decodeImplode(run.stream.data(), run.stream.size(), out.data(), input.bytes.size());
            ASSERT_EQ(result.status, DecodeStatus::Ok) << label(input, s);
            out.resize(result.written);
            ASSERT_EQ(out, input.bytes) << label(input, s);
            for (std::size_t i = 0; i + 1 < run.pieces.size(); ++i) {
                ASSERT_EQ(run.pieces[i], 2048u) << label(input, s);
            }
        }
    }
}

TEST(ImplodeRoundTrip, StreamDoesNotDependOnHowTheReaderDeliversOrTheWorkAreaHeld) {
    for (const Input& input : inputs()) {
        if (input.bytes.size() > 30000) {
            continue;
        }
        for (Settings s : ALL_SETTINGS) {
            const Bytes whole = compress(input.bytes, s, 0, 0x00).stream;
            ASSERT_EQ(compress(input.bytes, s, 1, 0xFF).stream, whole) << label(input, s);
            ASSERT_EQ(compress(input.bytes, s, 1000, 0x5A).stream, whole) << label(input, s);
        }
    }
}

TEST(ImplodeRoundTrip, MatchesAPlainTranscriptionOfTheFormat) {
    for (const Input& input : inputs()) {
        for (Settings s : ALL_SETTINGS) {
            const Bytes expected = referenceImplode(input.bytes, s);
            ASSERT_EQ(compress(input.bytes, s).stream, expected) << label(input, s);
            // Told the input's length, the compressor leaves out work whose trace only a longer
            // input could show: the stream is the same.
            ASSERT_EQ(compressKnowingLength(input.bytes, s).stream, expected) << label(input, s);
        }
    }
}

}  // namespace
}  // namespace quentar::compress::test
