#include <sched.h>

#include <thread>

#include "platform/threads.h"

namespace quentar::platform {

std::uint32_t processorCount() {
#ifdef __linux__
    // The affinity mask: what taskset or a container leaves this process.
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::uint32_t>(count);
    }
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

}  // namespace quentar::platform
