// A whole new file written from bytes, the way `new` makes an archive.
#pragma once

#include <string>

#include "archive/format/bytes.h"

namespace quentar::archive {

// Writes `bytes` to a file that must not exist yet (a symbolic link there counts as existing),
// through a temporary beside it that is flushed and put in place only where the path still
// names nothing: an existing file is never overwritten, and a failure leaves no file.
bool writeNewFile(const char* path, const Bytes& bytes, std::string& error);

}  // namespace quentar::archive
