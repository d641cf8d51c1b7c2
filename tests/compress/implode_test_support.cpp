/*
 * Runs the compressor on input held in memory, logs what it asks for and hands over, and generates
 * repeatable test inputs. A run passes the address of one MemoryReader to both callbacks:
 * readMemory advances through the input, writeMemory collects the output, and both log into the
 * CompressRun that the caller gets back. The generators depend on their arguments alone, so a
 * failing input can be rebuilt from its size and seed.
 */
#include "implode_test_support.h"

#include <cstring>
#include <memory>

#include "compress/implode_compress.h"

namespace quentar::compress::test {

namespace {

// Borrows `input` and `run`, which must outlive the compressor call. `pos` does not pass the
// input's size, so the subtraction in readMemory cannot wrap.
struct MemoryReader {
    const Bytes* input;
    std::size_t pos;
    std::uint32_t chunk;
    CompressRun* run;
};

// Delivers the smallest of what is left, *count and a nonzero chunk; a result of 0 means the input
// has ended.
std::uint32_t readMemory(unsigned char* buffer, std::uint32_t* count, void* param) {
    auto& reader = *static_cast<MemoryReader*>(param);
    // Logged before the amount is cut down, so the log holds what was asked for and not what was
    // delivered.
    reader.run->requested.push_back(*count);
    std::size_t n = reader.input->size() - reader.pos;
    if (n > *count) {
        n = *count;
    }
    if (reader.chunk != 0 && n > reader.chunk) {
        n = reader.chunk;
    }
    // memcpy must not be given a null pointer even for zero bytes, and an empty vector's data()
    // may be null.
    if (n > 0) {
        std::memcpy(buffer, reader.input->data() + reader.pos, n);
    }
    reader.pos += n;
    return static_cast<std::uint32_t>(n);
}

void writeMemory(const unsigned char* buffer, std::uint32_t* count, void* param) {
    auto& reader = *static_cast<MemoryReader*>(param);
    reader.run->pieces.push_back(*count);
    reader.run->stream.insert(reader.run->stream.end(), buffer, buffer + *count);
}

}  // namespace

CompressRun compress(const Bytes& input, Settings settings, std::uint32_t chunk,
                     unsigned char workFill) {
    CompressRun run;
    auto work = std::make_unique<ImplodeState>();
    std::memset(static_cast<void*>(work.get()), workFill, sizeof(ImplodeState));
    MemoryReader reader{&input, 0, chunk, &run};
    // The addresses are those of this function's own copy of the settings, so the caller's values
    // cannot change.
    run.status = implodeCompress(readMemory, writeMemory, work.get(), &reader,
                                 &settings.literalMode, &settings.dictionarySize);
    return run;
}

CompressRun compressKnowingLength(const Bytes& input, Settings settings) {
    return compressToldLength(input, settings, input.size());
}

CompressRun compressToldLength(const Bytes& input, Settings settings, std::uint64_t toldLength) {
    CompressRun run;
    auto work = std::make_unique<ImplodeState>();
    std::memset(static_cast<void*>(work.get()), 0xA5, sizeof(ImplodeState));
    MemoryReader reader{&input, 0, 0, &run};
    run.status = implodeCompressUnder(readMemory, writeMemory, *work, &reader, settings.literalMode,
                                      settings.dictionarySize, {false, UINT64_MAX, toldLength});
    return run;
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes repeated(unsigned char value, std::size_t count) {
    return Bytes(count, value);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

namespace {
// A xorshift generator. Zero is a state it cannot leave, and the added 1 keeps seed 0 away from
// it. Changing a shift or the order of draws changes the inputs built with it.
struct Rng {
    std::uint64_t state;
    explicit Rng(std::uint32_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 16);
    }
    // `n` must not be 0.
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};
}  // namespace

Bytes randomBytes(std::size_t count, std::uint32_t seed, std::uint32_t alphabet) {
    Rng rng(seed);
    Bytes out(count);
    for (auto& b : out) {
        // `alphabet` belongs in 1 to 256: 0 would divide by zero, and larger values wrap in the
        // cast. A small alphabet makes repeats more frequent.
        b = static_cast<unsigned char>(rng.below(alphabet));
    }
    return out;
}

Bytes englishText(std::size_t count, std::uint32_t seed) {
    static const char* const words[] = {
        "the",     "of",      "and",      "to",      "in",    "a",      "is",       "that",
        "for",     "it",      "as",       "was",     "with",  "be",     "by",       "on",
        "not",     "he",      "this",     "are",     "or",    "his",    "from",     "at",
        "which",   "but",     "have",     "an",      "had",   "they",   "you",      "were",
        "archive", "sector",  "compress", "window",  "match", "length", "distance", "block",
        "License", "Program", "software", "freedom", "copy",  "modify", "GNU",      "General"};
    Rng rng(seed);
    std::string text;
    // Whole words are appended until the size is reached and the excess is cut, so the text may
    // end inside a word. With the same seed, a shorter text is a prefix of a longer one: 4000 and
    // 4096 bytes agree in the first 4000.
    while (text.size() < count) {
        text += words[rng.below(sizeof words / sizeof words[0])];
        const std::uint32_t r = rng.below(20);
        text += r == 0 ? ".\n" : r == 1 ? ", " : " ";
    }
    text.resize(count);
    return bytesOf(text);
}

Bytes periodic(std::size_t count, std::size_t period, std::uint32_t seed) {
    // `period` must not be 0 when bytes are wanted, as the index below is taken modulo it.
    const Bytes unit = randomBytes(period, seed);
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = unit[i % period];
    }
    return out;
}

Bytes runsWithBreaks(std::size_t count, std::size_t meanRun, std::uint32_t seed) {
    Rng rng(seed);
    Bytes out;
    while (out.size() < count) {
        // Runs last 1 to 2 * meanRun bytes, so meanRun must not be 0. The break is 1, 2 or 3 and
        // therefore does end a run of zeros.
        const std::size_t run = 1 + rng.below(static_cast<std::uint32_t>(2 * meanRun));
        out.insert(out.end(), run, 0);
        out.push_back(static_cast<unsigned char>(1 + rng.below(3)));
    }
    out.resize(count);
    return out;
}

Bytes runsOfSeveralBytes(std::size_t count, std::size_t longestRun, std::uint32_t seed) {
    static const unsigned char runBytes[] = {0x00, 0x07, 0x41};
    static const unsigned char endBytes[] = {0x01, 0x02, 0x41};
    Rng rng(seed);
    Bytes out;
    while (out.size() < count) {
        const std::size_t run = 1 + rng.below(static_cast<std::uint32_t>(longestRun));
        out.insert(out.end(), run, runBytes[rng.below(3)]);
        // Without an end byte the next run may draw the same value and join this one, so a run can
        // exceed longestRun. 0x41 is in both tables, so a run of it can also grow by its end byte.
        if (rng.below(2) == 0) {
            out.push_back(endBytes[rng.below(3)]);
        }
    }
    out.resize(count);
    return out;
}

Bytes withoutRepeatedPairs(std::size_t count) {
    Bytes out;
    // Writes i alone, then i paired with every larger j: 00 00 01 00 02 up to 00 FF, then 01 01
    // 02. The whole sequence has 256 + 2 * 32640 = 65536 bytes; for a larger `count` the resize
    // would pad with zeros, which repeat pairs.
    for (std::uint32_t i = 0; i < 256 && out.size() < count; ++i) {
        out.push_back(static_cast<unsigned char>(i));
        for (std::uint32_t j = i + 1; j < 256; ++j) {
            out.push_back(static_cast<unsigned char>(i));
            out.push_back(static_cast<unsigned char>(j));
        }
    }
    out.resize(count);
    return out;
}

}  // namespace quentar::compress::test
