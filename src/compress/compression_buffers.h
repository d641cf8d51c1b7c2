// The memory callbacks of the sector compressor: the compressor reads the sector from memory
// and writes its stream into an output buffer of bounded size.
#pragma once

#include <cstdint>

namespace quentar::compress {

struct CompressionBuffers {
    const unsigned char* input;   // the data, unchanged while the stream is made
    unsigned char* output;        // the stream collected so far
    std::uint32_t inputPos;       // bytes of input handed out
    std::uint32_t outputLength;   // bytes written to output
    std::uint32_t inputRemaining;
    std::uint32_t outputCapacity;
    bool overflowed;  // a write would have passed outputCapacity: the stream is of no use
};

// ImplodeReadFn over CompressionBuffers: hands out up to *count bytes (lowering *count to
// what is left); 0 at the end, *count then untouched.
std::uint32_t readInputBuffer(unsigned char* destination, std::uint32_t* count, void* param);

// ImplodeWriteFn over CompressionBuffers. A write that would pass the capacity is dropped and
// marks the record overflowed; nothing is ever written past the output buffer.
void writeOutputBuffer(const unsigned char* source, std::uint32_t* count, void* param);

}  // namespace quentar::compress
