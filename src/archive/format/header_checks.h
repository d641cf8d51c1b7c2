// The one judge of an archive's header and the layout of its end: the verdict the update acts
// on, and the same checks as findings, one a line, for verify to print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/archive_format.h"

namespace quentar::archive {

enum class [[nodiscard]] HeaderVerdict {
    Valid,
    Invalid,
    // Sound, but a block table not smaller than the hash table leaves no room for an addition.
    BlockTableFull,
};

struct TableSizes {
    std::uint32_t sectorSize;
    std::uint32_t hashBytes;
    std::uint32_t blockBytes;
};

// Derives the sizes and judges the header of an archive found at `archiveStart` in a file of
// `fileLength` bytes. Invalid: a table ending past `archiveSize` (sums taken without wrapping),
// no hash table, a sector size that 32 bits cannot hold, tables inside the header or not at the
// archive's end (hash table, block table, end), or an archive reaching past its file or beyond
// 32-bit positions. The first check that fails gives the verdict.
HeaderVerdict validateHeader(const ArchiveHeader& header, std::uint32_t archiveStart,
                             std::uint64_t fileLength, TableSizes* sizes);

struct HeaderFinding {
    HeaderVerdict verdict;  // Invalid for a problem; BlockTableFull for a full archive
    std::string text;       // "header: ...", "layout: ..." or "capacity: ..."
};

// Every check of validateHeader that fails, in the same order; empty for a valid header.
std::vector<HeaderFinding> headerFindings(const ArchiveHeader& header, std::uint32_t archiveStart,
                                          std::uint64_t fileLength);

}  // namespace quentar::archive
