// The names of an archive's slots for the reading commands: from the archive's own (listfile)
// and from listfiles given on the command line, checked by both hashes.
#pragma once

#include <string>
#include <vector>

#include "archive/read/archive_reader.h"

namespace quentar::companion {

// The name of every hash slot, empty where no listfile names it; the listfile's own slot is
// always named. Every listfile that cannot be
// read is named on standard error and counted in `problems`; the others still count.
std::vector<std::string> namesOfSlots(const archive::Archive& archive,
                                      const std::vector<const char*>& listfiles, int& problems);

// A name typed on the command line as the archive spells it (its code page, which the platform
// may have to turn the text into); false, with `problem` naming it, when it cannot be spelled.
bool typedArchiveName(const char* typed, std::string& name, std::string& problem);

// A name as it is printed: every byte as it is but control characters, which show as \xNN so
// that a name cannot move the terminal.
std::string printableName(const std::string& name);

}  // namespace quentar::companion
