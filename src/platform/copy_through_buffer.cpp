#include "platform/copy_through_buffer.h"

namespace quentar::platform {

std::uint32_t copyThroughBuffer(FileHandle source, FileHandle destination, std::uint32_t count) {
    unsigned char buffer[64 * 1024];
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t wanted =
            count - done < sizeof buffer ? count - done : static_cast<std::uint32_t>(sizeof buffer);
        const std::uint32_t got = readBytes(source, buffer, wanted);
        const std::uint32_t put = writeBytes(destination, buffer, got);
        done += put;
        if (got < wanted || put < got) break;
    }
    return done;
}

}  // namespace quentar::platform
