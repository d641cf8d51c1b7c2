// The one decoder of each format, in the file of its library or in the one that stands for it
// where the build leaves the library out (other_streams.h).
#pragma once

#include "compress/other_streams.h"

namespace quentar::compress {

bool zlibAvailable();
StreamResult decodeZlib(const unsigned char* stream, std::size_t streamLength,
                        unsigned char* output, std::size_t outputCapacity);

bool bzip2Available();
StreamResult decodeBzip2(const unsigned char* stream, std::size_t streamLength,
                         unsigned char* output, std::size_t outputCapacity);

}  // namespace quentar::compress
