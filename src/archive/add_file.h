// The update of the archive: the file's data where the old tables began, then the tables and
// the header written back.
#pragma once

#include "cli/run_state.h"

namespace quentar::archive {

// Runs the whole update on a state whose header has passed its checks and whose read handle
// holds the archive. Prints the progress and its own failure messages; clears `failed` on
// success. Handles and buffers stay with the state.
void addFile(RunState& state);

}  // namespace quentar::archive
