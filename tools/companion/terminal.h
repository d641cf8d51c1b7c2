// Whether a person is watching: progress is drawn only on a terminal.
#pragma once

namespace quentar::companion {

bool standardErrorIsTerminal();

}  // namespace quentar::companion
