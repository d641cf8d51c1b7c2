// Any bytes as an implode stream: the decoder ends with a status, within the output bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compress/implode_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The capacity follows from the input, from nothing up to 64 KiB; a guard lies behind it.
    const std::size_t capacity = size == 0 ? 0 : (std::size_t{data[size - 1]} * 257u) % 65537u;
    std::vector<unsigned char> output(capacity + 1, 0xA5);
    const auto result = quentar::compress::decodeImplode(data, size, output.data(), capacity);
    if (result.written > capacity || output[capacity] != 0xA5) {
        std::abort();
    }
    return 0;
}
