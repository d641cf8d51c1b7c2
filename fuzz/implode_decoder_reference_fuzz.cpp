// Any bytes as an implode stream, into a bounded output: the decoder's result is the one of
// the plain transcription of decoding (tests/implode_reference), the same status, count and
// bytes, and it stays within the output bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress/implode_decoder.h"
#include "reference_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The capacity follows from the input, from nothing up to 64 KiB; a guard lies behind it.
    const std::size_t capacity = size == 0 ? 0 : (std::size_t{data[size - 1]} * 257u) % 65537u;
    std::vector<unsigned char> output(capacity + 1, 0xA5);
    std::vector<unsigned char> expected(capacity);
    const auto result = quentar::compress::decodeImplode(data, size, output.data(), capacity);
    const auto plain =
        quentar::compress::test::referenceDecodeImplode(data, size, expected.data(), capacity);
    if (result.status != plain.status || result.written != plain.written ||
        output[capacity] != 0xA5 ||
        (plain.written != 0 && std::memcmp(output.data(), expected.data(), plain.written) != 0)) {
        std::abort();
    }
    return 0;
}
