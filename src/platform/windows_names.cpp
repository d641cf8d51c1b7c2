// The names Windows takes for something else than a file, or does not take at all. Pure text
// rules, built on every system; only the Windows backend applies them to what it writes.
#include <cstring>

#include "platform/file_names.h"

namespace quentar::platform {
namespace {

std::string upperCased(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Windows opens these as devices in every folder, with any extension.
bool isDeviceName(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    base = upperCased(base);
    static const char* const kDevices[] = {"CON",    "PRN",     "AUX",   "NUL",
                                           "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : kDevices) {
        if (base == device) return true;
    }
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) {
        return false;
    }
    const std::string number = base.substr(3);
    if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
    // The superscript digits one, two and three count as well: as UTF-8 and as Latin-1.
    for (const char* superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3", "\xB9", "\xB2", "\xB3"}) {
        if (number == superscript) return true;
    }
    return false;
}

}  // namespace

const char* windowsNameFault(const std::string& component) {
    if (component.find(':') != std::string::npos) return "a colon (a drive letter or a stream)";
    for (char c : component) {
        if (std::strchr("<>\"|?*", c) != nullptr) return "a character Windows refuses in names";
    }
    if (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
        return "a component ending in a dot or a space";
    }
    if (isDeviceName(component)) return "a device name";
    return nullptr;
}

}  // namespace quentar::platform
