// The standard streams as the tool's output relies on them.
#pragma once

#include "platform/file_api.h"

namespace quentar::platform {

// Opens the null device on each of the standard descriptors 0, 1 and 2 that the process was
// started without. Otherwise the first files opened would get those numbers, and what the tool
// prints would be written into them. Called before anything else is opened.
void protectStandardStreams();

// Standard output as a file of the file API, written byte for byte (no text-mode translation on
// Windows). Never closed; what the C streams buffer is not ordered with what is written here.
FileHandle standardOutput();

// Standard input as a file of the file API, read byte for byte; never closed. kClosedFile when
// the process has none.
FileHandle standardInput();

// Whether standard error is a terminal, where a person may watch a progress bar.
bool standardErrorIsTerminal();

}  // namespace quentar::platform
