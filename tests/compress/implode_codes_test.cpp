// The code tables, the symbol tables and the bit writer with its 2048-byte flushes.
#include "compress/implode_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "compress/implode_bits.h"
#include "implode_test_support.h"

namespace quentar::compress::test {
namespace {

// Sum of 2^-length over a code, in units of 2^-16: a complete prefix code sums to 65536.
template <std::size_t N>
std::uint32_t kraftSum(const std::array<std::uint8_t, N>& lengths) {
    std::uint32_t sum = 0;
    for (std::uint8_t length : lengths) {
        sum += 1u << (16 - length);
    }
    return sum;
}

// The codes as sent, most significant bit first: no code is a prefix of another.
template <std::size_t N, typename Code>
bool prefixFree(const std::array<std::uint8_t, N>& lengths, const std::array<Code, N>& stored) {
    for (std::size_t a = 0; a < N; ++a) {
        for (std::size_t b = 0; b < N; ++b) {
            if (a == b || lengths[a] > lengths[b]) {
                continue;
            }
            // Stored values go out from bit 0: the first lengths[a] bits sent agree when the
            // low bits agree.
            const std::uint32_t mask = (1u << lengths[a]) - 1;
            if ((stored[a] & mask) == (stored[b] & mask)) {
                return false;
            }
        }
    }
    return true;
}

TEST(ImplodeCodes, TablesFollowFromTheirLengths) {
    EXPECT_EQ(canonicalCodes(LENGTH_BITS),
              (std::array<std::uint16_t, 16>{0x05, 0x03, 0x01, 0x06, 0x0A, 0x02, 0x0C, 0x14, 0x04,
                                             0x18, 0x08, 0x30, 0x10, 0x20, 0x40, 0x00}));
    EXPECT_EQ(DISTANCE_CODES[0], 0x03);
    EXPECT_EQ(DISTANCE_CODES[1], 0x0D);
    EXPECT_EQ(DISTANCE_CODES[2], 0x05);
    EXPECT_EQ(DISTANCE_CODES[3], 0x19);
    EXPECT_EQ(DISTANCE_CODES[63], 0x00);
    EXPECT_EQ(ASCII_LITERAL_BITS[0x20], 4);
    EXPECT_EQ(ASCII_LITERAL_CODES[0x20], 0x0F);
    EXPECT_EQ(ASCII_LITERAL_BITS[0x65], 5);
    EXPECT_EQ(ASCII_LITERAL_CODES[0x65], 0x1B);
    EXPECT_EQ(ASCII_LITERAL_BITS[0x00], 11);
    EXPECT_EQ(ASCII_LITERAL_CODES[0x00], 0x490);
    EXPECT_EQ(ASCII_LITERAL_BITS[0xFF], 13);
    EXPECT_EQ(ASCII_LITERAL_CODES[0xFF], 0x0000);
}

TEST(ImplodeCodes, AllThreeCodesAreCompleteAndPrefixFree) {
    EXPECT_EQ(kraftSum(LENGTH_BITS), 65536u);
    EXPECT_EQ(kraftSum(DISTANCE_BITS), 65536u);
    EXPECT_EQ(kraftSum(ASCII_LITERAL_BITS), 65536u);
    EXPECT_TRUE(prefixFree(LENGTH_BITS, LENGTH_CODES));
    EXPECT_TRUE(prefixFree(DISTANCE_BITS, DISTANCE_CODES));
    EXPECT_TRUE(prefixFree(ASCII_LITERAL_BITS, ASCII_LITERAL_CODES));
}

std::unique_ptr<ImplodeState> tablesFor(std::uint32_t literalMode) {
    auto state = std::make_unique<ImplodeState>();
    std::memset(static_cast<void*>(state.get()), 0, sizeof(ImplodeState));
    state->literalMode = literalMode;
    buildSymbolTables(*state);
    return state;
}

TEST(ImplodeCodes, SymbolTables) {
    const auto binary = tablesFor(IMPLODE_BINARY);
    const auto ascii = tablesFor(IMPLODE_ASCII);
    for (std::uint32_t b = 0; b < 256; ++b) {
        ASSERT_EQ(binary->symbolBits[b], 9);
        ASSERT_EQ(binary->symbolCodes[b], b << 1);
        ASSERT_EQ(ascii->symbolBits[b], ASCII_LITERAL_BITS[b] + 1);
        ASSERT_EQ(ascii->symbolCodes[b], ASCII_LITERAL_CODES[b] << 1);
    }
    struct LengthSymbol {
        std::uint32_t length;
        std::uint32_t bits;
        std::uint32_t code;
    };
    const LengthSymbol lengths[] = {
        {2, 4, 0x0B},                   // flag, class 0 code 101
        {3, 3, 0x07},                   // class 1 code 11
        {10, 7, 0x09},                  // class 8 code 00100, extra 0
        {11, 7, 0x09 | (1u << 6)},      // extra 1
        {264, 16, 0x01},                // class 15 code 0000000, extra 0
        {516, 16, 0x01 | (252u << 8)},  // extra 252
        {519, 16, 0xFF01},              // the end symbol
    };
    for (const LengthSymbol& l : lengths) {
        EXPECT_EQ(binary->symbolBits[l.length + 254], l.bits) << l.length;
        EXPECT_EQ(binary->symbolCodes[l.length + 254], l.code) << l.length;
        EXPECT_EQ(ascii->symbolCodes[l.length + 254], l.code) << l.length;
    }
    EXPECT_EQ(std::memcmp(binary->distanceBits, DISTANCE_BITS.data(), 64), 0);
    EXPECT_EQ(std::memcmp(binary->distanceCodes, DISTANCE_CODES.data(), 64), 0);
}

struct Collected {
    Bytes bytes;
    std::vector<std::uint32_t> pieces;
};

void collect(const unsigned char* buffer, std::uint32_t* count, void* param) {
    auto& c = *static_cast<Collected*>(param);
    c.pieces.push_back(*count);
    c.bytes.insert(c.bytes.end(), buffer, buffer + *count);
}

TEST(ImplodeCodes, BitsFillBytesFromBitZeroAndFlushIn2048BytePieces) {
    auto state = tablesFor(IMPLODE_BINARY);
    Collected out;
    state->writeOutput = collect;
    state->callbackParam = &out;
    // The writer's word stores must stay inside outputBuffer: the window lies behind it.
    std::memset(state->window, 0x5C, sizeof state->window);
    BitOutput bits{0, 0, 0, UINT64_MAX};
    // Values of 1 to 32 bits in a repeating pattern, mirrored by the test's own bit writer.
    Bytes expected;
    std::uint32_t used = 0;
    const auto put = [&](std::uint32_t count, std::uint64_t value) {
        writeBits(*state, bits, count, value);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (used == 0) {
                expected.push_back(0);
            }
            expected.back() =
                static_cast<unsigned char>(expected.back() | (((value >> i) & 1u) << used));
            used = (used + 1) & 7;
        }
    };
    std::uint32_t seed = 1;
    for (int i = 0; i < 8000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t count = 1 + (seed >> 16) % 32;
        put(count, (std::uint64_t{seed} * 0x9E3779B97F4A7C15ull >> 17) & ((1ull << count) - 1));
        ASSERT_LT(bits.at, 2048u);
        ASSERT_LT(bits.count, 8u);
        // A piece goes out as soon as its 2048th byte is complete.
        ASSERT_EQ(out.bytes.size() + bits.at, expected.size() - (used != 0 ? 1 : 0));
    }
    ASSERT_GE(out.pieces.size(), 2u);
    for (std::uint32_t piece : out.pieces) {
        EXPECT_EQ(piece, 2048u);
    }
    EXPECT_EQ(bits.piecesLeft, UINT64_MAX - out.pieces.size());
    // The end: the partial byte counts as complete, and the rest goes out in one last call.
    finishOutput(*state, bits);
    EXPECT_EQ(out.pieces.back(), expected.size() % 2048);
    EXPECT_EQ(out.bytes, expected);
    for (unsigned char b : state->window) {
        ASSERT_EQ(b, 0x5C);
    }
}

TEST(ImplodeCodes, CopyRunsForwardAndFillFills) {
    // Down over itself, as the window slides: every byte is read before it is overwritten.
    Bytes bytes(40);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i);
    }
    copyBytes(bytes.data(), bytes.data() + 3, 37);
    for (std::size_t i = 0; i < 37; ++i) {
        ASSERT_EQ(bytes[i], i + 3);
    }
    EXPECT_EQ(bytes[37], 37);
    fillBytes(bytes.data() + 1, 0x7E, 5);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[5], 0x7E);
    EXPECT_EQ(bytes[6], 9);
}

}  // namespace
}  // namespace quentar::compress::test
