// Telling the caller of an update what happens, through the events it gave (any may be null).
#pragma once

#include <cstdint>

#include "archive/update/update.h"

namespace quentar::archive {

// Reports a failure where it is found; returns `status` for the caller to pass on.
inline UpdateStatus reportFailure(const UpdateEvents* events, UpdateStatus status,
                                  const char* path) {
    if (events != nullptr && events->failed != nullptr)
        events->failed(events->context, status, path);
    return status;
}

inline UpdateStatus reportFailure(const ArchiveUpdate& update, UpdateStatus status,
                                  const char* path) {
    return reportFailure(update.events, status, path);
}

inline void reportSectors(const UpdateEvents* events, const FileSource& file, std::uint32_t count) {
    if (count != 0 && events != nullptr && events->sectorsWritten != nullptr) {
        events->sectorsWritten(events->context, file, count);
    }
}

}  // namespace quentar::archive
