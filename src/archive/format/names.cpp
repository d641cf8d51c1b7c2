/*
 * Both functions walk a NUL-terminated string byte by byte up to its terminator; upperCaseInPlace
 * changes the caller's buffer, while fileNamePart returns a pointer into it.
 */
#include "archive/format/names.h"

namespace quentar::archive {

void upperCaseInPlace(char* text) {
    for (char* p = text; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
}

const char* fileNamePart(const char* path) {
    const char* part = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '\\') part = p + 1;
    }
    return part;
}

}  // namespace quentar::archive
