// The mode word and the block flags: the flags each mode gives, the mode that stores a block as
// it is stored again (the listfile kept in its own mode) for every mode word, and the words a
// reader's view of the flags is told in, flags it does not act on named.
#include "archive/format/storage_mode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/archive_format.h"

namespace quentar::archive {
namespace {

TEST(StorageMode, EveryModeIsStoredAgainWithTheFlagsItGave) {
    for (std::uint32_t mode = 0; mode <= 0xFF; ++mode) {
        SCOPED_TRACE(mode);
        const std::uint32_t flags = decodeMode(mode).blockFlags;
        const std::uint32_t again = modeOfBlockFlags(flags);
        EXPECT_EQ(decodeMode(again).blockFlags, flags);
        // The mode made again is one the tool writes: no bits beyond those of its modes.
        EXPECT_EQ(again & ~std::uint32_t{0x33}, 0u);
    }
    // Flags no mode gives leave the mode that stores the rest.
    EXPECT_EQ(modeOfBlockFlags(BLOCK_EXISTS | BLOCK_KEY_ADJUSTED), 0u);
    EXPECT_EQ(modeOfBlockFlags(BLOCK_EXISTS | BLOCK_COMPRESSED | BLOCK_IMPLODED | 0x04), 0x20u);
}

TEST(StorageMode, TheFlagsAreToldAsTheReaderTakesThem) {
    const struct {
        std::uint32_t flags;
        const char* words;
    } rows[] = {
        {BLOCK_EXISTS, "uncompressed"},
        {BLOCK_EXISTS | BLOCK_IMPLODED | BLOCK_ENCRYPTED, "imploded, encrypted"},
        {BLOCK_EXISTS | BLOCK_COMPRESSED | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED,
         "compressed, encrypted (adjusted key)"},
        // Both compression flags: the reader goes by the type bytes, and the imploded flag is
        // one it does not act on.
        {BLOCK_EXISTS | BLOCK_COMPRESSED | BLOCK_IMPLODED, "compressed, other flags 0x00000100"},
        // An adjusted key without encryption is nothing the reader acts on.
        {BLOCK_EXISTS | BLOCK_KEY_ADJUSTED, "uncompressed, other flags 0x00020000"},
        {BLOCK_EXISTS | BLOCK_IMPLODED | 0x01000000 | 0x4,
         "imploded, single unit, other flags 0x00000004"},
        {0, "no file"},
        {BLOCK_IMPLODED | BLOCK_ENCRYPTED, "no file, other flags 0x00010100"},
        // Other tools' layouts.
        {BLOCK_EXISTS | BLOCK_COMPRESSED | BLOCK_SINGLE_UNIT | BLOCK_ENCRYPTED,
         "compressed, single unit, encrypted"},
        {BLOCK_EXISTS | BLOCK_SINGLE_UNIT, "uncompressed, single unit"},
        {BLOCK_EXISTS | BLOCK_IMPLODED | BLOCK_SECTOR_CHECKSUMS | BLOCK_ENCRYPTED |
             BLOCK_KEY_ADJUSTED,
         "imploded, sector checksums, encrypted (adjusted key)"},
        // Without an offset table there is no checksum table to pass over.
        {BLOCK_EXISTS | BLOCK_SECTOR_CHECKSUMS, "uncompressed, other flags 0x04000000"},
        {BLOCK_EXISTS | BLOCK_COMPRESSED | BLOCK_SINGLE_UNIT | BLOCK_SECTOR_CHECKSUMS,
         "compressed, single unit, other flags 0x04000000"},
        {BLOCK_EXISTS | BLOCK_DELETION_MARKER, "deletion marker"},
        {BLOCK_EXISTS | BLOCK_DELETION_MARKER | BLOCK_COMPRESSED | 0x8,
         "deletion marker, other flags 0x00000008"},
        {BLOCK_DELETION_MARKER, "no file, other flags 0x02000000"},
    };
    for (const auto& row : rows) EXPECT_EQ(storageWords(row.flags), row.words) << row.words;
}

TEST(StorageMode, TheSectorsKindsAreNamedWhereTheyAreNotImplodeAlone) {
    const std::uint32_t compressed = BLOCK_EXISTS | BLOCK_COMPRESSED;
    const struct {
        std::uint32_t flags;
        std::vector<std::uint8_t> types;
        const char* words;
    } rows[] = {
        {compressed, {}, "compressed"},
        {compressed, {SECTOR_TYPE_IMPLODE}, "compressed"},
        {compressed | BLOCK_ENCRYPTED, {SECTOR_TYPE_ZLIB}, "compressed (zlib), encrypted"},
        {compressed | BLOCK_SINGLE_UNIT, {SECTOR_TYPE_BZIP2}, "compressed (bzip2), single unit"},
        {compressed | BLOCK_SECTOR_CHECKSUMS,
         {SECTOR_TYPE_ZLIB, SECTOR_TYPE_IMPLODE, SECTOR_TYPE_BZIP2},
         "compressed (zlib, implode, bzip2), sector checksums"},
        {compressed,
         {0x01, SECTOR_TYPE_ZLIB, 0x41, 0x80},
         "compressed (type 0x01, zlib, type 0x41, type 0x80)"},
        // Without the type-byte flag there are no types to tell.
        {BLOCK_EXISTS | BLOCK_IMPLODED, {SECTOR_TYPE_ZLIB}, "imploded"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(storageWords(row.flags, row.types), row.words) << row.words;
}

}  // namespace
}  // namespace quentar::archive
