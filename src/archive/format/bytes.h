// Bytes of a file, a table or a block held in memory.
#pragma once

#include <vector>

namespace quentar::archive {

using Bytes = std::vector<unsigned char>;

}  // namespace quentar::archive
