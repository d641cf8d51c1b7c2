/*
 * Splits an archive name into path components and refuses names that would be read as something
 * other than a plain relative path. Checks on the whole name come first, then the split, then
 * componentFault on each part, where a null result means that nothing was found. The first fault
 * found becomes the reason, and the components are then left empty.
 */
#include "quentar_archive/output_path.h"

#include <cstring>

#include "archive_kit/archive_reader.h"

namespace quentar::companion {
namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// Windows opens these as devices in every folder, with any extension.
bool isDeviceName(const std::string& component) {
    // The part before the first dot decides, without trailing spaces: "nul.tar.gz" gives "nul" and
    // "CON .txt" gives "CON". storedName then brings it to the form the list is compared in.
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    base = kit::storedName(base.c_str());
    static const char* const kDevices[] = {"CON",    "PRN",     "AUX",   "NUL",
                                           "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : kDevices) {
        if (base == device) return true;
    }
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) {
        return false;
    }
    const std::string number = base.substr(3);
    // Exactly one digit makes a port name, so COM1 is refused while COM10 is an ordinary name.
    if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
    // The superscript digits one, two and three count as well: as UTF-8 and as Latin-1.
    for (const char* superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3", "\xB9", "\xB2", "\xB3"}) {
        if (number == superscript) return true;
    }
    return false;
}

const char* componentFault(const std::string& component) {
    if (component.empty()) return "an empty component";
    if (component == "." || component == "..") return "a . or .. component";
    for (char c : component) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; the cast lets UTF-8 and Latin-1 names through.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "a control character";
        if (std::strchr("<>\"|?*", c) != nullptr) return "a character Windows refuses in names";
    }
    // Windows drops dots and spaces at the end of a name, so "a." and "a" would be the same file
    // there.
    if (component.back() == '.' || component.back() == ' ') {
        return "a component ending in a dot or a space";
    }
    if (isDeviceName(component)) return "a device name";
    return nullptr;
}

}  // namespace

bool safeComponentsOf(const std::string& name, std::vector<std::string>& components,
                      std::string& reason) {
    components.clear();
    if (name.empty()) {
        reason = "an empty name";
        return false;
    }
    if (isSeparator(name[0])) {
        reason = "an absolute path";
        return false;
    }
    if (name.find(':') != std::string::npos) {
        reason = "a colon (a drive letter or a stream)";
        return false;
    }
    std::size_t start = 0;
    // Runs one step past the last character so that the final component is stored too. "a\b/c"
    // gives a, b and c; "a\" gives "a" and an empty component, which is refused below.
    for (std::size_t at = 0; at <= name.size(); ++at) {
        if (at < name.size() && !isSeparator(name[at])) continue;
        components.push_back(name.substr(start, at - start));
        start = at + 1;
    }
    for (const std::string& component : components) {
        if (const char* fault = componentFault(component)) {
            reason = fault;
            components.clear();
            return false;
        }
    }
    return true;
}

}  // namespace quentar::companion
