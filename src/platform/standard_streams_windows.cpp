#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/standard_streams.h"

namespace quentar::platform {

// The files of the Windows backend are KERNEL32 handles, never the run-time's descriptors 0 to
// 2, so a missing standard stream cannot take in the archive's data: nothing to do.
void protectStandardStreams() {}

// The KERNEL32 handle itself: WriteFile moves the bytes as they are, whatever mode the
// run-time's descriptor 1 is in. A process started without one gets kClosedFile.
FileHandle standardOutput() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return kClosedFile;
    return FileHandle{reinterpret_cast<std::intptr_t>(out)};
}

FileHandle standardInput() {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return kClosedFile;
    return FileHandle{reinterpret_cast<std::intptr_t>(in)};
}

// A console has a console mode; a pipe or a file has none.
bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace quentar::platform
