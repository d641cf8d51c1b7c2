/*
 * Gathers listfile texts, matches their names to an archive's hash slots, and converts names
 * between their typed, archive and printable spellings. readKnownNames loads the texts into a
 * KnownNames, and the slot naming functions then hand pointers to those texts to a single pass
 * over the names. An unreadable listfile becomes a line of the problem list and loading goes on,
 * which leaves the caller to decide whether partial names will do. The two functions that turn a
 * name into text share one routine and differ only in whether control characters are escaped.
 */
#include "archive/read/known_names.h"

#include <algorithm>
#include <cstdio>

#include "archive/format/attributes.h"
#include "archive/read/listfile.h"
#include "platform/path_text.h"

namespace quentar::archive {

// The pointers lead into this object, so they hold only while it lives and `given` is not changed.
// Without an entry of the archive's own, the first given text moves from position 1 to 0.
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
        // texts() goes by `hasOwn` alone, so it is reset with the bytes: whatever a failed read
        // left behind must not count as names.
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

namespace {

std::vector<std::string> slotNamesOfKnown(const archive::Archive& archive, const KnownNames& known,
                                          std::vector<std::string>* ownNames) {
    // The listfile and (attributes) are always known by their own names, whether or not the
    // listfile lists them.
    static const std::string kOwnName =
        std::string(archive::LISTFILE_NAME) + "\n" + archive::ATTRIBUTES_NAME;
    // The two names are laid out as a listfile text, one to a line, so that they take the same
    // path as names read from a listfile.
    static const archive::Bytes kOwn(kOwnName.begin(), kOwnName.end());
    std::vector<const archive::Bytes*> texts{&kOwn};
    for (const archive::Bytes* text : known.texts()) texts.push_back(text);
    // texts() puts the archive's own first, behind the names above; without one, no text is.
    return archive::slotNamesOfTexts(archive, texts, known.hasOwn ? 1 : texts.size(), ownNames);
}

}  // namespace

std::vector<std::string> namesOfSlots(const archive::Archive& archive, const KnownNames& known) {
    return slotNamesOfKnown(archive, known, nullptr);
}

std::vector<std::string> namesOfSlotsWithOwn(const archive::Archive& archive,
                                             const KnownNames& known,
                                             std::vector<std::string>& ownNames) {
    return slotNamesOfKnown(archive, known, &ownNames);
}

std::vector<std::string> namesOfSlots(const archive::Archive& archive,
                                      const std::vector<std::string>& listfiles,
                                      std::vector<std::string>& problems) {
    return namesOfSlots(archive, readKnownNames(archive, listfiles, problems));
}

bool typedArchiveName(const char* typed, std::string& name, std::string& problem,
                      unsigned codePage) {
    if (platform::archiveNameOf(typed, name, codePage)) return true;
    problem = std::string(typed) + ": a name the archive's code page cannot spell";
    return false;
}

namespace {

bool isControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

void appendEscaped(std::string& text, unsigned char byte) {
    // Room for four characters and the terminating null: byte 0x07 becomes \x07.
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    text += escape;
}

// The name's text, character by character where it is not text as a whole: a byte that begins
// no character the code page reads stands for itself, escaped.
std::string nameText(const std::string& name, unsigned codePage, bool escapeControls) {
    const bool anyControl = escapeControls && std::any_of(name.begin(), name.end(), [](char c) {
                                return isControl(static_cast<unsigned char>(c));
                            });
    std::string whole;
    // A name with a control character to escape skips the conversion as a whole, which could let
    // that character through as it is.
    if (!anyControl && platform::pathTextOf(name, whole, codePage)) return whole;
    unsigned char lengths[256];
    platform::characterLengths(codePage, lengths);
    std::string text;
    for (std::size_t at = 0; at < name.size();) {
        // Unsigned, since a byte from 0x80 up would be a negative index into `lengths` where char
        // is signed.
        const auto first = static_cast<unsigned char>(name[at]);
        if (escapeControls && isControl(first)) {
            appendEscaped(text, first);
            ++at;
            continue;
        }
        // The first byte gives the length, cut to what is left: a two-byte character broken off at
        // the name's end is tried as one byte.
        const std::size_t length = std::min<std::size_t>(lengths[first], name.size() - at);
        std::string character;
        if (platform::pathTextOf(name.substr(at, length), character, codePage)) {
            text += character;
            at += length;
            continue;
        }
        // Only the first byte is given up; the one behind it is tried as the start of a character
        // again.
        appendEscaped(text, first);
        ++at;
    }
    return text;
}

}  // namespace

std::string printableName(const std::string& name, unsigned codePage) {
    return nameText(name, codePage, true);
}

std::string textOfName(const std::string& name, unsigned codePage) {
    return nameText(name, codePage, false);
}

}  // namespace quentar::archive
