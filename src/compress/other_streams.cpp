/*
 * Routes each request about a zlib or bzip2 stream to that format's decoder and supplies the texts
 * for messages about the outcome. Each function makes the choice with a two-way test, so whatever
 * is not Zlib is handled as bzip2. Nothing is kept between calls, and a decoder's result is handed
 * back unchanged.
 */
#include "compress/other_streams.h"

#include "compress/other_stream_decoders.h"

namespace quentar::compress {

bool streamDecoderAvailable(StreamFormat format) {
    return format == StreamFormat::Zlib ? zlibAvailable() : bzip2Available();
}

StreamResult decodeStream(StreamFormat format, const unsigned char* stream,
                          std::size_t streamLength, unsigned char* output,
                          std::size_t outputCapacity) {
    return format == StreamFormat::Zlib ? decodeZlib(stream, streamLength, output, outputCapacity)
                                        : decodeBzip2(stream, streamLength, output, outputCapacity);
}

const char* streamFormatName(StreamFormat format) {
    return format == StreamFormat::Zlib ? "zlib" : "bzip2";
}

const char* describeStreamStatus(StreamFormat format, StreamStatus status) {
    const bool zlib = format == StreamFormat::Zlib;
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new status without a text; a value outside the enumeration reaches the last return.
    switch (status) {
        case StreamStatus::Ok:
            return zlib ? "complete zlib stream" : "complete bzip2 stream";
        case StreamStatus::Unavailable:
            return zlib ? "no zlib decoder in this build" : "no bzip2 decoder in this build";
        case StreamStatus::Truncated:
            return zlib ? "truncated zlib stream" : "truncated bzip2 stream";
        case StreamStatus::Malformed:
            return zlib ? "malformed zlib stream" : "malformed bzip2 stream";
        case StreamStatus::OutputFull:
            return zlib ? "zlib stream decodes to more than expected"
                        : "bzip2 stream decodes to more than expected";
        case StreamStatus::OutOfMemory:
            return zlib ? "no memory for the zlib decoder" : "no memory for the bzip2 decoder";
    }
    return "unknown stream decode status";
}

}  // namespace quentar::compress
