// The names of an archive's slots: from the archive's own (listfile) and from listfiles a
// caller gives, checked by both hashes.
#pragma once

#include <string>
#include <vector>

#include "archive/read/archive_reader.h"

namespace quentar::archive {

// The listfile texts a command takes names from: the archive's own (listfile) and each listfile
// given on the command line, held whole (a listfile's names are read where they lie in them).
struct KnownNames {
    bool hasOwn = false;  // the archive has a (listfile) entry, read into `own`
    archive::Bytes own;
    std::vector<archive::Bytes> given;
    // Every text, the archive's own first.
    std::vector<const archive::Bytes*> texts() const;
};

// Reads the archive's listfile and `listfiles`. Every one that cannot be read is a line of
// `problems`; the others still count.
KnownNames readKnownNames(const archive::Archive& archive,
                          const std::vector<std::string>& listfiles,
                          std::vector<std::string>& problems);

// The name of every hash slot, empty where no listfile names it; the listfile's own slot is
// always named.
std::vector<std::string> namesOfSlots(const archive::Archive& archive, const KnownNames& known);

// The same, with `ownNames` what the archive's own listfile alone names of each slot (all empty
// where it has none), from the same pass over the names.
std::vector<std::string> namesOfSlotsWithOwn(const archive::Archive& archive,
                                             const KnownNames& known,
                                             std::vector<std::string>& ownNames);

// The same from the listfiles read here, each that cannot be read a line of `problems`.
std::vector<std::string> namesOfSlots(const archive::Archive& archive,
                                      const std::vector<std::string>& listfiles,
                                      std::vector<std::string>& problems);

// A name typed (or passed by a program) as the archive spells it in `codePage` (which the
// platform may have to turn the text into); false, with `problem` naming it, when it cannot be
// spelled.
bool typedArchiveName(const char* typed, std::string& name, std::string& problem,
                      unsigned codePage = 0);

// A name as it is printed: its text (the path texts' form, UTF-8 on Linux) in `codePage`, every
// byte that is no text there and every control character as \xNN, so that a name cannot move
// the terminal and every name shows.
std::string printableName(const std::string& name, unsigned codePage = 0);

// A name's text in `codePage`, every byte that is no text there as \xNN: the spelling of a
// file extract writes for it. Control characters are kept, for the caller to judge.
std::string textOfName(const std::string& name, unsigned codePage);

}  // namespace quentar::archive
