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

// The body of the compressor, run by implodeCompress once the symbol tables are built.
void compressBlocks(ImplodeState& state);

}  // namespace quentar::compress
