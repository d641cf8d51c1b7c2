// Positioned transfers through the file API: all or nothing, judged by the bytes moved.
#pragma once

#include <cstdint>

#include "platform/file_api.h"

namespace quentar::archive {

[[nodiscard]] inline bool readAt(platform::FileHandle handle, std::uint32_t position, unsigned char* bytes,
                   std::uint32_t count) {
    return platform::setPosition(handle, position, platform::SeekOrigin::Begin) == position &&
           platform::readBytes(handle, bytes, count) == count;
}

[[nodiscard]] inline bool writeAt(platform::FileHandle handle, std::uint32_t position, const unsigned char* bytes,
                    std::uint32_t count) {
    return platform::setPosition(handle, position, platform::SeekOrigin::Begin) == position &&
           platform::writeBytes(handle, bytes, count) == count;
}

}  // namespace quentar::archive
