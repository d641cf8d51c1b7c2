// Streams of the kinds other tools of the format write, made for fixtures by the system's own
// compressors (zlib's compress2, libbz2's BZ2_bzBuffToBuffCompress): what the readers under
// test decode is then made by code they do not share.
#pragma once

#include <vector>

namespace quentar::testing {

// `bytes` as zlib writes them: its header, the deflate data, its Adler-32.
std::vector<unsigned char> zlibStream(const std::vector<unsigned char>& bytes, int level = 9);

// `bytes` as one bzip2 stream.
std::vector<unsigned char> bzip2Stream(const std::vector<unsigned char>& bytes, int blockSize = 9);

}  // namespace quentar::testing
