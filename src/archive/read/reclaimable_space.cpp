#include "archive/read/reclaimable_space.h"

#include <algorithm>
#include <utility>

namespace quentar::archive {

std::vector<bool> reachedBlocks(const Archive& archive) {
    std::vector<bool> reached(archive.blockTable.size(), false);
    for (const archive::HashEntry& entry : archive.hashTable) {
        if (entry.blockIndex < reached.size()) reached[entry.blockIndex] = true;
    }
    return reached;
}

ReclaimableSpace reclaimableSpaceOf(const Archive& archive) {
    ReclaimableSpace space;
    for (const archive::HashEntry& entry : archive.hashTable) {
        if (entry.blockIndex == archive::HASH_ENTRY_DELETED) ++space.deletedSlots;
    }
    const std::vector<bool> reached = reachedBlocks(archive);
    const archive::ArchiveHeader& h = archive.header;
    const std::uint64_t areaStart = archive::HEADER_SIZE;
    const std::uint64_t inFile =
        archive.source.size > archive.archiveStart ? archive.source.size - archive.archiveStart : 0;
    const std::uint64_t areaEnd = std::max<std::uint64_t>(
        areaStart, std::min<std::uint64_t>({h.hashTablePos, h.blockTablePos, inFile}));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> used;
    for (std::size_t index = 0; index < archive.blockTable.size(); ++index) {
        const archive::BlockEntry& block = archive.blockTable[index];
        const bool holdsFile = (block.flags & archive::BLOCK_EXISTS) != 0;
        if (!reached[index]) {
            ++(holdsFile ? space.unreachableBlocks : space.freeBlockEntries);
            continue;
        }
        const std::uint64_t begin = std::clamp<std::uint64_t>(block.filePos, areaStart, areaEnd);
        const std::uint64_t end = std::clamp<std::uint64_t>(
            std::uint64_t{block.filePos} + block.compressedSize, areaStart, areaEnd);
        if (begin < end) used.emplace_back(begin, end);
    }
    // The area less the union of the reached blocks' data.
    std::sort(used.begin(), used.end());
    std::uint64_t covered = 0;
    std::uint64_t reach = areaStart;
    for (const auto& [begin, end] : used) {
        const std::uint64_t from = std::max(begin, reach);
        if (end > from) covered += end - from;
        reach = std::max(reach, end);
    }
    space.unusedBytes = areaEnd - areaStart - covered;
    return space;
}

}  // namespace quentar::archive
