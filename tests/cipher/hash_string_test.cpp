#include "cipher/hash_string.h"

#include <gtest/gtest.h>

#include "cipher/crypt_table.h"

namespace quentar::cipher {
namespace {

struct HashCase {
    const char* name;
    std::uint32_t type;
    std::uint32_t expected;
};

TEST(HashString, MatchesTheFormatCheckValues) {
    const HashCase cases[] = {
        {"ABC", HASH_TYPE_INDEX, 0xF434F751},
        {"ABC", HASH_TYPE_NAME_A, 0xAAB2C1A5},
        {"ABC", HASH_TYPE_NAME_B, 0x34300855},
        // Bytes 0x80 to 0xFF are signed: they read the row before the type's own row.
        {"\xE9", HASH_TYPE_NAME_A, 0xF34A294D},
        {"\xE9", HASH_TYPE_NAME_B, 0x27A9E666},
        {"\xE9\x41", HASH_TYPE_NAME_A, 0x560E1825},
        {"(HASH TABLE)", HASH_TYPE_FILE_KEY, 0xC3AF3770},
        {"(BLOCK TABLE)", HASH_TYPE_FILE_KEY, 0xEC83B3A3},
        {"", HASH_TYPE_INDEX, 0x7FED7FED},
        {"", HASH_TYPE_NAME_A, 0x7FED7FED},
        {"", HASH_TYPE_NAME_B, 0x7FED7FED},
        {"", HASH_TYPE_FILE_KEY, 0x7FED7FED},
    };
    for (const HashCase& c : cases) {
        EXPECT_EQ(hashString(c.name, c.type), c.expected) << c.name << " type " << c.type;
    }
}

TEST(HashString, DoesNotUpperCase) {
    EXPECT_NE(hashString("abc", HASH_TYPE_NAME_A), hashString("ABC", HASH_TYPE_NAME_A));
}

// One step of the hash written out from the table, for a single byte b under a type.
std::uint32_t oneByteHash(std::uint32_t tableIndex) {
    return CryptTable[tableIndex] ^ (0x7FED7FEDu + 0xEEEEEEEEu);
}

TEST(HashString, HighBytesUnderTheIndexTypeReadRowFour) {
    // The signed index -128..-1 is taken modulo the table size: row 4 at the byte's column.
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        const char name[2] = {static_cast<char>(b), '\0'};
        ASSERT_EQ(hashString(name, HASH_TYPE_INDEX), oneByteHash(1024 + b))
            << std::hex << b;
    }
}

TEST(HashString, HighBytesUnderTheOtherTypesReadTheRowBefore) {
    for (std::uint32_t type : {HASH_TYPE_NAME_A, HASH_TYPE_NAME_B, HASH_TYPE_FILE_KEY}) {
        for (unsigned b : {0x80u, 0xC4u, 0xFFu}) {
            const char name[2] = {static_cast<char>(b), '\0'};
            EXPECT_EQ(hashString(name, type), oneByteHash((type - 1) * 256 + b));
        }
    }
}

}  // namespace
}  // namespace quentar::cipher
