#include "compress/compress_in_place.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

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
    // A stream that outgrows its buffer cannot pay: it is dropped and the sector stays as it
    // was, rather than ending the run mid-update.
    if (buffers.overflowed || *count > buffers.outputCapacity - buffers.outputLength) {
        buffers.overflowed = true;
        return;
    }
    std::memcpy(buffers.output + buffers.outputLength, source, *count);
    buffers.outputLength += *count;
}

std::uint32_t compressInPlace(CompressWorkspace& workspace, unsigned char* buffer,
                              std::uint32_t size, std::uint32_t dictionarySize) {
    // The compressor reads the sector straight from `buffer`, which is written only once the
    // stream is complete. A stream is kept only when it is shorter than the data, so an output
    // buffer of `size` bytes decides, and the stream is given up once it has handed over
    // `size` bytes or more in 2048-byte pieces.
    unsigned char* output = workspace.output;
    unsigned char* ownOutput = nullptr;
    if (size > WORKSPACE_SECTOR_SIZE) {
        ownOutput = static_cast<unsigned char*>(std::malloc(size));
        if (ownOutput == nullptr) {
            return size;
        }
        output = ownOutput;
    }
    CompressionBuffers buffers{buffer, output, 0, 0, size, size, false};
    const StreamTerms terms{workspace.prepared, (std::uint64_t{size} + OUTPUT_FLUSH_SIZE - 1) /
                                                    OUTPUT_FLUSH_SIZE};
    // A rejected dictionary size writes no stream at all; that must not pass for a stream of
    // 0 bytes. It leaves the work area as it was, prepared or not.
    const std::uint32_t status =
        implodeCompressUnder(readInputBuffer, writeOutputBuffer, workspace.state, &buffers,
                             IMPLODE_BINARY, dictionarySize, terms);
    if (status != IMPLODE_ERROR_DICT_SIZE) {
        workspace.prepared = true;
    }
    std::uint32_t result = size;
    if (status == IMPLODE_OK && !buffers.overflowed && buffers.outputLength < size) {
        std::memcpy(buffer, output, buffers.outputLength);
        result = buffers.outputLength;
    }
    std::free(ownOutput);
    return result;
}

std::uint32_t compressInPlace(unsigned char* buffer, std::uint32_t size,
                              std::uint32_t dictionarySize) {
    // Each thread has its own, so threads never share one.
    thread_local std::unique_ptr<CompressWorkspace> own;
    if (own == nullptr) {
        own.reset(new (std::nothrow) CompressWorkspace);
        if (own == nullptr) {
            return size;
        }
    }
    return compressInPlace(*own, buffer, size, dictionarySize);
}

std::uint32_t compressInPlace4096(unsigned char* buffer, std::uint32_t size) {
    return compressInPlace(buffer, size, 4096);
}

}  // namespace quentar::compress
