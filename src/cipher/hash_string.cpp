#include "cipher/hash_string.h"

#include "cipher/crypt_table.h"

namespace quentar::cipher {

std::uint32_t hashString(const char* name, std::uint32_t hashType) {
    std::uint32_t seed1 = 0x7FED7FED;
    std::uint32_t seed2 = 0xEEEEEEEE;
    for (const char* p = name; *p != '\0'; ++p) {
        // Bytes are taken as signed: 0x80 to 0xFF count as -128 to -1, both in the table
        // index and in the sum. The index is kept inside the table modulo its size, so for the
        // index type such a byte reads row 4 at its column instead of running off the front.
        std::int32_t signedByte = static_cast<signed char>(*p);
        std::uint32_t ch = static_cast<std::uint32_t>(signedByte);
        std::int32_t index = static_cast<std::int32_t>(hashType * 256) + signedByte;
        index = (index % static_cast<std::int32_t>(CRYPT_TABLE_SIZE) +
                 static_cast<std::int32_t>(CRYPT_TABLE_SIZE)) %
                static_cast<std::int32_t>(CRYPT_TABLE_SIZE);
        seed1 = CryptTable[static_cast<std::uint32_t>(index)] ^ (seed1 + seed2);
        seed2 = ch + seed1 + seed2 + (seed2 << 5) + 3;
    }
    return seed1;
}

}  // namespace quentar::cipher
