// Identity and state of an open file.
#pragma once

#include <cstdint>

#include "platform/file_api.h"

namespace quentar::platform {

struct FileStamp {
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t size;
    std::int64_t modifiedNanoseconds;
};

bool fileStamp(FileHandle handle, FileStamp* stamp);

struct CopyOutcome {
    std::uint32_t copied;
    bool sourceEnded;
};
inline CopyOutcome copyFileBytes(FileHandle source, FileHandle destination, std::uint32_t count) {
    const std::uint32_t copied = copyBytes(source, destination, count);
    unsigned char probe = 0;
    // A short count alone does not say why the copy stopped, so one more byte is asked for: 7
    // copied of 10 and then nothing read sets sourceEnded; 10 of 10 skips the probe and leaves it
    // false.
    return CopyOutcome{copied, copied < count && readBytes(source, &probe, 1) == 0};
}

}  // namespace quentar::platform
