/*
 * Finds names for the hash slots of an archive, and checks typed names and makes stored ones
 * printable. namesOfSlots pools the names of the archive's own listfile and of the given ones,
 * then matches them to the slots in one call. A listfile that cannot be read is reported and
 * counted in problems, but the other names still serve.
 */
#include "quentar_archive/archive_names.h"

#include <cstdio>

#include "archive_kit/listfile.h"
#include "platform/path_text.h"
#include "quentar_archive/options.h"

namespace quentar::companion {

std::vector<std::string> namesOfSlots(const kit::Archive& archive,
                                      const std::vector<const char*>& listfiles, int& problems) {
    problems = 0;
    // The listfile is always known by its own name, whether or not it lists itself.
    std::vector<std::string> names{kit::LISTFILE_NAME};
    std::string error;
    std::vector<std::string> own;
    if (kit::readArchiveListfile(archive, own, error)) {
        names.insert(names.end(), own.begin(), own.end());
    } else {
        failWith(std::string("the archive's ") + kit::LISTFILE_NAME + " cannot be read: " + error);
        ++problems;
    }
    for (const char* path : listfiles) {
        kit::Bytes content;
        if (!kit::readFileBytes(path, content, error)) {
            failWith(error);
            ++problems;
            continue;
        }
        std::vector<std::string> more = kit::parseListfile(content);
        names.insert(names.end(), more.begin(), more.end());
    }
    return kit::slotNames(archive, names);
}

bool typedArchiveName(const char* typed, std::string& name, std::string& problem) {
    if (platform::archiveNameOf(typed, name)) return true;
    problem = std::string(typed) + ": a name the archive's code page cannot spell";
    return false;
}

// Only control bytes are escaped: a newline becomes \x0A, so that a name cannot break a line of
// output. Bytes from 0x80 up pass unchanged.
std::string printableName(const std::string& name) {
    std::string text;
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            text += c;
            continue;
        }
        // Room for the backslash, the x, two digits and the closing zero.
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        text += escape;
    }
    return text;
}

}  // namespace quentar::companion
