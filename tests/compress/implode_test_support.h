// Helpers of the compressor's tests: running the compressor over memory with readers of
// different habits, and generating inputs of the classes that matter to a longest-match
// search. Expected streams are built from tokens (implode_tokens.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compress/implode_state.h"
#include "implode_tokens.h"

namespace quentar::compress::test {

struct CompressRun {
    std::uint32_t status = 0;
    Bytes stream;
    std::vector<std::uint32_t> pieces;     // the count of every writeOutput call
    std::vector<std::uint32_t> requested;  // the *count of every readInput call
};

// Runs implodeCompress over `input`, handing out at most `chunk` bytes per read call
// (0: as much as asked for). The work area starts filled with `workFill`, which must not
// matter.
CompressRun compress(const Bytes& input, Settings settings, std::uint32_t chunk = 0,
                     unsigned char workFill = 0xA5);

// The same through implodeCompressUnder, told the input's length.
CompressRun compressKnowingLength(const Bytes& input, Settings settings);
// The same told a length of `toldLength` bytes, whatever the input holds.
CompressRun compressToldLength(const Bytes& input, Settings settings, std::uint64_t toldLength);

Bytes bytesOf(const std::string& text);
Bytes repeated(unsigned char value, std::size_t count);
Bytes concat(std::initializer_list<Bytes> parts);

// Deterministic generators.
Bytes randomBytes(std::size_t count, std::uint32_t seed, std::uint32_t alphabet = 256);
Bytes englishText(std::size_t count, std::uint32_t seed);
Bytes periodic(std::size_t count, std::size_t period, std::uint32_t seed);
Bytes runsWithBreaks(std::size_t count, std::size_t meanRun, std::uint32_t seed);
// Runs of 1 to longestRun bytes of three values, each run followed by one of three bytes
// half of the time: runs of equal length ending in equal bytes, and runs that go on.
Bytes runsOfSeveralBytes(std::size_t count, std::size_t longestRun, std::uint32_t seed);
// A prefix of the order-2 de Bruijn sequence over all 256 bytes: no byte pair repeats, so
// nothing in it can be matched.
Bytes withoutRepeatedPairs(std::size_t count);

}  // namespace quentar::compress::test
