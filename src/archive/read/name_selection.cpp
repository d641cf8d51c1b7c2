/*
 * Turns typed words into the hash table entries they reach. nameWordsOf converts the words and
 * marks the patterns, entriesOfWords finds the sorted entries of each word, and namesToActOn
 * reduces those to names in one locale. Plain names go through the archive's hashes and need no
 * listfile, while patterns match only slots whose names are supplied, so slot names must be
 * gathered before a pattern is resolved. The entries stay parallel to the words, which shows which
 * word reached nothing.
 */
#include "archive/read/name_selection.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "archive/format/attributes.h"
#include "archive/format/hash_table.h"
#include "archive/format/name_pattern.h"
#include "archive/format/text_format.h"
#include "archive/read/known_names.h"
#include "archive/read/listfile.h"
#include "platform/path_text.h"

namespace quentar::archive {

std::vector<std::string> spellingsOf(const std::string& typed) {
    std::vector<std::string> spellings{archive::withArchiveSeparators(typed)};
    // "a/b" gives "a\b" and then "a/b"; "a\b" gives itself alone, so that no spelling is looked up
    // twice.
    if (spellings[0] != typed) spellings.push_back(typed);
    return spellings;
}

namespace {

bool inScope(const archive::HashEntry& entry, const EntryScope& scope) {
    return archive::isUsedSlot(entry) && (scope.everyLocale || entry.locale == scope.locale);
}

// The entries of a plain name in one locale: the lookup a command makes with the name.
std::vector<NamedEntry> entriesOfNameInLocale(const archive::Archive& archive,
                                              const std::string& typed, std::uint32_t locale) {
    for (const std::string& spelling : spellingsOf(typed)) {
        const std::int64_t slot = archive::findFileSlot(archive, spelling.c_str(), locale);
        // The first spelling found ends the search, so the result holds one entry at most; a
        // negative slot means that this spelling is not there.
        if (slot >= 0) return {NamedEntry{static_cast<std::uint32_t>(slot), spelling}};
    }
    return {};
}

// The used slots of every spelling of the plain names among `words`, by stored name: every
// locale at once, from one pass over the table.
std::map<std::string, std::vector<std::uint32_t>> slotsOfPlainNames(
    const archive::Archive& archive, const std::vector<NameWord>& words) {
    std::vector<std::string> spellings;
    for (const NameWord& word : words) {
        if (word.pattern) continue;
        for (std::string& spelling : spellingsOf(word.text))
            spellings.push_back(std::move(spelling));
    }
    std::map<std::string, std::vector<std::uint32_t>> slots;
    if (spellings.empty()) return slots;
    const std::vector<std::string> reached = archive::slotNames(archive, spellings);
    for (std::uint32_t slot = 0; slot < reached.size(); ++slot) {
        // The key is the stored form, so a lookup in the map has to go through storedName too. The
        // slots of a name are added in rising order.
        if (!reached[slot].empty())
            slots[archive::storedName(reached[slot].c_str())].push_back(slot);
    }
    return slots;
}

void sortByName(const archive::Archive& archive, std::vector<NamedEntry>& entries) {
    // The compared form is made once for each entry instead of in every comparison; the index
    // beside it leads back to the entry.
    std::vector<std::pair<std::string, std::size_t>> keys;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        keys.emplace_back(archive::comparedName(entries[i].name), i);
    }
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        // Locale and then slot number settle equal names, so the order is fixed although std::sort
        // is not stable. One name in slot 9 (locale 0) and slot 4 (locale 0x409) comes out as 9,
        // 4.
        if (a.first != b.first) return a.first < b.first;
        const NamedEntry& x = entries[a.second];
        const NamedEntry& y = entries[b.second];
        const std::uint32_t xLocale = archive.hashTable[x.slot].locale;
        const std::uint32_t yLocale = archive.hashTable[y.slot].locale;
        return xLocale != yLocale ? xLocale < yLocale : x.slot < y.slot;
    });
    std::vector<NamedEntry> sorted;
    // Entries are moved only once sorting is over, because the comparison reads them through the
    // indexes.
    for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
    entries = std::move(sorted);
}

}  // namespace

bool nameWordsOf(const std::vector<const char*>& typed, std::vector<NameWord>& words,
                 std::string& problem) {
    words.clear();
    for (const char* text : typed) {
        NameWord word;
        // On failure `words` still holds the words converted before this one, so it is no complete
        // result.
        if (!typedArchiveName(text, word.text, problem)) return false;
        // Judged on the converted text, since that is what gets compiled as the pattern later.
        word.pattern = archive::isNamePattern(word.text);
        words.push_back(std::move(word));
    }
    return true;
}

bool anyPattern(const std::vector<NameWord>& words) {
    return std::any_of(words.begin(), words.end(), [](const NameWord& w) { return w.pattern; });
}

std::vector<std::vector<NamedEntry>> entriesOfWords(const archive::Archive& archive,
                                                    const std::vector<NameWord>& words,
                                                    const std::vector<std::string>& slotNames,
                                                    const EntryScope& scope) {
    std::vector<std::vector<NamedEntry>> reached(words.size());
    // Null for a slot without a known name, also where `slotNames` is empty or shorter than the
    // hash table.
    const auto known = [&](std::uint32_t slot) -> const std::string* {
        return slot < slotNames.size() && !slotNames[slot].empty() ? &slotNames[slot] : nullptr;
    };
    std::map<std::string, std::vector<std::uint32_t>> plainSlots;
    // One lookup serves all plain words. With a single locale the map stays empty, and each plain
    // word is looked up by itself below.
    if (scope.everyLocale) plainSlots = slotsOfPlainNames(archive, words);
    const std::string listfile = archive::storedName(archive::LISTFILE_NAME);
    const std::string attributes = archive::storedName(archive::ATTRIBUTES_NAME);
    for (std::size_t w = 0; w < words.size(); ++w) {
        const NameWord& word = words[w];
        std::vector<NamedEntry>& entries = reached[w];
        if (!word.pattern && !scope.everyLocale) {
            entries = entriesOfNameInLocale(archive, word.text, scope.locale);
        } else if (!word.pattern) {
            for (const std::string& spelling : spellingsOf(word.text)) {
                const auto found = plainSlots.find(archive::storedName(spelling.c_str()));
                if (found == plainSlots.end()) continue;
                for (const std::uint32_t slot : found->second) {
                    const std::string* name = known(slot);
                    // The listfile's spelling is preferred to the typed one; a slot that no
                    // listfile names still counts, under the spelling that found it.
                    entries.push_back(NamedEntry{slot, name != nullptr ? *name : spelling});
                }
                // The first spelling with any slot wins for all locales together: with a\b in one
                // locale and a/b in another, only the entries of a\b are taken.
                break;
            }
        } else {
            unsigned char lengths[256];
            platform::characterLengths(scope.codePage, lengths);
            const archive::NamePattern pattern = archive::compileNamePattern(word.text, lengths);
            for (std::uint32_t slot = 0; slot < archive.hashTable.size(); ++slot) {
                const std::string* name = known(slot);
                if (name == nullptr || !inScope(archive.hashTable[slot], scope)) continue;
                // The archive's own files, as the listfile is.
                if (!scope.patternsReachListfile &&
                    (archive::storedName(name->c_str()) == listfile ||
                     archive::storedName(name->c_str()) == attributes)) {
                    continue;
                }
                if (archive::matchesNamePattern(pattern, *name)) {
                    entries.push_back(NamedEntry{slot, *name});
                }
            }
        }
        sortByName(archive, entries);
    }
    return reached;
}

bool namesToActOn(const archive::Archive& archive, const std::vector<NameWord>& words,
                  const std::vector<std::string>& listfiles, std::uint32_t locale,
                  std::vector<NameToActOn>& names, std::vector<std::string>& problems) {
    names.clear();
    std::vector<std::string> slotNames;
    if (anyPattern(words)) {
        slotNames = namesOfSlots(archive, listfiles, problems);
        // With a listfile missing, a pattern could pass over names it should match, so nothing is
        // resolved and `names` stays empty. `problems` has to come in empty, as a line already
        // there ends the call here too.
        if (!problems.empty()) return false;
    }
    // The code page keeps its default of 0, the same that nameWordsOf converts the words with.
    EntryScope scope;
    scope.everyLocale = false;
    scope.locale = locale;
    scope.patternsReachListfile = false;
    const std::vector<std::vector<NamedEntry>> reached =
        entriesOfWords(archive, words, slotNames, scope);
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (!words[w].pattern) {
            // One locale gives a plain name one entry at most, so the front is the whole result.
            // Typed "a/b" becomes "a\b" where that spelling is found, and stays "a/b" where
            // neither is.
            names.push_back(NameToActOn{
                reached[w].empty() ? words[w].text : reached[w].front().name, false, false});
            continue;
        }
        if (reached[w].empty()) {
            names.push_back(NameToActOn{words[w].text, true, false});
            continue;
        }
        // The set is made anew for each word, so repeats are dropped within one pattern only: the
        // words *.txt and a* both give a.txt, which then stands in `names` twice.
        std::set<std::string> seen;
        for (const NamedEntry& entry : reached[w]) {
            if (seen.insert(archive::storedName(entry.name.c_str())).second) {
                names.push_back(NameToActOn{entry.name, false, true});
            }
        }
    }
    return true;
}

std::string noMatchText(const std::string& pattern, const std::string& where,
                        std::uint32_t locale) {
    // The pattern is shown through printableName, so a control character in it appears as \xNN in
    // the message.
    std::string text = printableName(pattern) + " matches no name in " + where;
    if (locale != 0) text += " in locale " + archive::hex(locale);
    return text;
}

}  // namespace quentar::archive
