// What compacting an archive would win back: the data of blocks that no hash entry reaches,
// block entries that hold no file, and deleted hash slots (which lengthen every probe through
// them).
#pragma once

#include <cstdint>
#include <vector>

#include "archive/read/archive_reader.h"

namespace quentar::archive {

// For each block entry read, whether a used hash slot names it.
std::vector<bool> reachedBlocks(const Archive& archive);

struct ReclaimableSpace {
    std::uint32_t unreachableBlocks = 0;  // holding a file, named by no hash slot
    // Bytes of the data area (from behind the header to the first table) that no reached
    // block covers: the unreachable blocks' data and any gaps.
    std::uint64_t unusedBytes = 0;
    std::uint32_t freeBlockEntries = 0;  // holding no file, named by no hash slot
    std::uint32_t deletedSlots = 0;
};

// Over whole tables only (cutShortText empty): a table cut short reaches too few blocks, and
// what the file lacks is lost, not space to win back.
ReclaimableSpace reclaimableSpaceOf(const Archive& archive);

}  // namespace quentar::archive
