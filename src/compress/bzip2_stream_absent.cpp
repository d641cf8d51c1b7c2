// A build without libbz2 (QUENTAR_BZIP2 off, as on Windows): no bzip2 sector can be read here.
#include "compress/other_stream_decoders.h"

namespace quentar::compress {

bool bzip2Available() {
    return false;
}

StreamResult decodeBzip2(const unsigned char*, std::size_t, unsigned char*, std::size_t) {
    return {StreamStatus::Unavailable, 0};
}

}  // namespace quentar::compress
