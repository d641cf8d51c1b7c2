// A whole new file written from bytes, the way `new` makes an archive.
#pragma once

#include <string>

#include "archive/format/bytes.h"
#include "quentar/status.h"

namespace quentar::archive {

// Writes `bytes` to a file that must not exist yet (a symbolic link there counts as existing),
// flushed and named only where the path still names nothing: an existing file is never
// overwritten, and a failure leaves no file. Until it is named it has no name at all where the
// system can (platform/replacement_file.h), so that a kill leaves nothing either; elsewhere it is
// a temporary beside the path, which a kill leaves.
Status writeNewFile(const char* path, const Bytes& bytes);

}  // namespace quentar::archive
