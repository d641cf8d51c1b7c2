// A new, empty archive in a file of its own.
#pragma once

#include <cstdint>
#include <string>

#include "quentar/limits.h"
#include "quentar/status.h"

namespace quentar {

struct NewArchive {
    std::uint32_t entries = 1024;  // hash entries: a power of two up to MAX_HASH_ENTRIES
    std::uint32_t sectorShift = 3; // sectors of 512 << sectorShift bytes
    std::uint32_t offset = 0;      // zero bytes ahead of the header: a multiple of 256
    // ATTRIBUTES_* of quentar/format.h: an (attributes) file with these, stored plain, which
    // every later writing command keeps exact; 0 for none.
    std::uint32_t attributes = 0;
};

// Makes the archive at `path`, which must not exist (nor appear while it is made: an existing
// file is never overwritten; AlreadyExists). Written and flushed before it takes its name, so
// that a failure or a crash leaves no file where the system can make unnamed files.
Status createArchive(const std::string& path, const NewArchive& shape = {});

}  // namespace quentar
