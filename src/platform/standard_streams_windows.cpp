#include "platform/standard_streams.h"

namespace quentar::platform {

// The files of the Windows backend are KERNEL32 handles, never the run-time's descriptors 0 to
// 2, so a missing standard stream cannot take in the archive's data: nothing to do.
void protectStandardStreams() {}

}  // namespace quentar::platform
