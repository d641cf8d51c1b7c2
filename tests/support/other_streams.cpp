#include "tests/support/other_streams.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstdlib>

namespace quentar::testing {

std::vector<unsigned char> zlibStream(const std::vector<unsigned char>& bytes, int level) {
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<unsigned char> stream(length);
    if (compress2(stream.data(), &length, bytes.data(), static_cast<uLong>(bytes.size()), level) !=
        Z_OK) {
        std::abort();
    }
    stream.resize(length);
    return stream;
}

std::vector<unsigned char> bzip2Stream(const std::vector<unsigned char>& bytes, int blockSize) {
    // bzip2's own bound: 1% more and 600 bytes.
    auto length = static_cast<unsigned int>(bytes.size() + bytes.size() / 100 + 600);
    std::vector<unsigned char> stream(length);
    // The library takes a plain char pointer, and none that is null (an empty input has one).
    std::vector<unsigned char> input = bytes;
    input.push_back(0);
    if (BZ2_bzBuffToBuffCompress(
            reinterpret_cast<char*>(stream.data()), &length, reinterpret_cast<char*>(input.data()),
            static_cast<unsigned int>(bytes.size()), blockSize, 0, 0) != BZ_OK) {
        std::abort();
    }
    stream.resize(length);
    return stream;
}

}  // namespace quentar::testing
