/*
 * Gathers candidate names for an archive's hash slots, and turns single names from typed to stored
 * form and from stored to printable form. namesOfSlots pools the names of every listfile it can
 * read and leaves it to slotNames to match them to slots, so a name in the pool is only a
 * candidate.
 */
#include "companion/archive_names.h"

#include <cstdio>

#include "archive/read/listfile.h"
#include "platform/path_text.h"
#include "companion/options.h"

namespace quentar::companion {

std::vector<std::string> namesOfSlots(const archive::Archive& archive,
                                      const std::vector<const char*>& listfiles, int& problems) {
    // Set, not added to: a count the caller holds from an earlier call is overwritten.
    problems = 0;
    // The listfile is always known by its own name, whether or not it lists itself.
    std::vector<std::string> names{archive::LISTFILE_NAME};
    std::string error;
    std::vector<std::string> own;
    if (archive::readArchiveListfile(archive, own, error)) {
        names.insert(names.end(), own.begin(), own.end());
    } else {
        failWith(std::string("the archive's ") + archive::LISTFILE_NAME + " cannot be read: " + error);
        ++problems;
    }
    for (const char* path : listfiles) {
        archive::Bytes content;
        if (!archive::readFileBytes(path, content, error)) {
            failWith(error);
            ++problems;
            continue;
        }
        std::vector<std::string> more = archive::parseListfile(content);
        names.insert(names.end(), more.begin(), more.end());
    }
    return archive::slotNames(archive, names);
}

bool typedArchiveName(const char* typed, std::string& name, std::string& problem) {
    if (platform::archiveNameOf(typed, name)) return true;
    problem = std::string(typed) + ": a name the archive's code page cannot spell";
    return false;
}

std::string printableName(const std::string& name) {
    std::string text;
    for (char c : name) {
        // Without the cast, a byte such as 0xE9 would be negative where char is signed, and so be
        // escaped like a control character.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            text += c;
            continue;
        }
        // Room for the backslash, the x, two hex digits and the closing null: a line feed becomes
        // \x0A.
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        text += escape;
    }
    return text;
}

}  // namespace quentar::companion
