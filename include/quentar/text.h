// Numbers as the library's messages write them: decimal counts and positions, hexadecimal words.
// Programs that print next to those messages write their numbers the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quentar {

inline std::string decimal(std::uint64_t value) { return std::to_string(value); }

// 0x followed by at least `digits` upper-case hexadecimal digits.
inline std::string hex(std::uint64_t value, int digits = 0) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    while (static_cast<int>(text.size()) < digits) text.insert(text.begin(), '0');
    return "0x" + text;
}

// Bytes as lower-case hexadecimal digits, two a byte, as digests (an MD5) are written.
template <typename Bytes>
std::string hexDigits(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace quentar
