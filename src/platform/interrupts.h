// Requests to stop (Ctrl-C, a termination request, a closed terminal). The handlers only set
// a flag; the update looks at it between sectors, so it can put the archive back before the
// process ends.
#pragma once

namespace quentar::platform {

void installInterruptHandlers();
bool interruptRequested();

}  // namespace quentar::platform
