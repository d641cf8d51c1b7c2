// Tables and headers as they are stored.
#pragma once

#include <cstdint>

#include "archive/format/bytes.h"

namespace quentar::archive {

// A whole archive with no files: `offset` zero bytes, the header, `entries` empty hash slots
// (encrypted) and an empty block table, with 512 << `sectorShift` byte sectors.
Bytes newArchiveBytes(std::uint32_t entries, std::uint16_t sectorShift, std::uint32_t offset);

}  // namespace quentar::archive
