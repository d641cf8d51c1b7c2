// The decoder of our own: whole streams, and every way a stream can be cut or wrong.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "compress/implode_decoder.h"
#include "implode_test_support.h"
#include "reference_decoder.h"

namespace quentar::compress::test {
namespace {

std::vector<Token> literals(const Bytes& bytes) {
    std::vector<Token> tokens;
    for (unsigned char b : bytes) {
        tokens.push_back(lit(b));
    }
    return tokens;
}

// Takes the first list by value, so the append changes only this copy and a caller may pass a
// temporary or keep its own list.
std::vector<Token> concat2(std::vector<Token> a, const std::vector<Token>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Holds only the bytes the decoder reported as written, so comparing `bytes` also checks the
// count.
struct Decoded {
    DecodeStatus status;
    Bytes bytes;
};

// Runs the decoder on a buffer one byte longer than the capacity it is told, with 0xEE in the
// spare byte. A write just past the limit changes that byte and fails whichever test made the
// call. The spare byte also means the buffer is not empty at capacity 0.
Decoded decode(const Bytes& stream, std::size_t capacity) {
    Bytes out(capacity + 1, 0xEE);
    const DecodeResult r = decodeImplode(stream.data(), stream.size(), out.data(), capacity);
    EXPECT_LE(r.written, capacity);
    EXPECT_EQ(out[capacity], 0xEE) << "wrote past the capacity";
    out.resize(r.written);
    return {r.status, out};
}

TEST(ImplodeDecoder, DecodesStreamsOfBothLiteralModesAndTheLongestLengths) {
    struct Case {
        const char* name;
        Bytes stream;
        Bytes expected;
    };
    const Settings binary{IMPLODE_BINARY, 4096};
    // A match's second number is the distance less one: 0 copies from one byte back, 1023 from
    // 1024 back. A distance shorter than the length repeats bytes the match itself has just
    // written, which is how one `b` followed by match(518, 0) becomes 519 of them.
    const Case cases[] = {
        {"empty", {0x00, 0x06, 0x01, 0xFF}, {}},
        {"table-coded abcabcabcX", {0x01, 0x06, 0x0E, 0x93, 0x51, 0x17, 0x40, 0x0F, 0xF8, 0x07},
         bytesOf("abcabcabcX")},
        {"8-bit abcabcabcX", {0x00, 0x06, 0xC2, 0x88, 0x19, 0xAB, 0x0B, 0xB0, 0x02, 0xFE, 0x01},
         bytesOf("abcabcabcX")},
        {"length 518 from one byte back", streamOf({lit('a'), lit('b'), match(518, 0)}, binary),
         concat({bytesOf("a"), repeated('b', 519)})},
        {"length 517 and a far length 2",
         streamOf({lit('x'), lit('y'), match(517, 1), match(2, 255)}, binary),
         [] {
             Bytes b;
             // The two literals and the 517 copied bytes make 519, alternating because the match
             // reads two bytes back. The length 2 match then starts at index 519 with distance 255
             // + 1, so it copies indexes 263 and 264, a `y` and an `x`.
             for (int i = 0; i < 519; ++i) {
                 b.push_back(i % 2 == 0 ? 'x' : 'y');
             }
             b.push_back(b[519 - 256]);
             b.push_back(b[520 - 256]);
             return b;
         }()},
        {"1024-byte dictionary, farthest distance",
         streamOf(concat2(literals(randomBytes(1024, 5)), {match(3, 1023)}), {IMPLODE_ASCII, 1024}),
         [] {
             Bytes b = randomBytes(1024, 5);
             b.insert(b.end(), b.begin(), b.begin() + 3);
             return b;
         }()},
        {"bytes after the end symbol are ignored",
         concat({Bytes{0x00, 0x05, 0x01, 0xFF}, Bytes{0x12, 0x34}}), {}},
    };
    for (const Case& c : cases) {
        // The capacity is exactly the expected size, so the decoder must still read the end symbol
        // and report Ok when the output has no room left.
        const Decoded d = decode(c.stream, c.expected.size());
        EXPECT_EQ(d.status, DecodeStatus::Ok) << c.name;
        EXPECT_EQ(d.bytes, c.expected) << c.name;
    }
}

TEST(ImplodeDecoder, EveryCutOfAStreamIsTruncated) {
    for (Settings s : {Settings{IMPLODE_BINARY, 4096}, Settings{IMPLODE_ASCII, 1024}}) {
        const Bytes input = concat({englishText(3000, 7), repeated(0, 700), randomBytes(300, 8)});
        const Bytes stream = compress(input, s).stream;
        // Runs from the empty stream to one byte short of the whole. The capacity is the full
        // input size, so a lack of room cannot hide the missing end, and whatever was decoded
        // before the cut must be a prefix of the input.
        for (std::size_t cut = 0; cut < stream.size(); ++cut) {
            const Decoded d = decode(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)),
                                     input.size());
            ASSERT_EQ(d.status, DecodeStatus::Truncated) << cut;
            ASSERT_EQ(d.bytes, Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(d.bytes.size())));
        }
    }
}

TEST(ImplodeDecoder, MalformedStreams) {
    const Settings binary{IMPLODE_BINARY, 4096};
    struct Case {
        const char* name;
        Bytes stream;
    };
    // The first three differ from the valid empty stream 00 06 01 FF in one header byte each. In
    // the last, match(4, 2) reaches three bytes back when only two have been written.
    const Case cases[] = {
        {"literal mode 2", {0x02, 0x06, 0x01, 0xFF}},
        {"3 low distance bits", {0x00, 0x03, 0x01, 0xFF}},
        {"7 low distance bits", {0x00, 0x07, 0x01, 0xFF}},
        {"a match before any output", streamOf({match(3, 0)}, binary)},
        {"a match reaching one byte before the output", streamOf({lit(1), lit(2), match(4, 2)}, binary)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.stream, 100).status, DecodeStatus::Malformed) << c.name;
    }
}

TEST(ImplodeDecoder, OutputBeyondTheCapacityIsRefused) {
    const Bytes input = concat({bytesOf("abc"), repeated('z', 600)});
    const Bytes stream = compress(input, {IMPLODE_BINARY, 4096}).stream;
    // No room at all, a stop among the literals, a stop right after `abc`, one inside the run of
    // `z`, and one byte short of the 603. The output must be filled right up to the capacity
    // before the refusal, even where that falls in the middle of a match.
    for (std::size_t capacity : {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{100},
                                 input.size() - 1}) {
        const Decoded d = decode(stream, capacity);
        EXPECT_EQ(d.status, DecodeStatus::OutputFull) << capacity;
        EXPECT_EQ(d.bytes, Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(capacity)));
    }
}

TEST(ImplodeDecoder, ArbitraryBytesEndWithAStatusInsideTheBounds) {
    std::set<DecodeStatus> seen;
    for (std::uint32_t seed = 0; seed < 3000; ++seed) {
        Bytes stream = randomBytes(2 + seed % 300, seed);
        // Random header bytes would nearly always be rejected at once. Forcing a literal mode of 0
        // or 1 and 4 to 6 low distance bits lets decoding reach the random codes, so a Malformed
        // result here comes from the stream's body.
        stream[0] = static_cast<unsigned char>(seed % 2);
        stream[1] = static_cast<unsigned char>(4 + seed % 3);
        seen.insert(decode(stream, seed % 700).status);
    }
    // Within the bounds whatever the bytes (checked by decode); and every failure turns up.
    EXPECT_EQ(seen.count(DecodeStatus::Truncated), 1u);
    EXPECT_EQ(seen.count(DecodeStatus::Malformed), 1u);
    EXPECT_EQ(seen.count(DecodeStatus::OutputFull), 1u);
}

// The decoder against the plain one that reads bit by bit (tests/implode_reference): the same
// status, count and bytes for whole streams of both literal modes and every dictionary, the
// same streams cut, with bits changed and with their tails replaced, and random bytes; into
// capacities from none to more than a stream decodes to.
TEST(ImplodeDecoder, AgreesWithThePlainDecoderOnAnyStreamAndCapacity) {
    const Bytes inputs[] = {
        englishText(5000, 11),
        randomBytes(2500, 12),
        concat({runsWithBreaks(3000, 40, 13), repeated(0, 1500), periodic(800, 3, 14)}),
        concat({randomBytes(700, 15, 4), runsOfSeveralBytes(2000, 9, 16), bytesOf("abc")}),
        bytesOf("a"),
    };
    std::vector<Bytes> streams;
    for (const Bytes& input : inputs) {
        for (std::uint32_t mode : {IMPLODE_BINARY, IMPLODE_ASCII}) {
            for (std::uint32_t dictionary : {1024u, 2048u, 4096u}) {
                streams.push_back(compress(input, {mode, dictionary}).stream);
            }
        }
    }
    // The fixed seed makes each run build the same streams. Every draw advances the shared state,
    // so adding or removing one changes all the variants after it. The low 8 bits are dropped
    // because they repeat with short periods in such a generator.
    std::uint32_t seed = 1;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // Taken before the loop appends to the same vector; testing against the growing size would
    // never end. The 30 whole streams come first, and variant v of stream i sits at 30 + 24 * i +
    // v. A failure at stream 100 is therefore variant 22 of stream 2, one with flipped bits.
    const std::size_t wholeStreams = streams.size();
    for (std::size_t i = 0; i < wholeStreams; ++i) {
        // A copy, since push_back below may reallocate the vector and leave a reference dangling.
        const Bytes whole = streams[i];
        for (int variant = 0; variant < 24; ++variant) {
            Bytes changed = whole;
            switch (variant % 3) {
                case 0:
                    // The remainder is below the whole size, so this always shortens the stream,
                    // possibly to nothing.
                    changed.resize(next() % whole.size());
                    break;
                case 1:
                    for (std::uint32_t flips = 1 + next() % 3; flips != 0; --flips) {
                        // Starts at 2 to leave the header valid, so the damage falls on the coded
                        // data. The tail replacement below does the same.
                        const std::size_t at = 2 + next() % (whole.size() - 2);
                        changed[at] =
                            static_cast<unsigned char>(changed[at] ^ (1u << (next() % 8)));
                    }
                    break;
                default:
                    for (std::size_t at = 2 + next() % (whole.size() - 2); at < changed.size();
                         ++at) {
                        changed[at] = static_cast<unsigned char>(next());
                    }
                    break;
            }
            streams.push_back(changed);
        }
    }
    for (std::uint32_t k = 0; k < 300; ++k) {
        Bytes stream = randomBytes(2 + next() % 1200, k);
        stream[0] = static_cast<unsigned char>(k % 2);
        stream[1] = static_cast<unsigned char>(4 + k % 3);
        streams.push_back(stream);
    }

    std::set<DecodeStatus> seen;
    for (std::size_t n = 0; n < streams.size(); ++n) {
        const Bytes& stream = streams[n];
        Bytes scratch(1u << 16);
        // With 65536 bytes of room, the count the plain decoder writes shows where this stream
        // stops, and the capacities are chosen around that point.
        const std::size_t decodes =
            referenceDecodeImplode(stream.data(), stream.size(), scratch.data(), scratch.size())
                .written;
        // The set merges repeats: a stream that decodes to 1 byte is tried at 0, 1 and 21 only.
        std::set<std::size_t> capacities = {0, 1, decodes / 2, decodes, decodes + 20};
        // Without this test, 0 - 1 would wrap round to an enormous capacity.
        if (decodes != 0) {
            capacities.insert(decodes - 1);
        }
        for (std::size_t capacity : capacities) {
            Bytes expected(capacity);
            const DecodeResult plain =
                referenceDecodeImplode(stream.data(), stream.size(), expected.data(), capacity);
            expected.resize(plain.written);
            const Decoded d = decode(stream, capacity);
            ASSERT_EQ(d.status, plain.status) << "stream " << n << ", capacity " << capacity;
            ASSERT_EQ(d.bytes, expected) << "stream " << n << ", capacity " << capacity;
            // Reached only once both decoders agree, so it records the status of both. The count
            // after the loop shows that the agreement was tested on every outcome and not just on,
            // say, truncated streams.
            seen.insert(plain.status);
        }
    }
    EXPECT_EQ(seen.size(), 4u) << "every status turns up";
}

TEST(ImplodeDecoder, DescribesEachStatus) {
    std::set<std::string> texts;
    for (DecodeStatus s : {DecodeStatus::Ok, DecodeStatus::Truncated, DecodeStatus::Malformed,
                           DecodeStatus::OutputFull}) {
        texts.insert(describeDecodeStatus(s));
    }
    // Equal texts would merge in the set, so a size of 4 means that no two statuses share a
    // description.
    EXPECT_EQ(texts.size(), 4u);
    EXPECT_EQ(std::string(describeDecodeStatus(DecodeStatus::Truncated)), "truncated implode stream");
}

}  // namespace
}  // namespace quentar::compress::test
