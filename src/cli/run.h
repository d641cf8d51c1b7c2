// The tool's single run: arguments, checks, the update, and the one ending.
#pragma once

namespace quentar {

// Returns the exit status: 0 when the file was added, 1 otherwise.
int run(int argc, char** argv);

// The part of `path` behind its last backslash; the whole path when it has none.
const char* fileNamePart(const char* path);

}  // namespace quentar
