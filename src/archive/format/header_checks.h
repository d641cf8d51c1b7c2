// The checks an archive's header must pass before the writer may touch the archive.
#pragma once

#include <cstdint>

#include "archive/format/archive_format.h"

namespace quentar::archive {

enum class HeaderVerdict { Valid, Invalid, OutOfHashSpace };

struct TableSizes {
    std::uint32_t sectorSize;
    std::uint32_t hashBytes;
    std::uint32_t blockBytes;
};

// Derives the sizes and judges the header of an archive found at `archiveStart` in a file of
// `fileLength` bytes. Invalid: a table ending past `archiveSize` (sums taken without
// wrapping), no hash table, a sector size that 32 bits cannot hold, tables that do not lie at
// the archive's end (hash table, block table, end) and behind the header, or an archive
// reaching past its file.
// Out of hash space: a block table not smaller than the hash table.
HeaderVerdict validateHeader(const ArchiveHeader& header, std::uint32_t archiveStart,
                             std::uint64_t fileLength, TableSizes* sizes);

}  // namespace quentar::archive
