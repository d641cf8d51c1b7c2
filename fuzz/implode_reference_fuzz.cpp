// Exactness: a settings byte and an input; the compressor's stream must equal, byte for byte,
// the stream of the plain transcription of the format (tests/implode_reference), whatever
// the work area held before and however the reader hands out the input.
//
// Settings byte: bit 0 literal mode; bits 1-2 dictionary (0: 1024, 1: 2048, else 4096);
// bits 3-7 the most the reader hands out per call (0: all it is asked for). The work area is
// filled with the input's last byte before the call. Inputs are cut to three blocks. The
// sector compressor is checked on the input and on a full sector of the input repeated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "compress/compress_in_place.h"
#include "compress/implode_compress.h"
#include "implode_in_memory.h"
#include "reference_implode.h"

namespace {

using namespace quentar::compress;
using test::Bytes;

constexpr std::size_t MOST_INPUT = 3 * BLOCK_SIZE;

// What compressInPlace must leave of `data` in `sector` with its result `kept`, given the
// plain transcription's stream: that stream when it is shorter, else the data as it was.
void checkSector(const Bytes& data, const Bytes& sector, std::uint32_t kept,
                 const Bytes& expected) {
    if (expected.size() < data.size()) {
        if (kept != expected.size() || std::memcmp(sector.data(), expected.data(), kept) != 0) {
            std::abort();
        }
    } else if (kept != data.size() || sector != data) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t settings = data[0];
    const std::uint8_t* input = data + 1;
    const std::size_t length = size - 1 < MOST_INPUT ? size - 1 : MOST_INPUT;
    const auto [mode, dictionary, chunk] = quentar::fuzz::settingsOf(settings);

    static auto work = std::make_unique<ImplodeState>();
    std::memset(static_cast<void*>(work.get()), length != 0 ? input[length - 1] : 0x5A,
                sizeof(ImplodeState));
    const Bytes stream =
        quentar::fuzz::implodeMemory(*work, input, length, mode, dictionary, chunk);
    const Bytes expected = test::referenceImplode(Bytes(input, input + length), {mode, dictionary});
    if (stream != expected) {
        std::abort();
    }

    // The sector compressor keeps that stream when it is shorter (8-bit literals only).
    if (mode == IMPLODE_BINARY) {
        Bytes sector(input, input + length);
        const auto kept =
            compressInPlace(sector.data(), static_cast<std::uint32_t>(length), dictionary);
        checkSector(Bytes(input, input + length), sector, kept, expected);
    }

    // A full sector, as the tool stores most of a file: the input over and over, through a
    // workspace kept from run to run.
    if (length != 0) {
        Bytes block(BLOCK_SIZE);
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = input[i % length];
        }
        static auto workspace = std::make_unique<CompressWorkspace>();
        Bytes sector = block;
        const auto kept = compressInPlace(*workspace, sector.data(), BLOCK_SIZE, dictionary);
        checkSector(block, sector, kept,
                    test::referenceImplode(block, {IMPLODE_BINARY, dictionary}));
    }
    return 0;
}
