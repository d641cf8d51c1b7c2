// The names and patterns a caller is given, turned into the entries it acts on; listing,
// extracting and removing take their words through here. A word holding `*` or `?` is a pattern
// (archive/format/name_pattern.h) over the names the listfiles give; any other word is a plain
// name, found by its hashes whether or not a listfile names it, a `/` in it read as `\` (the
// archive's folder separator) unless only the spelling with `/` is there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/read/archive_reader.h"

namespace quentar::archive {

struct NameWord {
    std::string text;  // in the archive's spelling (typedArchiveName)
    bool pattern = false;
};

// The words typed, in the archive's spelling; false, with `problem` naming it, for the first
// that the archive's code page cannot spell.
bool nameWordsOf(const std::vector<const char*>& typed, std::vector<NameWord>& words,
                 std::string& problem);

bool anyPattern(const std::vector<NameWord>& words);

// The spellings a plain name is looked up by, in turn: with the archive's separator, then, when
// that differs, as typed.
std::vector<std::string> spellingsOf(const std::string& typed);

// The entries a word may reach.
struct EntryScope {
    unsigned codePage = 0;  // of the names: a pattern's `?` takes one of its characters
    bool everyLocale = true;
    std::uint32_t locale = 0;  // the only one, unless everyLocale
    // False for the commands that pass over the archive's own (listfile) with a pattern: it is
    // the archive's bookkeeping, not one of its files. A plain name still reaches it.
    bool patternsReachListfile = true;
};

struct NamedEntry {
    std::uint32_t slot;
    std::string name;  // as the listfile spells it, or as the plain name found it
};

// For each word, the entries it reaches in `scope`: for a plain name the entries of that name;
// for a pattern every entry whose name in `slotNames` (by slot, empty where none is known)
// matches. Each word's entries in the order of their names as names compare, then of their
// locales. `slotNames` may be empty when no word is a pattern.
std::vector<std::vector<NamedEntry>> entriesOfWords(const archive::Archive& archive,
                                                    const std::vector<NameWord>& words,
                                                    const std::vector<std::string>& slotNames,
                                                    const EntryScope& scope);

// A name a command acts on, or the pattern of a word that reached nothing.
struct NameToActOn {
    std::string name;
    bool unmatchedPattern = false;
    bool listed = false;  // `name` is a listfile's spelling (a pattern matched it)
};

// The names that extract and remove act on, in the order of the words: a plain name as found
// (as typed, when it is not there, for the command to report), and each name a pattern
// matches in `locale`, once, sorted; a pattern that matches nothing is an item of its own.
// Patterns pass over the archive's own (listfile). The listfiles (the archive's own and
// `listfiles`) are read only when a word is a pattern; false when one of them cannot be read,
// each such one a line of `problems`.
bool namesToActOn(const archive::Archive& archive, const std::vector<NameWord>& words,
                  const std::vector<std::string>& listfiles, std::uint32_t locale,
                  std::vector<NameToActOn>& names, std::vector<std::string>& problems);

// "PATTERN matches no name in WHERE" (and "in locale L" for another locale than 0).
std::string noMatchText(const std::string& pattern, const std::string& where, std::uint32_t locale);

}  // namespace quentar::archive
