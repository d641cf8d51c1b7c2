// Simulated power loss over a logged run: at every flush point, what was flushed is on the
// disk, and of what was written after it any part may be there, torn at 512-byte boundaries.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/safety/safety_support.h"

namespace quentar::testing {

struct CrashTally {
    std::size_t judged = 0;
    std::size_t original = 0;
    std::size_t completed = 0;
    std::vector<std::string> lost;  // one line per lost image: where, which choice, why
};

// Every crash image of a run whose operations are `log`, starting from the archive `before`:
// `visit` gets each with the flush point and the choice of pages that made it.
void forEachCrashImage(
    const Bytes& before, const std::vector<LoggedOp>& log,
    const std::function<void(const Bytes& image, const std::string& where)>& visit);

// Builds the crash images of a run whose operations are `log`, starting from the archive
// `before`, and judges each with the addition's judge.
void judgePowerLoss(const Addition& addition, const Bytes& before,
                    const std::vector<LoggedOp>& log, CrashTally& tally);

// The descriptor of the archive's write handle in a log, or -1 when it was never opened.
std::int64_t writeHandleOf(const std::vector<LoggedOp>& log);

}  // namespace quentar::testing
