#include <signal.h>

#include "platform/interrupts.h"

namespace quentar::platform {
namespace {

volatile sig_atomic_t requested = 0;

extern "C" void noteInterrupt(int) { requested = 1; }

}  // namespace

void installInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART needed: the file API retries calls that a signal interrupted.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool interruptRequested() { return requested != 0; }

}  // namespace quentar::platform
