// Numbers as the library's messages write them: decimal counts and positions, hexadecimal words.
// Programs that print next to those messages write their numbers the same way.
#pragma once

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

}  // namespace quentar
