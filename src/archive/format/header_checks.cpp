#include "archive/format/header_checks.h"

#include "archive/format/text_format.h"

namespace quentar::archive {
namespace {

// The checks in order. `fail(verdict, text)` is called for each one that fails, `text` a
// function that makes its line only when the line is wanted; it returns whether to go on.
template <typename Fail>
void judge(const ArchiveHeader& header, std::uint32_t archiveStart, std::uint64_t fileLength,
           Fail fail) {
    const std::uint32_t shift = header.sectorShift & 0xFFu;
    // Sizes in 64 bits: an entry count of 2^28 or more gives a table that 32 bits cannot hold,
    // and a position near 4 GiB plus a table size must not wrap to a small end.
    const std::uint64_t hashBytes = std::uint64_t{header.hashTableEntries} * TABLE_ENTRY_SIZE;
    const std::uint64_t blockBytes = std::uint64_t{header.blockTableEntries} * TABLE_ENTRY_SIZE;
    const std::uint64_t hashEnd = std::uint64_t{header.hashTablePos} + hashBytes;
    const std::uint64_t blockEnd = std::uint64_t{header.blockTablePos} + blockBytes;
    const std::uint64_t archiveEnd = std::uint64_t{archiveStart} + header.archiveSize;
    const auto check = [&](bool failed, HeaderVerdict verdict, auto text) {
        return !failed || fail(verdict, text);
    };
    const HeaderVerdict invalid = HeaderVerdict::Invalid;
    check(hashEnd > header.archiveSize, invalid,
          [&] {
              return "header: the hash table ends at " + decimal(hashEnd) +
                     ", past the archive size " + decimal(header.archiveSize);
          }) &&
        check(blockEnd > header.archiveSize, invalid,
              [&] {
                  return "header: the block table ends at " + decimal(blockEnd) +
                         ", past the archive size " + decimal(header.archiveSize);
              }) &&
        check(hashBytes == 0, invalid,
              [&] { return std::string("header: the hash table has no entries"); }) &&
        check(shift > MAX_SECTOR_SHIFT, invalid,
              [&] {
                  return "header: sector shift " + hex(header.sectorShift) +
                         " gives no usable sector size";
              }) &&
        // Tables inside the header's own bytes would have new data written over the header.
        check(header.hashTablePos < HEADER_SIZE, invalid,
              [&] {
                  return "header: the hash table at " + decimal(header.hashTablePos) +
                         " lies within the header's " + decimal(HEADER_SIZE) + " bytes";
              }) &&
        // The writer puts new data where the hash table begins and the tables behind it; that
        // only keeps the archive whole when nothing but the two tables lies from there on.
        check(header.blockTablePos != hashEnd, invalid,
              [&] {
                  return "layout: the block table at " + decimal(header.blockTablePos) +
                         " does not follow the hash table's end at " + decimal(hashEnd);
              }) &&
        check(header.archiveSize != blockEnd, invalid,
              [&] {
                  return "layout: the archive size " + decimal(header.archiveSize) +
                         " is not the block table's end " + decimal(blockEnd);
              }) &&
        // Tables past the end of the file would be read short, and tables at or past 4 GiB in a
        // longer file cannot be reached with 32-bit positions.
        check(archiveEnd > fileLength, invalid,
              [&] {
                  return "layout: the archive ends at " + decimal(archiveEnd) +
                         ", past the end of the file at " + decimal(fileLength);
              }) &&
        check(archiveEnd > UINT32_MAX, invalid,
              [&] {
                  return "layout: the archive ends at " + decimal(archiveEnd) +
                         ", beyond what 32-bit positions reach";
              }) &&
        check(blockBytes >= hashBytes, HeaderVerdict::BlockTableFull, [&] {
            return "capacity: the block table's " + decimal(header.blockTableEntries) +
                   " entries leave a hash table of " + decimal(header.hashTableEntries) +
                   " no room for an addition";
        });
}

}  // namespace

HeaderVerdict validateHeader(const ArchiveHeader& header, std::uint32_t archiveStart,
                             std::uint64_t fileLength, TableSizes* sizes) {
    sizes->sectorSize = sectorSizeOf(header.sectorShift);
    sizes->hashBytes = header.hashTableEntries * TABLE_ENTRY_SIZE;
    sizes->blockBytes = header.blockTableEntries * TABLE_ENTRY_SIZE;
    HeaderVerdict verdict = HeaderVerdict::Valid;
    judge(header, archiveStart, fileLength, [&](HeaderVerdict failed, auto) {
        verdict = failed;
        return false;
    });
    return verdict;
}

std::vector<HeaderFinding> headerFindings(const ArchiveHeader& header, std::uint32_t archiveStart,
                                          std::uint64_t fileLength) {
    std::vector<HeaderFinding> findings;
    judge(header, archiveStart, fileLength, [&](HeaderVerdict verdict, auto text) {
        findings.push_back(HeaderFinding{verdict, text()});
        return true;
    });
    return findings;
}

}  // namespace quentar::archive
