// The tool (quentar) run as a child process, for the companion's tests that drive both programs.
// The test target that includes this defines QUENTAR_TOOL_PATH, the tool it was built with.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace quentar::testing {

// The tool with `args` (ARCHIVE FILE [MODE]), run in `dir`.
inline ChildResult tool(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> argv{QUENTAR_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, dir);
}
inline ChildResult tool(const std::vector<std::string>& args, const TempDir& dir) {
    return tool(args, dir.path);
}

}  // namespace quentar::testing
