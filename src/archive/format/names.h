// How the archive names a file: the name is upper-cased byte by byte (a to z only, the default
// C locale's rule), and the part behind its last backslash keys the file's cipher.
#pragma once

#include "quentar/format.h"

namespace quentar::archive {

using quentar::LISTFILE_NAME;

// Upper-cases a to z in place; every other byte, 0x80 to 0xFF included, stays.
void upperCaseInPlace(char* text);

// The part of `path` behind its last backslash; the whole path when it has none. Only the
// backslash separates: neither a slash nor a colon does.
const char* fileNamePart(const char* path);

}  // namespace quentar::archive
