// What the library asks of the system on a program's behalf: the processors it may use, and stop
// requests.
//
// Stop requests. A program that installs these handlers has SIGINT, SIGTERM, SIGHUP and SIGQUIT
// (Ctrl-C and Ctrl-Break on Windows) taken as a request to stop: a call that is writing an
// archive puts it back as it was and fails with Interrupted, one that is reading stops and
// fails so. SIGPIPE and SIGXFSZ are ignored, so that a write into a closed pipe or beyond a file
// size limit fails with its own message. Without them the signals keep their own handling.
#pragma once

#include <cstdint>

namespace quentar {

// The processors this process may run on: what `threads = 0` means.
std::uint32_t processorCount();

void installInterruptHandlers();

// Whether a stop was requested since the handlers were installed.
bool interruptRequested();

}  // namespace quentar
