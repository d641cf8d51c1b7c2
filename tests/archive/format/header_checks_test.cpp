// The header checks as one table: each row changes one thing of a valid header.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "archive/format/header_checks.h"

namespace quentar::archive {
namespace {

// 16 hash entries, 3 block entries, tables at the end of a 1000-byte archive at offset 0.
ArchiveHeader validHeader() {
    ArchiveHeader h{};
    std::memcpy(h.magic, ARCHIVE_MAGIC, 4);
    h.headerSize = 32;
    h.sectorShift = 3;
    h.hashTableEntries = 16;
    h.blockTableEntries = 3;
    // The tables are laid out backwards from the archive's end at 16 bytes an entry: the hash
    // table takes 696 to 952 and the block table 952 to 1000. The positions, the counts and
    // archiveSize depend on each other, so a new base value for one needs the others moved with
    // it.
    h.hashTablePos = 1000 - 16 * 16 - 3 * 16;
    h.blockTablePos = h.hashTablePos + 16 * 16;
    h.archiveSize = 1000;
    return h;
}

// The change is applied to a fresh valid header just before the check, while archiveStart and
// fileLength go to validateHeader as they are. A row can therefore break the header itself or only
// its fit in the file.
struct CheckCase {
    const char* what;
    std::function<void(ArchiveHeader&)> change;
    std::uint32_t archiveStart;
    std::uint64_t fileLength;
    HeaderVerdict verdict;
};

// googletest finds this by argument-dependent lookup and prints the label for a failing row
// instead of the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }

class HeaderChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(HeaderChecks, Verdict) {
    const CheckCase& c = GetParam();
    ArchiveHeader header = validHeader();
    c.change(header);
    TableSizes sizes{};
    EXPECT_EQ(validateHeader(header, c.archiveStart, c.fileLength, &sizes), c.verdict) << c.what;
}

// For rows that keep the header as it is and test only the start and the file length.
const auto none = [](ArchiveHeader&) {};
// Moves the hash table start and keeps the block table right behind it at the archive's end.
std::function<void(ArchiveHeader&)> hashEntries(std::uint32_t count) {
    // The count is captured by value because the returned function runs later, in the test body.
    // With 0 entries the block table moves to 696 and the archive ends at 744, so the tables still
    // touch and only the count is left to reject.
    return [count](ArchiveHeader& h) {
        h.hashTableEntries = count;
        h.blockTablePos = h.hashTablePos + count * 16;
        h.archiveSize = h.blockTablePos + h.blockTableEntries * 16;
    };
}

// The overflow rows are chosen so that 32-bit sums would look harmless: 0x10000010 entries of 16
// bytes wrap to 256, the valid table's own size, and 0xFFFFFFF0 + 48 wraps to 32. Shift 22 gives
// sectors of 2^31 bytes, and 23 would need 2^32. The length rows sit one byte short, as 512 + 1000
// is 1512 against a file of 1511.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderChecks,
    ::testing::Values(
        CheckCase{"valid", none, 0, 1000, HeaderVerdict::Valid},
        CheckCase{"valid at 512 in a longer file", none, 512, 1600, HeaderVerdict::Valid},
        CheckCase{"sector shift high byte ignored", [](ArchiveHeader& h) { h.sectorShift = 0x7F03; },
                  0, 1000, HeaderVerdict::Valid},
        CheckCase{"sector shift 22 is the largest", [](ArchiveHeader& h) { h.sectorShift = 22; }, 0,
                  1000, HeaderVerdict::Valid},
        CheckCase{"sector shift 23", [](ArchiveHeader& h) { h.sectorShift = 23; }, 0, 1000,
                  HeaderVerdict::Invalid},
        CheckCase{"sector shift 255", [](ArchiveHeader& h) { h.sectorShift = 0xFF; }, 0, 1000,
                  HeaderVerdict::Invalid},
        CheckCase{"no hash entries", hashEntries(0), 0, 1000, HeaderVerdict::Invalid},
        CheckCase{"hash table one byte past the archive",
                  [](ArchiveHeader& h) { h.archiveSize -= 1; }, 0, 1000, HeaderVerdict::Invalid},
        CheckCase{"hash entry count whose size wraps to a small table",
                  [](ArchiveHeader& h) { h.hashTableEntries = 0x10000010; }, 0, 1000,
                  HeaderVerdict::Invalid},
        CheckCase{"block table position plus size past 32 bits",
                  [](ArchiveHeader& h) { h.blockTablePos = 0xFFFFFFF0; }, 0, 1000,
                  HeaderVerdict::Invalid},
        CheckCase{"hash table position plus size past 32 bits",
                  [](ArchiveHeader& h) { h.hashTablePos = 0xFFFFFF80; }, 0, 1000,
                  HeaderVerdict::Invalid},
        CheckCase{"block table before the hash table",
                  [](ArchiveHeader& h) {
                      // The block table now takes 696 to 744 and the hash table 744 to 1000. They
                      // still touch and still end with the archive, so only their order is wrong.
                      h.blockTablePos = h.hashTablePos;
                      h.hashTablePos += 48;
                  },
                  0, 1000, HeaderVerdict::Invalid},
        CheckCase{"a gap between the tables",
                  [](ArchiveHeader& h) {
                      // The hash table now ends at 936 while the block table stays at 952, which
                      // leaves 16 unclaimed bytes.
                      h.hashTablePos -= 16;
                  },
                  0, 1000, HeaderVerdict::Invalid},
        CheckCase{"data behind the tables", [](ArchiveHeader& h) { h.archiveSize += 16; }, 0, 1016,
                  HeaderVerdict::Invalid},
        CheckCase{"tables overlapping the header",
                  [](ArchiveHeader& h) {
                      // The tables run from 16 to 272 and on to 320, in order and without a gap,
                      // but the first 16 bytes lie inside the 32-byte header.
                      h.hashTablePos = 16;
                      h.blockTablePos = 16 + 256;
                      h.archiveSize = 16 + 256 + 48;
                  },
                  0, 1000, HeaderVerdict::Invalid},
        CheckCase{"archive reaching past its file", none, 0, 999, HeaderVerdict::Invalid},
        CheckCase{"archive at 512 reaching past its file", none, 512, 1511, HeaderVerdict::Invalid},
        CheckCase{"block table as large as the hash table",
                  [](ArchiveHeader& h) {
                      // The block table grows to 256 bytes and the archive to 1208, within the
                      // file's 2000, so the layout holds and the separate verdict comes from the
                      // counts alone.
                      h.blockTableEntries = 16;
                      h.archiveSize = h.blockTablePos + 256;
                  },
                  0, 2000, HeaderVerdict::BlockTableFull},
        CheckCase{"one block entry fewer than hash entries passes",
                  [](ArchiveHeader& h) {
                      h.blockTableEntries = 15;
                      h.archiveSize = h.blockTablePos + 240;
                  },
                  0, 2000, HeaderVerdict::Valid}));

TEST(HeaderChecks, DerivesTheSizes) {
    ArchiveHeader header = validHeader();
    TableSizes sizes{};
    ASSERT_EQ(validateHeader(header, 0, 1000, &sizes), HeaderVerdict::Valid);
    // The sector size is 512 shifted left by sectorShift, here 512 << 3.
    EXPECT_EQ(sizes.sectorSize, 4096u);
    EXPECT_EQ(sizes.hashBytes, 256u);
    EXPECT_EQ(sizes.blockBytes, 48u);
}

}  // namespace
}  // namespace quentar::archive
