/*
 * Compares chosen CryptTable entries with fixed values, once at run time and once during
 * compilation.
 */
#include "cipher/crypt_table.h"

#include <gtest/gtest.h>

namespace quentar::cipher {
namespace {

TEST(CryptTable, HoldsTheFormatCheckValues) {
    struct Case {
        std::uint32_t index;
        std::uint32_t value;
    };
    // Indices 255 and 256 lie on either side of a border between 256-entry rows; 1024 and 1279 are
    // the ends of row 4.
    for (Case c : {Case{0, 0x55C636E2}, Case{1, 0x02BE0170}, Case{255, 0x708C9EEC},
                   Case{256, 0x76F8C1B1}, Case{1024, 0x193AA698}, Case{1279, 0x7303286C}}) {
        EXPECT_EQ(CryptTable[c.index], c.value) << "entry " << c.index;
    }
}

TEST(CryptTable, IsAConstantOfTheBinary) {
    // Evaluated by the compiler: no start-up step builds it.
    static_assert(CryptTable[0] == 0x55C636E2);
    static_assert(CryptTable[1279] == 0x7303286C);
    SUCCEED();
}

}  // namespace
}  // namespace quentar::cipher
