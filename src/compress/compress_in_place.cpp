#include "compress/compress_in_place.h"

#include <cstdlib>
#include <cstring>

#include "compress/compression_buffers.h"
#include "compress/implode_compress.h"

namespace quentar::compress {

std::uint32_t readInputBuffer(unsigned char* destination, std::uint32_t* count, void* param) {
    auto& buffers = *static_cast<CompressionBuffers*>(param);
    if (buffers.inputRemaining == 0) {
        return 0;
    }
    if (buffers.inputRemaining < *count) {
        *count = buffers.inputRemaining;
    }
    std::memcpy(destination, buffers.input + buffers.inputPos, *count);
    buffers.inputPos += *count;
    buffers.inputRemaining -= *count;
    return *count;
}

void writeOutputBuffer(const unsigned char* source, std::uint32_t* count, void* param) {
    auto& buffers = *static_cast<CompressionBuffers*>(param);
    // A stream longer than twice its data (sectors of 1 to 4 bytes) cannot pay: it is dropped
    // and the sector stays as it was, rather than ending the run mid-update.
    if (buffers.overflowed || *count > buffers.outputCapacity - buffers.outputLength) {
        buffers.overflowed = true;
        return;
    }
    std::memcpy(buffers.output + buffers.outputLength, source, *count);
    buffers.outputLength += *count;
}

std::uint32_t compressInPlace(unsigned char* buffer, std::uint32_t size,
                              std::uint32_t dictionarySize) {
    const std::size_t copySize = size;
    const std::size_t outputSize = 2 * copySize;
    // Fresh blocks per call; a size of 0 still gets valid (1-byte) blocks.
    auto* work = static_cast<ImplodeState*>(std::malloc(sizeof(ImplodeState)));
    auto* copy = static_cast<unsigned char*>(std::malloc(copySize > 0 ? copySize : 1));
    auto* output = static_cast<unsigned char*>(std::malloc(outputSize > 0 ? outputSize : 1));
    std::uint32_t result = size;
    if (work != nullptr && copy != nullptr && output != nullptr && outputSize <= UINT32_MAX) {
        if (copySize > 0) {
            std::memcpy(copy, buffer, copySize);
        }
        CompressionBuffers buffers{copy, output, 0, 0, size,
                                   static_cast<std::uint32_t>(outputSize), false};
        const std::uint32_t literalMode = IMPLODE_BINARY;
        // A rejected dictionary size writes no stream at all; that must not pass for a
        // stream of 0 bytes.
        const std::uint32_t status = implodeCompress(readInputBuffer, writeOutputBuffer, work,
                                                     &buffers, &literalMode, &dictionarySize);
        if (status == IMPLODE_OK && !buffers.overflowed && buffers.outputLength < size) {
            std::memcpy(buffer, output, buffers.outputLength);
            result = buffers.outputLength;
        }
    }
    std::free(output);
    std::free(copy);
    std::free(work);
    return result;
}

std::uint32_t compressInPlace4096(unsigned char* buffer, std::uint32_t size) {
    return compressInPlace(buffer, size, 4096);
}

}  // namespace quentar::compress
