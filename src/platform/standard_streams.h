// The standard streams as the tool's output relies on them.
#pragma once

namespace quentar::platform {

// Opens the null device on each of the standard descriptors 0, 1 and 2 that the process was
// started without. Otherwise the first files opened would get those numbers, and what the tool
// prints would be written into them. Called before anything else is opened.
void protectStandardStreams();

}  // namespace quentar::platform
