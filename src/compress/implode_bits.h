// The implode stream's bit output.
//
// Bits fill each byte from bit 0 upward and a value goes in from its least significant bit.
// The bits not yet stored as a complete byte are held in a 64-bit register; each write stores
// that register as one 8-byte word at the first incomplete byte, so a symbol costs one store.
// The word store stays inside outputBuffer: behind it lies the window, whose bytes the search
// reads. Within the last 8 bytes of the buffer the bytes go one at a time instead, and the
// first 2048 are handed to writeOutput as soon as the 2048th is complete, as the format
// flushes (so a flush can fall in the middle of a symbol).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "compress/implode_state.h"

namespace quentar::compress {

struct BitOutput {
    std::uint64_t bits;        // not yet complete bytes, from bit 0 up; none set above `count`
    std::uint32_t count;       // 0..7 between writes
    std::uint32_t at;          // complete bytes in outputBuffer, below 2048 between writes
    std::uint64_t piecesLeft;  // flushes before the stream is known to be of no use
};

// Hands the first 2048 bytes of outputBuffer to writeOutput; the bits of the next byte are
// still in the register, so the buffer simply starts again.
inline void flushOutput(ImplodeState& state, BitOutput& out) {
    std::uint32_t pieceSize = OUTPUT_FLUSH_SIZE;
    state.writeOutput(state.outputBuffer, &pieceSize, state.callbackParam);
    out.at -= OUTPUT_FLUSH_SIZE;
    out.piecesLeft -= 1;
}

// Appends the `count` (1..32) low bits of `value` (none set above them) to the stream.
inline void writeBits(ImplodeState& state, BitOutput& out, std::uint32_t count,
                      std::uint64_t value) {
    out.bits |= value << out.count;
    out.count += count;  // at most 39
    if (out.at <= OUTPUT_BUFFER_SIZE - sizeof out.bits) {
        // The register's bytes, low byte first: the complete ones and what follows them.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(state.outputBuffer + out.at, &out.bits, sizeof out.bits);
        } else {
            for (std::uint32_t i = 0; i < sizeof out.bits; ++i) {
                state.outputBuffer[out.at + i] = static_cast<std::uint8_t>(out.bits >> (8 * i));
            }
        }
        const std::uint32_t complete = out.count >> 3;  // 0..4: at stays below 2047
        out.at += complete;
        out.bits >>= 8 * complete;
        out.count &= 7;
        return;
    }
    while (out.count >= 8) {
        state.outputBuffer[out.at++] = static_cast<std::uint8_t>(out.bits);
        out.bits >>= 8;
        out.count -= 8;
        if (out.at == OUTPUT_FLUSH_SIZE) {
            flushOutput(state, out);
        }
    }
}

// Completes the stream after its last symbol: the partial byte counts as complete, and
// writeOutput gets what the buffer holds (0 bytes when the stream ended on a flush).
inline void finishOutput(ImplodeState& state, BitOutput& out) {
    if (out.count != 0) {
        state.outputBuffer[out.at++] = static_cast<std::uint8_t>(out.bits);
        out.bits = 0;
        out.count = 0;
    }
    std::uint32_t lastSize = out.at;
    state.writeOutput(state.outputBuffer, &lastSize, state.callbackParam);
}

}  // namespace quentar::compress
