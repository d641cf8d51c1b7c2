// The companion (quentar-archive) run as a child process. The test target that includes this
// defines QUENTAR_ARCHIVE_PATH, the companion it was built with.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace quentar::testing {

// The companion with `args`, run in `dir` (under the limits `setup` gives).
inline ChildResult companion(const std::vector<std::string>& args, const std::string& dir,
                             const ChildSetup& setup = {}) {
    std::vector<std::string> argv{QUENTAR_ARCHIVE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, dir, setup);
}
inline ChildResult companion(const std::vector<std::string>& args, const TempDir& dir,
                             const ChildSetup& setup = {}) {
    return companion(args, dir.path, setup);
}

}  // namespace quentar::testing
