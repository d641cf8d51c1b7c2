// The mode word and the block flags: the flags each mode gives, the mode that stores a block as
// it is stored again (the listfile kept in its own mode) for every mode word, and the words a
// reader's view of the flags is told in, flags it does not act on named.
#include "archive/format/storage_mode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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
        {BLOCK_EXISTS | BLOCK_IMPLODED | 0x01000000 | 0x4, "imploded, other flags 0x01000004"},
        {0, "no file"},
        {BLOCK_IMPLODED | BLOCK_ENCRYPTED, "no file, other flags 0x00010100"},
    };
    for (const auto& row : rows) EXPECT_EQ(storageWords(row.flags), row.words) << row.words;
}

}  // namespace
}  // namespace quentar::archive
