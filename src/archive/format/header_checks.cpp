#include "archive/format/header_checks.h"

namespace quentar::archive {

HeaderVerdict validateHeader(const ArchiveHeader& header, std::uint32_t archiveStart,
                             std::uint64_t fileLength, TableSizes* sizes) {
    const std::uint32_t shift = header.sectorShift & 0xFFu;
    // Sizes in 64 bits: an entry count of 2^28 or more gives a table that 32 bits cannot hold,
    // and a position near 4 GiB plus a table size must not wrap to a small end.
    const std::uint64_t hashBytes = std::uint64_t{header.hashTableEntries} * TABLE_ENTRY_SIZE;
    const std::uint64_t blockBytes = std::uint64_t{header.blockTableEntries} * TABLE_ENTRY_SIZE;
    sizes->sectorSize = sectorSizeOf(header.sectorShift);
    sizes->hashBytes = static_cast<std::uint32_t>(hashBytes);
    sizes->blockBytes = static_cast<std::uint32_t>(blockBytes);

    const std::uint64_t hashEnd = std::uint64_t{header.hashTablePos} + hashBytes;
    const std::uint64_t blockEnd = std::uint64_t{header.blockTablePos} + blockBytes;
    if (hashEnd > header.archiveSize || blockEnd > header.archiveSize || hashBytes == 0) {
        return HeaderVerdict::Invalid;
    }
    if (shift > MAX_SECTOR_SHIFT) return HeaderVerdict::Invalid;
    // Tables inside the header's own bytes would have the new data written over the header.
    if (header.hashTablePos < HEADER_SIZE) return HeaderVerdict::Invalid;
    // The writer puts the new data where the hash table begins and the tables behind it; that
    // only keeps the archive whole when nothing but the two tables lies from there to the end.
    if (header.blockTablePos != hashEnd || header.archiveSize != blockEnd) {
        return HeaderVerdict::Invalid;
    }
    // Tables that reach past the end of the file would be read short, and tables at or past
    // 4 GiB in a longer file cannot be reached with 32-bit positions.
    const std::uint64_t archiveEnd = std::uint64_t{archiveStart} + header.archiveSize;
    if (archiveEnd > fileLength || archiveEnd > UINT32_MAX) return HeaderVerdict::Invalid;
    if (blockBytes >= hashBytes) return HeaderVerdict::OutOfHashSpace;
    return HeaderVerdict::Valid;
}

}  // namespace quentar::archive
