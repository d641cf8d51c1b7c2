// The one record of a run: what the command line gave, and the update with every handle and
// buffer of the run. The driver's ending releases whatever is open or allocated at that
// moment; nothing else frees or closes any of it.
#pragma once

#include <cstdint>

#include "archive/update/update.h"
#include "platform/file_api.h"

namespace quentar {

struct RunState {
    // The paths as typed open the files; the upper-cased texts name the entry, key the
    // cipher and appear in every message.
    const char* archiveOpenPath = nullptr;
    const char* fileOpenPath = nullptr;
    char* archivePath = nullptr;
    char* filePath = nullptr;
    const char* keyName = nullptr;
    std::uint32_t mode = 0;
    std::uint32_t fileSize = 0;

    // The file to add at its first open (its size), until that handle is closed again.
    platform::FileHandle readHandle = platform::kClosedFile;
    // The archive's header, tables and handles, and the file to add as the update sees it.
    archive::ArchiveUpdate update;
    archive::FileSource file{};

    bool failed = true;
};

}  // namespace quentar
