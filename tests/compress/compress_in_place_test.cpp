// The sector compressor: a sector is replaced by its stream only when that is shorter, and a
// stream that would outgrow twice the sector simply did not pay.
#include <gtest/gtest.h>

#include "compress/compress_in_place.h"
#include "compress/compression_buffers.h"
#include "compress/implode_decoder.h"
#include "implode_test_support.h"

namespace quentar::compress::test {
namespace {

// Checks in-place compression by both the returned size and the bytes left in the buffer, since a
// size equal to the input means the data was kept. Fixed cases come first, then a searched-for
// tie, then streams compared with those of compress and decoded back. The last two tests call the
// buffer callbacks directly, where one CompressionBuffers carries the position, the length and the
// overflow flag from call to call.
struct SectorCase {
    const char* name;
    Bytes data;
    std::uint32_t dictionarySize;
    std::uint32_t expectedSize;
    Bytes expectedStart;  // empty: the buffer stays as it was
};

TEST(CompressInPlace, KeepsTheStreamOnlyWhenShorter) {
    const SectorCase cases[] = {
        {"1 byte: the 6-byte stream passes the capacity of 2", {0x01}, 4096, 1, {}},
        {"2 bytes", {0x00, 0x00}, 4096, 2, {}},
        {"3 bytes", {0x61, 0x62, 0x63}, 4096, 3, {}},
        {"4 zero bytes: exactly the capacity, not smaller", repeated(0, 4), 4096, 4, {}},
        {"61 62 63 64 65: 10 bytes", bytesOf("abcde"), 4096, 5, {}},
        {"600 zeros and 01", concat({repeated(0, 600), {0x01}}), 4096, 13,
         {0x00, 0x06, 0x00, 0x00, 0x04, 0xF0, 0x1F, 0x04, 0x95, 0x03, 0x01, 0x01, 0xFF}},
        {"4096 random bytes", randomBytes(4096, 3), 4096, 4096, {}},
        {"a rejected dictionary size writes no stream", repeated(0, 100), 8192, 100, {}},
    };
    for (const SectorCase& c : cases) {
        Bytes buffer = c.data;
        buffer.push_back(0xEE);  // a guard behind the data
        // Taken from the data, not the buffer, so that the guard byte lies outside the sector.
        const std::uint32_t size = static_cast<std::uint32_t>(c.data.size());
        EXPECT_EQ(compressInPlace(buffer.data(), size, c.dictionarySize), c.expectedSize) << c.name;
        Bytes expected = c.data;
        // A kept stream overwrites only the front: for the 601-byte case 13 bytes change and the
        // other 588 must still be the sector's own. An empty start copies nothing.
        std::copy(c.expectedStart.begin(), c.expectedStart.end(), expected.begin());
        expected.push_back(0xEE);
        EXPECT_EQ(buffer, expected) << c.name;
    }
}

TEST(CompressInPlace, AStreamAsLongAsTheDataIsNotKept) {
    // Zeros then random bytes: find the length at which the stream is exactly as long.
    for (std::uint32_t n = 16; n < 400; ++n) {
        // The zeros shrink well while random bytes cost more than their own 8 bits as literals, so
        // a growing n uses up the saving until stream and data are equally long. Starting at 16
        // keeps n - 12 positive.
        const Bytes data = concat({repeated(0, 12), randomBytes(n - 12, n)});
        if (compress(data, {IMPLODE_BINARY, 4096}).stream.size() != n) {
            continue;
        }
        Bytes buffer = data;
        EXPECT_EQ(compressInPlace4096(buffer.data(), n), n);
        // The size alone cannot tell here, as it is n whether or not the stream was written; only
        // the bytes show that the data stayed.
        EXPECT_EQ(buffer, data);
        return;
    }
    // Without a tie nothing above was checked, so the test must not pass silently.
    FAIL() << "no input of that kind gives a stream as long as itself";
}

TEST(CompressInPlace, ShrunkSectorsDecodeBack) {
    for (std::uint32_t dictionary : {1024u, 2048u, 4096u}) {
        for (const Bytes& data : {englishText(4096, 1), englishText(1536, 2), periodic(3000, 7, 3),
                                  repeated(0x41, 4096), englishText(5, 4)}) {
            Bytes buffer = data;
            const std::uint32_t size = static_cast<std::uint32_t>(data.size());
            const std::uint32_t result = compressInPlace(buffer.data(), size, dictionary);
            // Stops the test here because result is used below as a length within the buffer.
            ASSERT_LE(result, size);
            if (result == size) {
                EXPECT_EQ(buffer, data);
                continue;
            }
            // Working in place must not alter the stream: it has to match, byte for byte, what
            // compress makes from the same data and dictionary.
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + result),
                      compress(data, {IMPLODE_BINARY, dictionary}).stream);
            Bytes out(size);
            const DecodeResult decoded = decodeImplode(buffer.data(), result, out.data(), size);
            EXPECT_EQ(decoded.status, DecodeStatus::Ok);
            EXPECT_EQ(out, data);
        }
    }
}

TEST(CompressionBuffers, WritesNeverPassTheCapacity) {
    // Two bytes more than the capacity of 8 given below, so a write past it shows up as a changed
    // 0xEE.
    unsigned char output[10];
    std::fill(std::begin(output), std::end(output), 0xEE);
    CompressionBuffers buffers{nullptr, output, 0, 0, 0, 8, false};
    const unsigned char six[6] = {1, 2, 3, 4, 5, 6};
    std::uint32_t count = 6;
    writeOutputBuffer(six, &count, &buffers);
    EXPECT_EQ(buffers.outputLength, 6u);
    count = 3;  // 9 > 8: dropped, and everything after it too
    writeOutputBuffer(six, &count, &buffers);
    // One byte would still fit, 6 + 1 = 7, but the overflow before it is remembered and the length
    // stays 6.
    count = 1;
    writeOutputBuffer(six, &count, &buffers);
    EXPECT_TRUE(buffers.overflowed);
    EXPECT_EQ(buffers.outputLength, 6u);
    // The dropped write leaves no part behind either: the two free bytes within the capacity are
    // untouched too.
    EXPECT_EQ((Bytes(output, output + 10)), (Bytes{1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(CompressionBuffers, ReadsHandOutWhatIsLeft) {
    const unsigned char input[5] = {9, 8, 7, 6, 5};
    CompressionBuffers buffers{input, nullptr, 0, 0, 5, 10, false};
    unsigned char into[8] = {};
    std::uint32_t count = 3;
    EXPECT_EQ(readInputBuffer(into, &count, &buffers), 3u);
    count = 8;
    // Only 5 bytes of room remain behind into + 3, so a read that honoured the full request of 8
    // would run past the array.
    EXPECT_EQ(readInputBuffer(into + 3, &count, &buffers), 2u);
    EXPECT_EQ(count, 2u);  // lowered to what was left
    count = 8;
    EXPECT_EQ(readInputBuffer(into, &count, &buffers), 0u);
    EXPECT_EQ(count, 8u);  // left alone at the end
    // The two reads join without a gap or overlap, and the third, at the end of the input, wrote
    // nothing over them.
    EXPECT_EQ((Bytes(into, into + 5)), (Bytes{9, 8, 7, 6, 5}));
}

}  // namespace
}  // namespace quentar::compress::test
