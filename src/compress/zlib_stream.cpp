// zlib's streams through the system's zlib: one inflate call over the whole sector.
#include <zlib.h>

#include <climits>

#include "compress/other_stream_decoders.h"

namespace quentar::compress {

bool zlibAvailable() {
    return true;
}

StreamResult decodeZlib(const unsigned char* stream, std::size_t streamLength,
                        unsigned char* output, std::size_t outputCapacity) {
    // A sector is at most a 32-bit length; zlib counts in its own unsigned int.
    if (streamLength > UINT_MAX || outputCapacity > UINT_MAX) {
        return {StreamStatus::OutputFull, 0};
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {StreamStatus::OutOfMemory, 0};
    // zlib reads the input only; its field is not const for older interfaces.
    z.next_in = const_cast<Bytef*>(stream);
    z.avail_in = static_cast<uInt>(streamLength);
    z.next_out = output;
    z.avail_out = static_cast<uInt>(outputCapacity);
    const int result = inflate(&z, Z_FINISH);
    const std::size_t written = outputCapacity - z.avail_out;
    // Stopped short of its end: with input left, for want of room; else the input ended first.
    const bool inputLeft = z.avail_in != 0;
    inflateEnd(&z);
    switch (result) {
        case Z_STREAM_END:
            return {StreamStatus::Ok, written};
        case Z_BUF_ERROR:
            return {inputLeft ? StreamStatus::OutputFull : StreamStatus::Truncated, written};
        case Z_MEM_ERROR:
            return {StreamStatus::OutOfMemory, written};
        default:
            return {StreamStatus::Malformed, written};
    }
}

}  // namespace quentar::compress
