#include "platform/path_text.h"

namespace quentar::platform {

// POSIX paths are bytes; the archive stores the same bytes.
void usePathsInUtf8() {}

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool archiveNameOf(const std::string& pathText, std::string& name) {
    name = pathText;
    return true;
}

bool pathTextOf(const std::string& name, std::string& pathText) {
    pathText = name;
    return true;
}

}  // namespace quentar::platform
