#include <csignal>

#include "platform/interrupts.h"

namespace quentar::platform {
namespace {

volatile std::sig_atomic_t requested = 0;

extern "C" void noteInterrupt(int signalNumber) {
    requested = 1;
    // The run-time resets a handler to the default once it has run; keep catching.
    std::signal(signalNumber, noteInterrupt);
}

}  // namespace

// Ctrl-C and Ctrl-Break reach the run-time as SIGINT and SIGBREAK. Windows has no signal for a
// closed pipe or a file size limit: such a write just fails.
void installInterruptHandlers() {
    std::signal(SIGINT, noteInterrupt);
    std::signal(SIGTERM, noteInterrupt);
#ifdef SIGBREAK
    std::signal(SIGBREAK, noteInterrupt);
#endif
}

bool interruptRequested() { return requested != 0; }

}  // namespace quentar::platform
