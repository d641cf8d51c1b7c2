// The public calls that the platform layer answers.
#include "platform/c_runtime.h"
#include "platform/interrupts.h"
#include "platform/threads.h"
#include "quentar/mode.h"
#include "quentar/system.h"

namespace quentar {

std::uint32_t readHexWord(const char* text) { return platform::convertHexWord(text); }

std::uint32_t processorCount() { return platform::processorCount(); }

void installInterruptHandlers() { platform::installInterruptHandlers(); }

bool interruptRequested() { return platform::interruptRequested(); }

}  // namespace quentar
