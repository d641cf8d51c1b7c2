// Threads of the platform, started without exceptions: a thread that the system cannot start
// (a process limit, no memory for its stack) is reported as such, so that the caller can do
// its work with the threads it has.
#pragma once

#include <cstdint>

namespace quentar::platform {

// One thread: `run(argument)` is what it does. The record must stay in place from startThread
// until joinThread has returned; `handle` is the backend's own.
struct Thread {
    void (*run)(void*) = nullptr;
    void* argument = nullptr;
    std::uintptr_t handle = 0;
};

// Starts the thread; false when the system cannot start one, and nothing runs.
bool startThread(Thread& thread);
// Waits for a started thread to end and releases what it held.
void joinThread(Thread& thread);

// The processors this process may run on (which a container or an affinity mask may limit); at
// least 1.
std::uint32_t processorCount();

}  // namespace quentar::platform
