#include "compress/implode_decoder.h"

#include <array>
#include <cstdint>

#include "compress/implode_codes.h"

namespace quentar::compress {

namespace {

// The decoder works from the format's code lengths alone and reads codes the way they are
// defined: most significant bit first, complemented, canonical. It shares no code values with
// the compressor, so a round trip checks both.
struct CanonicalDecoder {
    static constexpr std::uint32_t MAX_BITS = 16;
    static constexpr std::uint32_t MAX_SYMBOLS = 256;
    std::array<std::uint16_t, MAX_BITS + 1> count{};       // codes of each length
    std::array<std::uint16_t, MAX_BITS + 1> firstCode{};   // canonical code of the first one
    std::array<std::uint16_t, MAX_BITS + 1> firstIndex{};  // its place in `symbols`
    std::array<std::uint16_t, MAX_SYMBOLS> symbols{};      // ordered by length, then index
};

template <std::size_t N>
constexpr CanonicalDecoder makeDecoder(const std::array<std::uint8_t, N>& lengths) {
    static_assert(N <= CanonicalDecoder::MAX_SYMBOLS);
    CanonicalDecoder decoder{};
    for (std::uint8_t length : lengths) {
        ++decoder.count[length];
    }
    std::uint32_t code = 0;
    std::uint32_t index = 0;
    for (std::uint32_t length = 1; length <= CanonicalDecoder::MAX_BITS; ++length) {
        code <<= 1;
        decoder.firstCode[length] = static_cast<std::uint16_t>(code);
        decoder.firstIndex[length] = static_cast<std::uint16_t>(index);
        for (std::size_t symbol = 0; symbol < N; ++symbol) {
            if (lengths[symbol] == length) {
                decoder.symbols[index++] = static_cast<std::uint16_t>(symbol);
            }
        }
        code += decoder.count[length];
    }
    return decoder;
}

constexpr auto LENGTH_DECODER = makeDecoder(LENGTH_BITS);
constexpr auto DISTANCE_DECODER = makeDecoder(DISTANCE_BITS);
constexpr auto ASCII_DECODER = makeDecoder(ASCII_LITERAL_BITS);

constexpr std::uint32_t END_LENGTH = 519;

// Bits from byte 2 of the stream on, each byte from bit 0 upward.
struct BitReader {
    const unsigned char* bytes;
    std::size_t bitCount;
    std::size_t bitPos;

    bool bit(std::uint32_t& value) {
        if (bitPos >= bitCount) {
            return false;
        }
        value = static_cast<std::uint32_t>(bytes[bitPos >> 3] >> (bitPos & 7)) & 1u;
        ++bitPos;
        return true;
    }

    // `count` bits, the first one read being the least significant.
    bool bits(std::uint32_t count, std::uint32_t& value) {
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

    // One code of a complete canonical code; the codes are stored complemented.
    bool symbol(const CanonicalDecoder& decoder, std::uint32_t& value) {
        std::uint32_t code = 0;
        for (std::uint32_t length = 1; length <= CanonicalDecoder::MAX_BITS; ++length) {
            std::uint32_t b;
            if (!bit(b)) {
                return false;
            }
            code = (code << 1) | (b ^ 1u);
            if (code >= decoder.firstCode[length]) {
                const std::uint32_t offset = code - decoder.firstCode[length];
                const std::uint32_t index = decoder.firstIndex[length] + offset;
                if (offset < decoder.count[length] && index < CanonicalDecoder::MAX_SYMBOLS) {
                    value = decoder.symbols[index];
                    return true;
                }
            }
        }
        return false;  // cannot happen with the format's complete codes
    }
};

}  // namespace

DecodeResult decodeImplode(const unsigned char* stream, std::size_t streamLength,
                           unsigned char* output, std::size_t outputCapacity) {
    std::size_t written = 0;
    if (streamLength < 1) {
        return {DecodeStatus::Truncated, written};
    }
    const std::uint32_t literalMode = stream[0];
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

    BitReader reader{stream + 2, (streamLength - 2) * 8, 0};
    for (;;) {
        std::uint32_t flag;
        if (!reader.bit(flag)) {
            return {DecodeStatus::Truncated, written};
        }
        if (flag == 0) {
            std::uint32_t byte;
            const bool ok = literalMode == 0 ? reader.bits(8, byte)
                                             : reader.symbol(ASCII_DECODER, byte);
            if (!ok) {
                return {DecodeStatus::Truncated, written};
            }
            if (written == outputCapacity) {
                return {DecodeStatus::OutputFull, written};
            }
            output[written++] = static_cast<unsigned char>(byte);
            continue;
        }

        std::uint32_t lengthClass;
        std::uint32_t extra;
        if (!reader.symbol(LENGTH_DECODER, lengthClass) ||
            !reader.bits(LENGTH_EXTRA_BITS[lengthClass], extra)) {
            return {DecodeStatus::Truncated, written};
        }
        const std::uint32_t length = LENGTH_BASE[lengthClass] + extra;
        if (length == END_LENGTH) {
            return {DecodeStatus::Ok, written};
        }
        std::uint32_t high;
        std::uint32_t low;
        const std::uint32_t lowBits = length == 2 ? 2 : lowDistanceBits;
        if (!reader.symbol(DISTANCE_DECODER, high) || !reader.bits(lowBits, low)) {
            return {DecodeStatus::Truncated, written};
        }
        const std::size_t back = ((static_cast<std::size_t>(high) << lowBits) | low) + 1;
        if (back > written) {
            return {DecodeStatus::Malformed, written};
        }
        // Byte by byte: source and copy may overlap, repeating the last `back` bytes.
        for (std::uint32_t k = 0; k < length; ++k) {
            if (written == outputCapacity) {
                return {DecodeStatus::OutputFull, written};
            }
            output[written] = output[written - back];
            ++written;
        }
    }
}

const char* describeDecodeStatus(DecodeStatus status) {
    switch (status) {
        case DecodeStatus::Ok: return "complete implode stream";
        case DecodeStatus::Truncated: return "truncated implode stream";
        case DecodeStatus::Malformed: return "malformed implode stream";
        case DecodeStatus::OutputFull: return "implode stream decodes to more than expected";
    }
    return "unknown implode decode status";
}

}  // namespace quentar::compress
