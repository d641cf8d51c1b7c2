// The tool's single run: arguments, checks, the update, and the one ending.
#pragma once

namespace quentar {

// Returns the exit status: 0 when the file was added, 1 otherwise.
int run(int argc, char** argv);

}  // namespace quentar
