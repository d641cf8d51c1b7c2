// The public calls that the platform layer answers.
#include "platform/c_runtime.h"
#include "platform/interrupts.h"
#include "platform/threads.h"
#include "quentar/mode.h"
#include "quentar/system.h"

namespace quentar {

std::uint32_t readHexWord(const char* text) { return platform::convertHexWord(text); }

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool readTypedHexWord(const char* text, std::uint32_t& value) {
    // Where the conversion stops: behind the white space, the sign, a 0x that digits follow,
    // and the digits.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '+' || *p == '-') ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isHexDigit(p[2])) p += 2;
    const char* digits = p;
    while (isHexDigit(*p)) ++p;
    if (p == digits || *p != '\0') return false;
    value = readHexWord(text);
    return true;
}

std::uint32_t processorCount() { return platform::processorCount(); }

void installInterruptHandlers() { platform::installInterruptHandlers(); }

bool interruptRequested() { return platform::interruptRequested(); }

}  // namespace quentar
