// A decoder of implode streams (stream to bytes). The tool itself never decompresses; this
// serves the companion's extract and verify, and the round-trip tests of the compressor.
// It never reads or writes out of bounds and always ends, whatever the stream holds. Within
// the capacity, the bytes past those it reports written may have been used as scratch.
#pragma once

#include <cstddef>

namespace quentar::compress {

enum class DecodeStatus {
    Ok,          // a complete stream up to its end symbol
    Truncated,   // the stream ended before its end symbol
    Malformed,   // a bad header, a bad code, or a distance reaching before the output
    OutputFull,  // the decoded bytes do not fit the output capacity
};

struct [[nodiscard]] DecodeResult {
    DecodeStatus status;
    std::size_t written;  // bytes of output produced (also on failure)
};

DecodeResult decodeImplode(const unsigned char* stream, std::size_t streamLength,
                           unsigned char* output, std::size_t outputCapacity);

// A short text for messages, e.g. "truncated implode stream".
const char* describeDecodeStatus(DecodeStatus status);

}  // namespace quentar::compress
