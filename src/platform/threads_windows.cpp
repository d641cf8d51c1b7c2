// Threads through the C run-time's _beginthreadex, which sets up its per-thread data.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <process.h>
#include <windows.h>

#include "platform/threads.h"

namespace quentar::platform {
namespace {

unsigned __stdcall runThread(void* record) {
    Thread& thread = *static_cast<Thread*>(record);
    thread.run(thread.argument);
    return 0;
}

}  // namespace

bool startThread(Thread& thread) {
    const std::uintptr_t handle = ::_beginthreadex(nullptr, 0, runThread, &thread, 0, nullptr);
    if (handle == 0) return false;
    thread.handle = handle;
    return true;
}

void joinThread(Thread& thread) {
    const HANDLE handle = reinterpret_cast<HANDLE>(thread.handle);
    ::WaitForSingleObject(handle, INFINITE);
    ::CloseHandle(handle);
}

}  // namespace quentar::platform
