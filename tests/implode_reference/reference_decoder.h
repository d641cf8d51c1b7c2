// A plain transcription of implode decoding, for the decoder's tests and its fuzz target: one
// bit at a time, each code found by growing it bit by bit against the canonical code's first
// value of each length. Slow, and written for nothing but being easy to check against the
// format's description. It is the deliberate second copy of the decoding rules: the table
// decoder of src/compress must give the same result (status, bytes written and those bytes)
// for every stream and capacity.
#pragma once

#include <cstddef>

#include "compress/implode_decoder.h"

namespace quentar::compress::test {

DecodeResult referenceDecodeImplode(const unsigned char* stream, std::size_t streamLength,
                                    unsigned char* output, std::size_t outputCapacity);

}  // namespace quentar::compress::test
