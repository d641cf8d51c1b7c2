// The decoders of other tools' sector kinds: whole streams byte for byte, and every way a stream
// can be cut, wrong or too long for its sector; a build without one of the libraries says so.
#include "compress/other_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/other_streams.h"
#include "tests/support/test_data.h"

namespace quentar::compress {
namespace {

using Bytes = std::vector<unsigned char>;
using testing::Content;
using testing::makeContent;

struct Decoded {
    StreamStatus status;
    Bytes bytes;
};

Decoded decode(StreamFormat format, const Bytes& stream, std::size_t capacity) {
    Bytes out(capacity + 1, 0xEE);
    const StreamResult r = decodeStream(format, stream.data(), stream.size(), out.data(), capacity);
    EXPECT_LE(r.written, capacity);
    EXPECT_EQ(out[capacity], 0xEE) << "wrote past the capacity";
    out.resize(r.written);
    return {r.status, out};
}

struct Kind {
    StreamFormat format;
    Bytes (*make)(const Bytes&);
};

Bytes zlibOf(const Bytes& bytes) {
    return testing::zlibStream(bytes);
}
Bytes bzip2Of(const Bytes& bytes) {
    return testing::bzip2Stream(bytes);
}

const Kind kKinds[] = {{StreamFormat::Zlib, zlibOf}, {StreamFormat::Bzip2, bzip2Of}};

TEST(OtherStreams, EveryStreamDecodesByteForByte) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(streamFormatName(kind.format));
        if (!streamDecoderAvailable(kind.format)) {
            const Decoded none = decode(kind.format, kind.make(Bytes(10, 1)), 10);
            EXPECT_EQ(none.status, StreamStatus::Unavailable);
            EXPECT_TRUE(none.bytes.empty());
            continue;
        }
        for (const Content content : {Content::Compressible, Content::Random, Content::Pattern}) {
            for (const std::size_t size :
                 {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{70001}}) {
                const Bytes bytes = makeContent(content, size, 3);
                const Decoded decoded = decode(kind.format, kind.make(bytes), size);
                EXPECT_EQ(decoded.status, StreamStatus::Ok) << size;
                EXPECT_EQ(decoded.bytes, bytes) << size;
            }
        }
    }
}

TEST(OtherStreams, CutWrongAndLongStreamsAreToldApart) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(streamFormatName(kind.format));
        if (!streamDecoderAvailable(kind.format)) continue;
        const Bytes bytes = makeContent(Content::Compressible, 9000, 5);
        const Bytes stream = kind.make(bytes);
        // Cut anywhere before its end: truncated, never more.
        for (const std::size_t cut :
             {std::size_t{0}, std::size_t{4}, stream.size() / 2, stream.size() - 1}) {
            const Bytes shorter(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_EQ(decode(kind.format, shorter, bytes.size()).status, StreamStatus::Truncated)
                << cut;
        }
        // Room for less than it holds.
        const Decoded full = decode(kind.format, stream, bytes.size() - 1);
        EXPECT_EQ(full.status, StreamStatus::OutputFull);
        EXPECT_EQ(full.bytes, Bytes(bytes.begin(), bytes.end() - 1));
        // Not a stream of the format at all, and one whose check fails.
        EXPECT_EQ(decode(kind.format, Bytes(64, 0x5A), bytes.size()).status,
                  StreamStatus::Malformed);
        Bytes wrong = stream;
        wrong[wrong.size() - 2] ^= 0x40;
        EXPECT_EQ(decode(kind.format, wrong, bytes.size()).status, StreamStatus::Malformed);
        // Every status has words naming the format.
        for (const StreamStatus status :
             {StreamStatus::Ok, StreamStatus::Unavailable, StreamStatus::Truncated,
              StreamStatus::Malformed, StreamStatus::OutputFull, StreamStatus::OutOfMemory}) {
            const std::string text = describeStreamStatus(kind.format, status);
            EXPECT_NE(text.find(streamFormatName(kind.format)), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace quentar::compress
