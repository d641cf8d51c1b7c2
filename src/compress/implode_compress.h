// The implode compressor: its entry and its compression loop.
#pragma once

#include <cstdint>

#include "compress/implode_state.h"

namespace quentar::compress {

// Compresses everything readInput delivers into one implode stream handed to writeOutput
// (in pieces of 2048 bytes, then the rest). `work` is the caller's work area; its content on
// entry does not matter: what can decide the stream is cleared first, so the stream is a
// function of the input alone. `literalMode` (IMPLODE_BINARY or IMPLODE_ASCII) and
// `dictionarySize` (1024, 2048 or 4096) are read once. Returns IMPLODE_OK, or
// IMPLODE_ERROR_DICT_SIZE / IMPLODE_ERROR_MODE (tested in that order) before anything is read
// or written.
std::uint32_t implodeCompress(ImplodeReadFn readInput, ImplodeWriteFn writeOutput,
                              ImplodeState* work, void* param, const std::uint32_t* literalMode,
                              const std::uint32_t* dictionarySize);

// How a stream may use its work area, and when it may give up.
struct StreamTerms {
    // The work area is the one the last stream on it left, or one that started all zero:
    // only what a stream can read before writing it is cleared.
    bool keptWorkArea;
    // The stream is given up once it has handed over this many 2048-byte pieces (UINT64_MAX:
    // never): at that length it is of no use to the caller.
    std::uint64_t mostPieces;
    // The input's length when the caller knows it (UINT64_MAX: not known); it must then be
    // exactly what readInput delivers. Lets the stream skip work whose trace only a longer
    // input could show, and code an input of one full block without sliding the window (a
    // reader that then delivers less gives the stream up).
    std::uint64_t inputSize = UINT64_MAX;
};

// Returned when the stream was given up: nothing more is read, nor written.
inline constexpr std::uint32_t IMPLODE_GIVEN_UP = 3;

// implodeCompress under these terms; the same stream, up to the point where it is given up.
std::uint32_t implodeCompressUnder(ImplodeReadFn readInput, ImplodeWriteFn writeOutput,
                                   ImplodeState& work, void* param, std::uint32_t literalMode,
                                   std::uint32_t dictionarySize, StreamTerms terms);

}  // namespace quentar::compress
