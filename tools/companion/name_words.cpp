/*
 * Brings typed words into the archive's spelling, builds the scope in which they are looked up,
 * and words the message for a pattern that finds nothing. The code page is the run's shared one
 * from the options, so the command line has to be parsed before any of this is called.
 */
#include "companion/name_words.h"

#include <algorithm>

#include "companion/options.h"
#include "quentar/archive.h"
#include "quentar/text.h"

namespace quentar::companion {

bool typedNames(const std::vector<const char*>& typed, std::vector<std::string>& words,
                std::string& problem) {
    words.clear();
    for (const char* text : typed) {
        Result<std::string> name = archiveNameOf(text, namesCodePage());
        if (!name) {
            problem = name.status().message();
            // The words before the refused one stay in `words`; on false the caller should not use
            // them.
            return false;
        }
        words.push_back(std::move(*name));
    }
    return true;
}

bool anyPattern(const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [](const std::string& word) { return isNamePattern(word); });
}

NameScope filesInLocale(std::uint32_t locale) {
    NameScope scope;
    scope.codePage = namesCodePage();
    // `locale` counts only because everyLocale is off; both are set together.
    scope.everyLocale = false;
    scope.locale = locale;
    scope.patternsReachListfile = false;
    return scope;
}

std::string noMatchText(const std::string& pattern, const std::string& where,
                        std::uint32_t locale) {
    std::string text = shownName(pattern) + " matches no name in " + where;
    if (locale != 0) text += " in locale " + hex(locale);
    return text;
}

}  // namespace quentar::companion
