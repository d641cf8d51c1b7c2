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

namespace {

// Whether the stream of `data` is sure to be at least `size` bytes long, told from its byte
// pairs alone. A match of length L from position s covers the positions s .. s + L - 2 whose
// byte pair appeared at an earlier position (the source's), and one more; so with R such
// positions at most 2R bytes are matched, and at least size - 2R are 9-bit literals. The
// stream then has at least 2 header bytes and (9 (size - 2R) + 16) / 8 bytes of symbols.
// Data without repeats (compressed or random bytes) is told at a cost of a few steps per
// byte; the scan stops as soon as R is too large to tell, or when the first bytes already
// repeat as only data that shrinks does (a false answer only costs the stream's making).
bool cannotShrink(CompressWorkspace& workspace, const unsigned char* data, std::uint32_t size) {
    constexpr std::uint64_t HEADER_BITS = 16;
    constexpr std::uint64_t END_BITS = 16;
    constexpr std::uint64_t LITERAL_BITS = 9;
    // Random bytes repeat about one pair in their first 256 positions.
    constexpr std::uint32_t FIRST_LOOK = 256;
    constexpr std::uint64_t REPEATING_AT_FIRST = 32;
    const auto streamBits = [&](std::uint64_t repeated) {
        const std::uint64_t matched = 2 * repeated < size ? 2 * repeated : size;
        return HEADER_BITS + LITERAL_BITS * (size - matched) + END_BITS;
    };
    // The most R for which the stream still cannot be shorter than the data.
    if (streamBits(0) < 8 * std::uint64_t{size}) {
        return false;
    }
    const std::uint64_t mostRepeated =
        (streamBits(0) - 8 * std::uint64_t{size}) / (2 * LITERAL_BITS);
    std::memset(workspace.pairsSeen, 0, sizeof workspace.pairsSeen);
    std::uint64_t repeated = 0;
    // Counts the positions below `end` whose pair appeared before; false once too many.
    std::uint32_t p = 0;
    const auto scanTo = [&](std::uint32_t end) {
        for (; p < end; ++p) {
            const std::uint32_t pair = data[p] | std::uint32_t{data[p + 1]} << 8;
            std::uint64_t& word = workspace.pairsSeen[pair >> 6];
            repeated += (word >> (pair & 63)) & 1;
            word |= std::uint64_t{1} << (pair & 63);
            if (repeated > mostRepeated) {
                return false;
            }
        }
        return true;
    };
    const std::uint32_t positions = size == 0 ? 0 : size - 1;
    if (!scanTo(positions < FIRST_LOOK ? positions : FIRST_LOOK) ||
        repeated >= REPEATING_AT_FIRST) {
        return false;
    }
    return scanTo(positions);
}

}  // namespace

std::uint32_t compressInPlace(CompressWorkspace& workspace, unsigned char* buffer,
                              std::uint32_t size, std::uint32_t dictionarySize) {
    if (dictionarySize != 1024 && dictionarySize != 2048 && dictionarySize != 4096) {
        return size;  // no stream at all
    }
    if (cannotShrink(workspace, buffer, size)) {
        return size;
    }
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
    const StreamTerms terms{workspace.prepared,
                            (std::uint64_t{size} + OUTPUT_FLUSH_SIZE - 1) / OUTPUT_FLUSH_SIZE,
                            size};
    const std::uint32_t status =
        implodeCompressUnder(readInputBuffer, writeOutputBuffer, workspace.state, &buffers,
                             IMPLODE_BINARY, dictionarySize, terms);
    workspace.prepared = true;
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
    // A work area for this call alone. It is not kept per thread: a thread-local object with
    // a destructor is not safely torn down at thread exit by every C++ run-time (the mingw-w64
    // one frees its storage first), and callers that compress many sectors keep their own.
    const std::unique_ptr<CompressWorkspace> own(new (std::nothrow) CompressWorkspace);
    if (own == nullptr) {
        return size;
    }
    return compressInPlace(*own, buffer, size, dictionarySize);
}

std::uint32_t compressInPlace4096(unsigned char* buffer, std::uint32_t size) {
    return compressInPlace(buffer, size, 4096);
}

}  // namespace quentar::compress
