// A build without zlib (QUENTAR_ZLIB off): no zlib sector can be read here.
#include "compress/other_stream_decoders.h"

namespace quentar::compress {

bool zlibAvailable() {
    return false;
}

StreamResult decodeZlib(const unsigned char*, std::size_t, unsigned char*, std::size_t) {
    return {StreamStatus::Unavailable, 0};
}

}  // namespace quentar::compress
