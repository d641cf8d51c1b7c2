/*
 * Asks the C library whether descriptor 2, standard error, is a terminal, on Windows and POSIX
 * alike.
 */
#include "companion/terminal.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quentar::companion {

bool standardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(2) != 0;
#else
    return ::isatty(2) != 0;
#endif
}

}  // namespace quentar::companion
