#include "compress/implode_decoder.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "archive/format/little_endian.h"
#include "compress/implode_codes.h"

namespace quentar::compress {

namespace {

// ---- Code tables ----
//
// The codes are implode_codes.h's, as the compressor sends them (canonicalCodes: the first bit
// sent in bit 0), and the stream's bits are read from bit 0 of each byte upward; the reference
// decoder of the tests grows each code bit by bit on its own, as a second copy of the rules. A
// table indexed by the next k stream bits (the first one in bit 0) holds a code of up to k bits
// at every index whose low bits are the code as sent: one lookup gives the symbol and the
// code's length.

struct CodeEntry {
    std::uint8_t symbol;
    std::uint8_t bits;  // the code's length
};

// Complete codes: whatever the bits, a table lookup finds a code.
static_assert(isCompleteCode(LENGTH_BITS) && isCompleteCode(DISTANCE_BITS) &&
              isCompleteCode(ASCII_LITERAL_BITS));

// A table on the next BITS bits, for codes of at most BITS bits.
template <std::uint32_t BITS, std::size_t N>
constexpr std::array<CodeEntry, std::size_t{1} << BITS> oneLevelTable(
    const std::array<std::uint8_t, N>& lengths) {
    const std::array<std::uint16_t, N> sent = canonicalCodes(lengths);
    std::array<CodeEntry, std::size_t{1} << BITS> table{};
    for (std::size_t symbol = 0; symbol < N; ++symbol) {
        const std::uint32_t length = lengths[symbol];
        for (std::uint32_t high = 0; high < (1u << (BITS - length)); ++high) {
            table[sent[symbol] | (high << length)] = {static_cast<std::uint8_t>(symbol),
                                                      static_cast<std::uint8_t>(length)};
        }
    }
    return table;
}

// A match's length class on the 7 bits behind its flag, with all that its length and its
// distance take. A length-2 match's distance has 2 low bits, every other one the number the
// header gives (4, 5 or 6): there is a table for each of those numbers.
struct LengthEntry {
    std::uint16_t base;       // the class's first length
    std::uint16_t extraMask;  // its extra bits
    std::uint8_t codeBits;    // the flag and the class's code
    std::uint8_t bits;        // those and the extra bits
    std::uint8_t lowMask;     // the distance's low bits
    std::uint8_t distances;   // the distance table for that many low bits
};

// The high part of a distance on the next 8 bits, for one number of low bits.
struct DistanceEntry {
    std::uint16_t first;    // the distance value plus one with low bits 0
    std::uint8_t codeBits;  // the high part's code
    std::uint8_t bits;      // those and the low bits
};

constexpr std::uint32_t LENGTH_TABLE_BITS = 7;
constexpr std::uint32_t DISTANCE_TABLE_BITS = 8;
static_assert(longestCode(LENGTH_BITS) <= LENGTH_TABLE_BITS);
static_assert(longestCode(DISTANCE_BITS) <= DISTANCE_TABLE_BITS);

constexpr std::array<std::uint32_t, 4> LOW_BITS = {2, 4, 5, 6};  // by distance table

constexpr auto DISTANCE_TABLES = [] {
    const auto highs = oneLevelTable<DISTANCE_TABLE_BITS>(DISTANCE_BITS);
    std::array<std::array<DistanceEntry, highs.size()>, LOW_BITS.size()> tables{};
    for (std::size_t t = 0; t < LOW_BITS.size(); ++t) {
        for (std::size_t i = 0; i < highs.size(); ++i) {
            tables[t][i] = {
                static_cast<std::uint16_t>((std::uint32_t{highs[i].symbol} << LOW_BITS[t]) + 1),
                highs[i].bits, static_cast<std::uint8_t>(highs[i].bits + LOW_BITS[t])};
        }
    }
    return tables;
}();

// Indexed by the header's low distance bits less 4.
constexpr auto LENGTH_TABLES = [] {
    const auto classes = oneLevelTable<LENGTH_TABLE_BITS>(LENGTH_BITS);
    std::array<std::array<LengthEntry, classes.size()>, 3> tables{};
    for (std::size_t t = 0; t < tables.size(); ++t) {
        for (std::size_t i = 0; i < classes.size(); ++i) {
            const std::uint8_t c = classes[i].symbol;
            const auto codeBits = static_cast<std::uint8_t>(1 + classes[i].bits);
            // Only class 0 holds length 2.
            const std::uint8_t distances =
                LENGTH_BASE[c] == 2 ? 0 : static_cast<std::uint8_t>(1 + t);
            tables[t][i] = {LENGTH_BASE[c],
                            static_cast<std::uint16_t>((1u << LENGTH_EXTRA_BITS[c]) - 1),
                            codeBits,
                            static_cast<std::uint8_t>(codeBits + LENGTH_EXTRA_BITS[c]),
                            static_cast<std::uint8_t>((1u << LOW_BITS[distances]) - 1),
                            distances};
        }
    }
    return tables;
}();
static_assert(LENGTH_BASE[0] == 2 && LENGTH_EXTRA_BITS[0] == 0 && LENGTH_BASE[1] == 3);

// The table-coded literals on the 13 bits behind a literal's flag, the longest code: one
// table of 8192 entries (32 KiB) and one lookup for every byte, also for those above 0x7F,
// whose codes are all long. Where the code leaves room for the next flag and a second
// literal's whole code within those 13 bits, as for most pairs of letters of a text, the
// entry holds both.
struct LiteralPair {
    std::uint8_t first;
    std::uint8_t second;  // when `count` is 2
    std::uint8_t bits;    // the flags and the codes
    std::uint8_t count;
};

constexpr std::uint32_t LITERAL_TABLE_BITS = 13;
static_assert(longestCode(ASCII_LITERAL_BITS) <= LITERAL_TABLE_BITS);

constexpr auto LITERAL_PAIRS = [] {
    const auto single = oneLevelTable<LITERAL_TABLE_BITS>(ASCII_LITERAL_BITS);
    std::array<LiteralPair, single.size()> table{};
    for (std::uint32_t i = 0; i < single.size(); ++i) {
        const CodeEntry first = single[i];
        const std::uint32_t rest = i >> first.bits;
        const std::uint32_t restBits = LITERAL_TABLE_BITS - first.bits;
        table[i] = {first.symbol, 0, static_cast<std::uint8_t>(1 + first.bits), 1};
        if (restBits >= 2 && (rest & 1) == 0) {
            const CodeEntry second = single[rest >> 1];
            if (second.bits <= restBits - 1) {
                table[i] = {first.symbol, second.symbol,
                            static_cast<std::uint8_t>(2 + first.bits + second.bits), 2};
            }
        }
    }
    return table;
}();

constexpr std::uint32_t END_LENGTH = 519;

// ---- Bits ----

void storeLittleEndian64(unsigned char* bytes, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, &word, sizeof word);
    } else {
        for (std::uint32_t i = 0; i < 8; ++i) {
            bytes[i] = static_cast<unsigned char>(word >> (8 * i));
        }
    }
}

// The stream's bits from byte 2 on, each byte from bit 0 upward: a whole word at a time while
// 8 bytes are left, byte by byte after that. Above the first `count` bits, `bits` may already
// hold the start of the next byte; a refill puts the same bits there again.
struct BitBuffer {
    std::uint64_t bits;         // the next bits, the first in bit 0
    std::uint32_t count;        // how many of them are the stream's; at most 63
    const unsigned char* next;  // the first byte not wholly counted
    const unsigned char* end;

    bool wordLeft() const { return end - next >= 8; }
    // Enough for two refills of a word: the first takes at most 7 bytes.
    bool twoWordsLeft() const { return end - next >= 15; }

    // 56 to 63 bits; needs wordLeft().
    void refillWord() {
        bits |= loadU64(next) << count;
        next += (63 - count) >> 3;
        count |= 56;
    }

    // At least 56 bits, or all that the stream has left.
    void refill() {
        if (wordLeft()) {
            refillWord();
            return;
        }
        while (count < 56 && next != end) {
            bits |= std::uint64_t{*next++} << count;
            count += 8;
        }
    }

    void consume(std::uint32_t n) {
        bits >>= n;
        count -= n;
    }
};

// One literal at the front of `bits` (its flag bit 0 first).
template <bool CODED_LITERALS>
CodeEntry literalAt(std::uint64_t bits) {
    if constexpr (CODED_LITERALS) {
        const std::uint8_t byte =
            LITERAL_PAIRS[(bits >> 1) & ((1u << LITERAL_TABLE_BITS) - 1)].first;
        return {byte, static_cast<std::uint8_t>(1 + ASCII_LITERAL_BITS[byte])};
    } else {
        return {static_cast<std::uint8_t>(bits >> 1), 9};
    }
}

// The match length at the front of `bits` (its flag bit 1 first).
struct LengthPiece {
    std::uint32_t length;  // 519 for the end symbol
    std::uint32_t bits;
    const LengthEntry* entry;
};

LengthPiece lengthAt(const LengthEntry* lengths, std::uint64_t bits) {
    const LengthEntry* entry = &lengths[(bits >> 1) & ((1u << LENGTH_TABLE_BITS) - 1)];
    const auto extra = static_cast<std::uint32_t>(bits >> entry->codeBits) & entry->extraMask;
    return {entry->base + extra, entry->bits, entry};
}

// The distance value plus one at the front of `bits`, for the match of that length entry.
struct DistancePiece {
    std::uint32_t back;
    std::uint32_t bits;
};

DistancePiece distanceAt(const LengthEntry& length, std::uint64_t bits) {
    const DistanceEntry& high =
        DISTANCE_TABLES[length.distances][bits & ((1u << DISTANCE_TABLE_BITS) - 1)];
    const auto low = static_cast<std::uint32_t>(bits >> high.codeBits) & length.lowMask;
    return {high.first + low, high.bits};
}

// ---- Output ----

// A copy of 8 bytes, read whole before it is written.
void copy8(unsigned char* to, const unsigned char* from) {
    std::uint64_t word;
    std::memcpy(&word, from, sizeof word);
    std::memcpy(to, &word, sizeof word);
}

// The pattern of a match whose source lies 2 to 7 bytes back repeats after a multiple of
// that distance; 8-byte stores of it advance by the largest such multiple up to 8.
constexpr std::array<std::uint8_t, 8> PATTERN_STEP = {0, 8, 8, 6, 8, 5, 6, 7};

// A match whose source lies 1 to 7 bytes back, by 8-byte stores of its repeating pattern: it
// may write up to 7 bytes past its end.
void copyNearMatch(unsigned char* out, std::size_t back, std::uint32_t length) {
    unsigned char* const stop = out + length;
    const unsigned char* const from = out - back;
    std::uint64_t pattern;
    const std::size_t step = PATTERN_STEP[back];
    if (back == 1) {
        pattern = std::uint64_t{*from} * 0x0101010101010101u;
    } else {
        for (std::uint32_t i = 0; i < 8; ++i) {
            out[i] = from[i];
        }
        std::memcpy(&pattern, out, sizeof pattern);
        out += step;
    }
    while (out < stop) {
        std::memcpy(out, &pattern, sizeof pattern);
        out += step;
    }
}

// A match of `length` bytes from `back` bytes behind `out` (back <= what is written), 16
// bytes a round: it may write up to 15 bytes past its end, which later output overwrites.
void copyMatchFast(unsigned char* out, std::size_t back, std::uint32_t length) {
    if (back < 8) {
        copyNearMatch(out, back, length);
        return;
    }
    // Two words a round, each read before it is written and lying at least 8 bytes behind:
    // the bytes it reads are final, though the second word may be the one just written.
    unsigned char* const stop = out + length;
    const unsigned char* from = out - back;
    do {
        copy8(out, from);
        copy8(out + 8, from + 8);
        out += 16;
        from += 16;
    } while (out < stop);
}

// A match exactly, byte by byte (source and copy may overlap), as far as `limit`.
bool copyMatchExact(unsigned char*& out, unsigned char* limit, std::size_t back,
                    std::uint32_t length) {
    const auto room = static_cast<std::size_t>(limit - out);
    const std::size_t n = length <= room ? length : room;
    const unsigned char* const from = out - back;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = from[i];
    }
    out += n;
    return n == length;
}

// ---- Symbols ----

// A run of literals on one refill: 6 of 9 bits or 4 lookups of table-coded ones (one or two
// literals in at most 14 bits) fit in its 56 bits, and a match needs at most 30 (flag 1,
// length code 7, extra 8, distance code 8, low bits 6).
constexpr std::uint32_t PLAIN_LITERAL_RUN = 6;
constexpr std::uint32_t CODED_LITERAL_RUN = 4;

// The bits of the 8-bit literals at the front of `bits`, up to six: their flags lie 9 bits
// apart, and the first flag 1 (or a stop behind the sixth literal) ends the run.
std::uint32_t literalRunBits(std::uint64_t bits) {
    constexpr std::uint64_t FLAGS = 0x0000201008040201u;  // bits 0, 9, 18, 27, 36, 45
    constexpr std::uint64_t STOP = std::uint64_t{1} << (9 * PLAIN_LITERAL_RUN);
    return static_cast<std::uint32_t>(std::countr_zero((bits & FLAGS) | STOP));
}

// The bytes of six 8-bit literals at the front of `bits`, whatever they are, the first in the
// low byte: the flags squeezed out.
std::uint64_t literalRunBytes(std::uint64_t bits) {
    const std::uint64_t b = bits >> 1;  // the bytes at bits 0, 9, 18, 27, 36 and 45
    // The odd ones one bit down, to 8, 26 and 44: three pairs at 0, 18 and 36.
    const std::uint64_t pairs = (b & 0x00000FF003FC00FFu) | ((b >> 1) & 0x000FF003FC00FF00u);
    return (pairs & 0xFFFFu) | ((pairs >> 2) & 0xFFFF0000u) | ((pairs >> 4) & 0xFFFF00000000u);
}

// The fast loop runs while the output has room for a run of literals (8 bytes at most).
constexpr std::size_t FAST_ROOM = 8;
// A match written 16 bytes at a time may reach 15 bytes past its end.
constexpr std::size_t COPY_SLACK = 15;

template <bool CODED_LITERALS>
DecodeResult decodeSymbols(BitBuffer in, unsigned char* const begin, unsigned char* const limit,
                           std::uint32_t lowDistanceBits) {
    const LengthEntry* const lengths = LENGTH_TABLES[lowDistanceBits - 4].data();
    unsigned char* out = begin;
    const auto result = [&](DecodeStatus status) {
        return DecodeResult{status, static_cast<std::size_t>(out - begin)};
    };
    for (;;) {
        // Fast: each refill gives 56 bits of the stream, more than a match or a run of literals
        // takes, and the output has room for a run of literals; nothing is checked per bit.
        while (in.twoWordsLeft() && static_cast<std::size_t>(limit - out) >= FAST_ROOM) {
            in.refillWord();
            if constexpr (CODED_LITERALS) {
                if ((in.bits & 1) == 0) {
                    std::uint32_t run = 0;
                    do {
                        const LiteralPair pair =
                            LITERAL_PAIRS[(in.bits >> 1) & ((1u << LITERAL_TABLE_BITS) - 1)];
                        out[0] = pair.first;
                        out[1] = pair.second;
                        out += pair.count;
                        in.consume(pair.bits);
                    } while (++run < CODED_LITERAL_RUN && (in.bits & 1) == 0);
                    continue;
                }
            } else {
                // The 8-bit literals in front, none to six, without a branch per literal.
                const std::uint32_t runBits = literalRunBits(in.bits);
                storeLittleEndian64(out, literalRunBytes(in.bits));
                out += runBits / 9;
                in.consume(runBits);
                if (runBits == 9 * PLAIN_LITERAL_RUN) {
                    continue;
                }
                in.refillWord();
            }
            const LengthPiece length = lengthAt(lengths, in.bits);
            if (length.length == END_LENGTH) {
                return result(DecodeStatus::Ok);
            }
            in.consume(length.bits);
            const DistancePiece distance = distanceAt(*length.entry, in.bits);
            in.consume(distance.bits);
            if (distance.back > static_cast<std::size_t>(out - begin)) {
                return result(DecodeStatus::Malformed);
            }
            if (static_cast<std::size_t>(limit - out) >= length.length + COPY_SLACK) {
                copyMatchFast(out, distance.back, length.length);
                out += length.length;
            } else if (!copyMatchExact(out, limit, distance.back, length.length)) {
                return result(DecodeStatus::OutputFull);
            }
        }

        // Careful, one symbol: near the end of the stream or of the output. Each piece is
        // checked against the bits the stream has left, which a code's length tells.
        in.refill();
        if (in.count == 0) {
            return result(DecodeStatus::Truncated);
        }
        if ((in.bits & 1) == 0) {
            const CodeEntry literal = literalAt<CODED_LITERALS>(in.bits);
            if (literal.bits > in.count) {
                return result(DecodeStatus::Truncated);
            }
            if (out == limit) {
                return result(DecodeStatus::OutputFull);
            }
            *out++ = literal.symbol;
            in.consume(literal.bits);
            continue;
        }
        const LengthPiece length = lengthAt(lengths, in.bits);
        if (length.bits > in.count) {
            return result(DecodeStatus::Truncated);
        }
        if (length.length == END_LENGTH) {
            return result(DecodeStatus::Ok);
        }
        in.consume(length.bits);
        const DistancePiece distance = distanceAt(*length.entry, in.bits);
        if (distance.bits > in.count) {
            return result(DecodeStatus::Truncated);
        }
        in.consume(distance.bits);
        if (distance.back > static_cast<std::size_t>(out - begin)) {
            return result(DecodeStatus::Malformed);
        }
        if (!copyMatchExact(out, limit, distance.back, length.length)) {
            return result(DecodeStatus::OutputFull);
        }
    }
}

}  // namespace

DecodeResult decodeImplode(const unsigned char* stream, std::size_t streamLength,
                           unsigned char* output, std::size_t outputCapacity) {
    if (streamLength < 1) {
        return {DecodeStatus::Truncated, 0};
    }
    const std::uint32_t literalMode = stream[0];
    if (literalMode > 1) {
        return {DecodeStatus::Malformed, 0};
    }
    if (streamLength < 2) {
        return {DecodeStatus::Truncated, 0};
    }
    const std::uint32_t lowDistanceBits = stream[1];
    if (lowDistanceBits < 4 || lowDistanceBits > 6) {
        return {DecodeStatus::Malformed, 0};
    }
    const BitBuffer bits{0, 0, stream + 2, stream + streamLength};
    return literalMode == IMPLODE_ASCII
               ? decodeSymbols<true>(bits, output, output + outputCapacity, lowDistanceBits)
               : decodeSymbols<false>(bits, output, output + outputCapacity, lowDistanceBits);
}

const char* describeDecodeStatus(DecodeStatus status) {
    switch (status) {
        case DecodeStatus::Ok:
            return "complete implode stream";
        case DecodeStatus::Truncated:
            return "truncated implode stream";
        case DecodeStatus::Malformed:
            return "malformed implode stream";
        case DecodeStatus::OutputFull:
            return "implode stream decodes to more than expected";
    }
    return "unknown implode decode status";
}

}  // namespace quentar::compress
