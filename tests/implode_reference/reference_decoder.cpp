/*
 * Decodes an implode stream into the caller's buffer. canonicalCode turns a table of code lengths
 * into the first code and the symbol order of each length, and BitReader lengthens a code until it
 * falls into the range of its length. After the two header bytes, the main loop reads a flag and
 * then a literal or a match, until the end symbol, the end of the stream, a source before the
 * output or a full buffer stops it.
 */
#include "reference_decoder.h"

#include <array>
#include <cstdint>

#include "compress/implode_codes.h"

namespace quentar::compress::test {

namespace {

// A canonical code by its lengths: codes ordered by length, then by symbol; each length's
// codes are consecutive values from that length's first one.
struct CanonicalCode {
    static constexpr std::uint32_t MAX_BITS = 16;
    std::array<std::uint32_t, MAX_BITS + 1> count{};
    std::array<std::uint32_t, MAX_BITS + 1> firstCode{};
    std::array<std::uint32_t, MAX_BITS + 1> firstIndex{};  // its place in `symbols`
    std::array<std::uint32_t, 256> symbols{};              // ordered by length, then symbol
};

// Needs at most 256 symbols and lengths of at most 16. For the lengths 2, 1, 2, symbol 1 gets code
// 0; the value then becomes 1 and doubles to 2, so symbols 0 and 2 get the binary codes 10 and 11.
template <std::size_t N>
CanonicalCode canonicalCode(const std::array<std::uint8_t, N>& lengths) {
    CanonicalCode code;
    for (std::uint8_t length : lengths) {
        ++code.count[length];
    }
    std::uint32_t value = 0;
    std::uint32_t index = 0;
    for (std::uint32_t length = 1; length <= CanonicalCode::MAX_BITS; ++length) {
        value <<= 1;
        code.firstCode[length] = value;
        code.firstIndex[length] = index;
        for (std::size_t symbol = 0; symbol < N; ++symbol) {
            if (lengths[symbol] == length) {
                code.symbols[index++] = static_cast<std::uint32_t>(symbol);
            }
        }
        value += code.count[length];
    }
    return code;
}

// Bits from byte 2 of the stream on, each byte from bit 0 upward.
struct BitReader {
    const unsigned char* bytes;
    std::size_t bitCount;
    std::size_t bitPos = 0;

    // At the end of the stream nothing is consumed and `value` is left as it was.
    bool bit(std::uint32_t& value) {
        if (bitPos >= bitCount) {
            return false;
        }
        value = static_cast<std::uint32_t>(bytes[bitPos >> 3] >> (bitPos & 7)) & 1u;
        ++bitPos;
        return true;
    }

    // `count` bits, the first one read the least significant.
    bool bits(std::uint32_t count, std::uint32_t& value) {
        // A count of 0 gives 0 and succeeds even at the end of the stream, as length classes
        // without extra bits need.
        value = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t b;
            if (!bit(b)) {
                return false;
            }
            value |= b << i;
        }
        return true;
    }

    // One code, most significant bit first and complemented.
    bool symbol(const CanonicalCode& code, std::uint32_t& value) {
        std::uint32_t sofar = 0;
        for (std::uint32_t length = 1; length <= CanonicalCode::MAX_BITS; ++length) {
            std::uint32_t b;
            if (!bit(b)) {
                return false;
            }
            // The seven 0 bits that follow the flag of an end symbol become 1111111 here.
            sofar = (sofar << 1) | (b ^ 1u);
            // A prefix of a longer code lies past the codes of the present length, so the first
            // range that holds `sofar` is the right one. The offset within it, added to
            // firstIndex, finds the symbol.
            if (sofar >= code.firstCode[length] &&
                sofar - code.firstCode[length] < code.count[length]) {
                value = code.symbols[code.firstIndex[length] + sofar - code.firstCode[length]];
                return true;
            }
        }
        return false;  // the format's codes are complete: not reached
    }
};

// Length class 15 with its extra bits all set: 264 + 255.
constexpr std::uint32_t END_LENGTH = 519;

}  // namespace

DecodeResult referenceDecodeImplode(const unsigned char* stream, std::size_t streamLength,
                                    unsigned char* output, std::size_t outputCapacity) {
    // These tables are built on the first call and shared by later ones.
    static const CanonicalCode lengthCode = canonicalCode(LENGTH_BITS);
    static const CanonicalCode distanceCode = canonicalCode(DISTANCE_BITS);
    static const CanonicalCode literalCode = canonicalCode(ASCII_LITERAL_BITS);
    std::size_t written = 0;
    if (streamLength < 1) {
        return {DecodeStatus::Truncated, written};
    }
    const std::uint32_t literalMode = stream[0];
    // The mode is judged before a second byte is required: a lone byte 7 is Malformed, a lone 0 is
    // Truncated.
    if (literalMode > 1) {
        return {DecodeStatus::Malformed, written};
    }
    if (streamLength < 2) {
        return {DecodeStatus::Truncated, written};
    }
    const std::uint32_t lowDistanceBits = stream[1];
    if (lowDistanceBits < 4 || lowDistanceBits > 6) {
        return {DecodeStatus::Malformed, written};
    }
    BitReader reader{stream + 2, (streamLength - 2) * 8};
    for (;;) {
        std::uint32_t flag;
        if (!reader.bit(flag)) {
            return {DecodeStatus::Truncated, written};
        }
        if (flag == 0) {
            std::uint32_t byte;
            const bool read =
                literalMode == 0 ? reader.bits(8, byte) : reader.symbol(literalCode, byte);
            if (!read) {
                return {DecodeStatus::Truncated, written};
            }
            // Tested after the literal has been read in full, so a stream that breaks off inside
            // one counts as Truncated even with a full buffer. The end symbol needs no room, so a
            // buffer of the exact size still ends in Ok.
            if (written == outputCapacity) {
                return {DecodeStatus::OutputFull, written};
            }
            output[written++] = static_cast<unsigned char>(byte);
            continue;
        }
        std::uint32_t lengthClass;
        std::uint32_t extra;
        if (!reader.symbol(lengthCode, lengthClass) ||
            !reader.bits(LENGTH_EXTRA_BITS[lengthClass], extra)) {
            return {DecodeStatus::Truncated, written};
        }
        const std::uint32_t length = LENGTH_BASE[lengthClass] + extra;
        // No distance follows the end symbol, so this test has to come before one is read.
        if (length == END_LENGTH) {
            return {DecodeStatus::Ok, written};
        }
        std::uint32_t high;
        std::uint32_t low;
        const std::uint32_t lowBits = length == 2 ? 2 : lowDistanceBits;
        if (!reader.symbol(distanceCode, high) || !reader.bits(lowBits, low)) {
            return {DecodeStatus::Truncated, written};
        }
        // High 50 and low 2 with two low bits give 202, which means 203 bytes back. The smallest
        // result is 1, the byte just written.
        const std::size_t back = ((std::size_t{high} << lowBits) | low) + 1;
        if (back > written) {
            return {DecodeStatus::Malformed, written};
        }
        // Byte by byte: the copy may overlap its source, repeating the last `back` bytes.
        for (std::uint32_t k = 0; k < length; ++k) {
            // Tested for each byte, so a match that does not fit fills the buffer to its end
            // first, and `written` then equals the capacity.
            if (written == outputCapacity) {
                return {DecodeStatus::OutputFull, written};
            }
            output[written] = output[written - back];
            ++written;
        }
    }
}

}  // namespace quentar::compress::test
