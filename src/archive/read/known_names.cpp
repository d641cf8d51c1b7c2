#include "archive/read/known_names.h"

#include <cstdio>

#include "archive/read/listfile.h"
#include "platform/path_text.h"

namespace quentar::archive {

std::vector<const archive::Bytes*> KnownNames::texts() const {
    std::vector<const archive::Bytes*> all;
    if (hasOwn) all.push_back(&own);
    for (const archive::Bytes& text : given) all.push_back(&text);
    return all;
}

KnownNames readKnownNames(const archive::Archive& archive,
                          const std::vector<std::string>& listfiles,
                          std::vector<std::string>& problems) {
    KnownNames known;
    std::string error;
    known.hasOwn = archive::findFileSlot(archive, archive::LISTFILE_NAME, 0) >= 0;
    if (!archive::readArchiveListfileBytes(archive, known.own, error)) {
        problems.push_back(std::string("the archive's ") + archive::LISTFILE_NAME +
                           " cannot be read: " + error);
        known.hasOwn = false;
        known.own.clear();
    }
    for (const std::string& path : listfiles) {
        archive::Bytes content;
        if (!archive::readListfileText(path.c_str(), content, error)) {
            problems.push_back(error);
            continue;
        }
        known.given.push_back(std::move(content));
    }
    return known;
}

std::vector<std::string> namesOfSlots(const archive::Archive& archive, const KnownNames& known) {
    // The listfile is always known by its own name, whether or not it lists itself.
    static const std::string kOwnName = archive::LISTFILE_NAME;
    static const archive::Bytes kOwn(kOwnName.begin(), kOwnName.end());
    std::vector<const archive::Bytes*> texts{&kOwn};
    for (const archive::Bytes* text : known.texts()) texts.push_back(text);
    return archive::slotNamesOfTexts(archive, texts);
}

std::vector<std::string> namesOfSlots(const archive::Archive& archive,
                                      const std::vector<std::string>& listfiles,
                                      std::vector<std::string>& problems) {
    return namesOfSlots(archive, readKnownNames(archive, listfiles, problems));
}

bool typedArchiveName(const char* typed, std::string& name, std::string& problem) {
    if (platform::archiveNameOf(typed, name)) return true;
    problem = std::string(typed) + ": a name the archive's code page cannot spell";
    return false;
}

std::string printableName(const std::string& name) {
    std::string text;
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            text += c;
            continue;
        }
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        text += escape;
    }
    return text;
}

}  // namespace quentar::archive
