// Where an update puts things, and positioned transfers through the file API.
#pragma once

#include <cstdint>

#include "platform/file_api.h"

namespace quentar::archive {

struct Layout {
    std::uint32_t dataStart;         // absolute: where the new data begins, the old hash table
    std::uint32_t filePos;           // the same place relative to archiveStart
    std::uint32_t sectors;
    std::uint32_t offsetTableBytes;  // 0 when the mode does not compress
    std::uint64_t worstEnd;          // absolute end of the new archive if no sector shrinks
};

inline bool readAt(platform::FileHandle handle, std::uint32_t position, unsigned char* bytes,
                   std::uint32_t count) {
    return platform::setPosition(handle, position, platform::SeekOrigin::Begin) == position &&
           platform::readBytes(handle, bytes, count) == count;
}

inline bool writeAt(platform::FileHandle handle, std::uint32_t position, const unsigned char* bytes,
                    std::uint32_t count) {
    return platform::setPosition(handle, position, platform::SeekOrigin::Begin) == position &&
           platform::writeBytes(handle, bytes, count) == count;
}

}  // namespace quentar::archive
