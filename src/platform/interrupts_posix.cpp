#include <signal.h>

#include <initializer_list>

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
    for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(stop, &action, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // A write to a pipe without a reader fails with EPIPE, one beyond RLIMIT_FSIZE with EFBIG.
    for (int fatal : {SIGPIPE, SIGXFSZ}) sigaction(fatal, &ignore, nullptr);
}

bool interruptRequested() { return requested != 0; }

}  // namespace quentar::platform
