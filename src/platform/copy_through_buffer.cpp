/*
 * Copies in chunks of at most 64 KiB until the count is reached or either side moves less than
 * asked, counting what the destination took.
 */
#include "platform/copy_through_buffer.h"

namespace quentar::platform {

CopyOutcome copyThroughBuffer(FileHandle source, FileHandle destination, std::uint32_t count,
                              ReadFunction read, WriteFunction write) {
    unsigned char buffer[64 * 1024];
    CopyOutcome outcome{0, false};
    while (outcome.copied < count) {
        const std::uint32_t left = count - outcome.copied;
        const std::uint32_t wanted =
            left < sizeof buffer ? left : static_cast<std::uint32_t>(sizeof buffer);
        const std::uint32_t got = read(source, buffer, wanted);
        const std::uint32_t put = write(destination, buffer, got);
        outcome.copied += put;
        // Checked before the short read: when both sides fall short, the destination is held
        // responsible and sourceEnded stays false.
        if (put < got) break;
        if (got < wanted) {
            outcome.sourceEnded = true;
            break;
        }
    }
    return outcome;
}

}  // namespace quentar::platform
