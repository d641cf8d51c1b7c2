/*
 * Runs each Thread record on a POSIX thread: the record itself is the start argument, and its
 * handle carries the pthread_t from startThread to joinThread.
 */
#include <pthread.h>

#include "platform/posix_files.h"

namespace quentar::platform::posix {
namespace {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

void* runThread(void* record) {
    Thread& thread = *static_cast<Thread*>(record);
    thread.run(thread.argument);
    return nullptr;
}

}  // namespace

bool startThread(Thread& thread) {
    pthread_t id;
    if (::pthread_create(&id, nullptr, runThread, &thread) != 0) return false;
    // The new thread may already be running here, so its work must not read handle.
    thread.handle = static_cast<std::uintptr_t>(id);
    return true;
}

void joinThread(Thread& thread) {
    ::pthread_join(static_cast<pthread_t>(thread.handle), nullptr);
}

}  // namespace quentar::platform::posix
