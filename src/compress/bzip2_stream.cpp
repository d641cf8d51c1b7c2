// bzip2's streams through the system's libbz2, decoded in its ordinary (not small) mode.
#include <bzlib.h>

#include <climits>

#include "compress/other_stream_decoders.h"

namespace quentar::compress {

bool bzip2Available() {
    return true;
}

StreamResult decodeBzip2(const unsigned char* stream, std::size_t streamLength,
                         unsigned char* output, std::size_t outputCapacity) {
    if (streamLength > UINT_MAX || outputCapacity > UINT_MAX) {
        return {StreamStatus::OutputFull, 0};
    }
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return {StreamStatus::OutOfMemory, 0};
    // libbz2 reads the input only; its field is a plain char pointer.
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(stream));
    s.avail_in = static_cast<unsigned int>(streamLength);
    s.next_out = reinterpret_cast<char*>(output);
    s.avail_out = static_cast<unsigned int>(outputCapacity);
    int result = BZ_OK;
    // Each call goes as far as the input and the room allow; one that moves nothing ends it.
    for (;;) {
        const unsigned int in = s.avail_in;
        const unsigned int out = s.avail_out;
        result = BZ2_bzDecompress(&s);
        if (result != BZ_OK || (s.avail_in == in && s.avail_out == out)) break;
    }
    const std::size_t written = outputCapacity - s.avail_out;
    // Stopped short of its end: with input left, for want of room; else the input ended first.
    const bool inputLeft = s.avail_in != 0;
    BZ2_bzDecompressEnd(&s);
    switch (result) {
        case BZ_STREAM_END:
            return {StreamStatus::Ok, written};
        case BZ_OK:
            return {inputLeft ? StreamStatus::OutputFull : StreamStatus::Truncated, written};
        case BZ_MEM_ERROR:
            return {StreamStatus::OutOfMemory, written};
        default:
            return {StreamStatus::Malformed, written};
    }
}

}  // namespace quentar::compress
