// The keys of block_key.h against the key schedule written out: the name's file-key hash, the
// position added and the size XORed under BLOCK_KEY_ADJUSTED, and a moved block's key.
#include "archive/format/block_key.h"

#include <gtest/gtest.h>

#include "archive/format/archive_format.h"
#include "cipher/hash_string.h"

namespace quentar::archive {
namespace {

std::uint32_t hashOf(const char* name) {
    return cipher::hashString(name, cipher::HASH_TYPE_FILE_KEY);
}

TEST(BlockKey, FollowsFromTheNameAndUnderTheAdjustmentFromThePlaceAndTheSize) {
    EXPECT_EQ(fileKeyOf("A.MDX"), hashOf("A.MDX"));
    EXPECT_EQ(fileKeyOf("(HASH TABLE)"), hashOf("(HASH TABLE)"));
    const struct {
        std::uint32_t flags;
        std::uint32_t position;
        std::uint32_t size;
        std::uint32_t key;
    } cases[] = {
        {BLOCK_ENCRYPTED, 0x220, 10000, hashOf("X")},
        {BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED, 0, 0, hashOf("X")},
        {BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED, 0x220, 10000, (hashOf("X") + 0x220) ^ 10000},
        // The position is added first: it wraps before the size is XORed.
        {BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED, 0xFFFFFF00, 7, (hashOf("X") + 0xFFFFFF00) ^ 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(blockKeyOf("X", c.flags, c.position, c.size), c.key)
            << c.flags << " " << c.position << " " << c.size;
    }
}

TEST(BlockKey, AMovedBlocksKeyIsTheKeyAtItsNewPlace) {
    const std::uint32_t adjusted = BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED;
    for (const std::uint32_t from : {0x20u, 0x1000u, 0xFFFFFFF0u}) {
        for (const std::uint32_t to : {0x20u, 0x2220u, 0x7FFFFFFFu}) {
            EXPECT_EQ(movedBlockKey(blockKeyOf("UNITS.MDX", adjusted, from, 5000), from, to, 5000),
                      blockKeyOf("UNITS.MDX", adjusted, to, 5000))
                << from << " " << to;
        }
    }
}

}  // namespace
}  // namespace quentar::archive
