/*
 * Parses hexadecimal text in one forward pass; the terminating null is no digit, so it ends the
 * scan and no length is needed.
 */
#include "platform/c_runtime.h"

namespace quentar::platform {
namespace {

// isspace in the "C" locale.
bool isWhiteSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::uint32_t convertHexWord(const char* text) {
    const char* at = text;
    while (isWhiteSpace(*at)) ++at;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) at += 2;
    std::uint32_t value = 0;
    bool saturated = false;
    for (int digit = hexDigitValue(*at); digit >= 0; digit = hexDigitValue(*++at)) {
        // Tested before multiplying, as the product would wrap: with value 0x10000000 and digit 0
        // the limit is 0x0FFFFFFF, so it saturates, and the flag holds for later digits.
        if (value > (UINT32_MAX - static_cast<std::uint32_t>(digit)) / 16) saturated = true;
        value = saturated ? UINT32_MAX : value * 16 + static_cast<std::uint32_t>(digit);
    }
    return negative ? 0u - value : value;
}

}  // namespace quentar::platform
