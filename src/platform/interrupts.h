// Requests to stop (Ctrl-C, Ctrl-\, a termination request, a closed terminal). The handlers
// only set a flag; the update looks at it between sectors, so it can put the archive back
// before the process ends.
#pragma once

namespace quentar::platform {

// Installs the handlers. Signals that would end the process in the middle of a write instead
// of failing it (a closed pipe behind standard output, the file size limit) are ignored: the
// write then fails, and the update goes on or restores the archive as it does for any failure.
void installInterruptHandlers();
bool interruptRequested();

}  // namespace quentar::platform
