#include "archive/extract/output_path.h"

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
                      std::string& reason) {
    components.clear();
    // Split once the name is a path text: in a code page of two-byte characters the byte of a
    // backslash can be the second half of a character.
    std::string name;
    if (!platform::pathTextOf(storedName, name)) {
        reason = "a name this system cannot spell";
        return false;
    }
    if (name.empty()) {
        reason = "an empty name";
        return false;
    }
    if (isSeparator(name[0])) {
        reason = "an absolute path";
        return false;
    }
    std::size_t start = 0;
    for (std::size_t at = 0; at <= name.size(); ++at) {
        if (at < name.size() && !isSeparator(name[at])) continue;
        components.push_back(name.substr(start, at - start));
        start = at + 1;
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
