// Compresses one sector in its own buffer with 8-bit literals; keeps the stream only when it
// is shorter than the data.
#pragma once

#include <cstdint>

namespace quentar::compress {

// Returns the data's new length: the stream's length when it is smaller than `size`, with the
// stream now at the start of `buffer`; otherwise `size`, with `buffer` unchanged (a stream
// that would outgrow twice the input did not pay either). `dictionarySize` is 1024, 2048 or
// 4096.
std::uint32_t compressInPlace(unsigned char* buffer, std::uint32_t size,
                              std::uint32_t dictionarySize);
std::uint32_t compressInPlace4096(unsigned char* buffer, std::uint32_t size);

}  // namespace quentar::compress
