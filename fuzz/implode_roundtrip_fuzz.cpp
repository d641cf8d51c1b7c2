// A settings byte and an input: the stream decodes back to the input, whatever the reader's
// habit, and the sector compressor keeps only streams that are shorter and decode back.
//
// Settings byte: bit 0 literal mode; bits 1-2 dictionary (0: 1024, 1: 2048, else 4096);
// bits 3-7 the most the reader hands out per call (0: all it is asked for).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "compress/compress_in_place.h"
#include "compress/implode_compress.h"
#include "compress/implode_decoder.h"
#include "implode_in_memory.h"

namespace {

using Bytes = std::vector<unsigned char>;
using namespace quentar::compress;

Bytes implode(const std::uint8_t* input, std::size_t size, std::uint32_t mode,
              std::uint32_t dictionary, std::uint32_t chunk) {
    static auto work = std::make_unique<ImplodeState>();
    return quentar::fuzz::implodeMemory(*work, input, size, mode, dictionary, chunk);
}

void expectDecodes(const Bytes& stream, const std::uint8_t* input, std::size_t size) {
    Bytes out(size + 1);
    const DecodeResult r = decodeImplode(stream.data(), stream.size(), out.data(), size);
    if (r.status != DecodeStatus::Ok || r.written != size ||
        (size != 0 && std::memcmp(out.data(), input, size) != 0)) {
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
    const std::size_t length = size - 1;
    const auto [mode, dictionary, chunk] = quentar::fuzz::settingsOf(settings);

    const Bytes stream = implode(input, length, mode, dictionary, 0);
    expectDecodes(stream, input, length);
    if (chunk != 0 && implode(input, length, mode, dictionary, chunk) != stream) {
        std::abort();
    }

    if (mode == IMPLODE_BINARY && length <= 0xFFFFFFu) {
        Bytes sector(input, input + length);
        const auto kept =
            compressInPlace(sector.data(), static_cast<std::uint32_t>(length), dictionary);
        const std::size_t expected = stream.size() < length ? stream.size() : length;
        if (kept != expected) {
            std::abort();
        }
        const unsigned char* now = kept < length ? stream.data() : input;
        if (kept != 0 && std::memcmp(sector.data(), now, kept) != 0) {
            std::abort();
        }
    }
    return 0;
}
