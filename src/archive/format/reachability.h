// Which entries a lookup reaches: the one rule for what an archive still holds, which compaction
// keeps, verify counts and list shows.
#pragma once

#include <string>
#include <vector>

#include "archive/format/archive_format.h"

namespace quentar::archive {

// For each slot of `table`, whether a lookup reaches it. A used slot whose name is known
// (`slotNames`, by slot; empty where not known) is reached only when a lookup of that name in its
// locale ends there: an earlier entry of the same name shadows it. One whose name is not known
// may be reached by it, and counts as reached.
std::vector<bool> reachedSlots(const std::vector<HashEntry>& table,
                               const std::vector<std::string>& slotNames);

// For each of `blockCount` block entries, whether a reached slot names it.
std::vector<bool> reachedBlocks(const std::vector<HashEntry>& table,
                                const std::vector<bool>& reachedSlots, std::size_t blockCount);

}  // namespace quentar::archive
