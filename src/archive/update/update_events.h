// Telling the caller of an update what happens, through the events it gave (any may be null).
#pragma once

#include <cstdint>

#include "archive/update/update.h"

namespace quentar::archive {

// Reports a failure where it is found; returns `status` for the caller to pass on.
inline UpdateStatus reportFailure(const ArchiveUpdate& update, UpdateStatus status,
                                  const char* path) {
    if (update.events != nullptr && update.events->failed != nullptr) {
        update.events->failed(update.events->context, status, path);
    }
    return status;
}

inline void reportSectors(const ArchiveUpdate& update, const FileSource& file, std::uint32_t count) {
    if (count != 0 && update.events != nullptr && update.events->sectorsWritten != nullptr) {
        update.events->sectorsWritten(update.events->context, file, count);
    }
}

}  // namespace quentar::archive
