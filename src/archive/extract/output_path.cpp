#include "archive/extract/output_path.h"

#include <algorithm>

#include "archive/read/known_names.h"
#include "platform/file_names.h"
#include "platform/path_text.h"

namespace quentar::archive {
namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// What no system takes as a file below a folder; the system's own rules come after.
const char* sharedFault(const std::string& component) {
    if (component.empty()) return "an empty component";
    if (component == "." || component == "..") return "a . or .. component";
    for (char c : component) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "a control character";
    }
    return nullptr;
}

}  // namespace

bool safeComponentsOf(const std::string& storedName, std::vector<std::string>& components,
                      std::string& reason, unsigned codePage) {
    components.clear();
    if (storedName.empty()) {
        reason = "an empty name";
        return false;
    }
    if (isSeparator(storedName[0])) {
        reason = "an absolute path";
        return false;
    }
    // Split by characters: in a code page of two-byte characters the byte of a backslash can be
    // the second half of one. Each component then as text, its bytes that are no text escaped.
    unsigned char lengths[256];
    platform::characterLengths(codePage, lengths);
    std::size_t start = 0;
    for (std::size_t at = 0; at <= storedName.size();) {
        if (at < storedName.size() && !isSeparator(storedName[at])) {
            at = std::min(
                storedName.size(),
                at + std::max<std::size_t>(1, lengths[static_cast<unsigned char>(storedName[at])]));
            continue;
        }
        components.push_back(textOfName(storedName.substr(start, at - start), codePage));
        start = at + 1;
        ++at;
    }
    for (const std::string& component : components) {
        const char* fault = sharedFault(component);
        if (fault == nullptr) fault = platform::nameFault(component);
        if (fault != nullptr) {
            reason = fault;
            components.clear();
            return false;
        }
    }
    return true;
}

}  // namespace quentar::archive
