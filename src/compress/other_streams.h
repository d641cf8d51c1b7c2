// Decoders of the sector kinds that other tools of the format write besides implode: zlib's
// deflate stream as zlib writes it (its header, the deflate data, its Adler-32) and a bzip2
// stream. Both are the system's libraries (zlib, libbz2), not decoders of our own. A build may
// be made without bzip2 (CMake's QUENTAR_BZIP2; the Windows build has none): its decoder then
// answers Unavailable, and readers refuse such a sector as a kind that
// cannot be read here. Like the implode decoder, they never write past the output and always end.
#pragma once

#include <cstddef>

namespace quentar::compress {

enum class StreamFormat { Zlib, Bzip2 };

enum class StreamStatus {
    Ok,           // a whole stream, its check holding
    Unavailable,  // this build has no decoder of the format
    Truncated,    // the stream ends before its end
    Malformed,    // not a stream of the format, or its check does not hold
    OutputFull,   // it decodes to more than the output holds
    OutOfMemory,  // the library found no memory for its state
};

struct [[nodiscard]] StreamResult {
    StreamStatus status;
    std::size_t written;  // bytes of output produced (also on failure)
};

// Whether this build decodes `format`.
bool streamDecoderAvailable(StreamFormat format);

StreamResult decodeStream(StreamFormat format, const unsigned char* stream,
                          std::size_t streamLength, unsigned char* output,
                          std::size_t outputCapacity);

// "zlib", "bzip2".
const char* streamFormatName(StreamFormat format);

// A short text for messages, e.g. "truncated bzip2 stream".
const char* describeStreamStatus(StreamFormat format, StreamStatus status);

}  // namespace quentar::compress
