// The parts of the C run-time whose results the tool's behaviour depends on, written out so
// that every build behaves as the Windows run-time does, whatever the host's own library does.
#pragma once

#include <cstdint>

namespace quentar::platform {

// The Windows run-time's strtoul(text, nullptr, 16), whose unsigned long has 32 bits: leading
// white space, an optional sign and an optional 0x; the hexadecimal digits up to the first
// other character (none: 0). A value beyond 32 bits gives 0xFFFFFFFF; a leading '-' then
// negates the result modulo 2^32.
std::uint32_t convertHexWord(const char* text);

}  // namespace quentar::platform
