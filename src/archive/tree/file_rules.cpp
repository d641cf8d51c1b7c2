/*
 * Compiles a selection's patterns once, so that name after name can be tested without reading a
 * pattern's text again. The build step measures characters for the selection's code page and
 * appends the version control names to the ordinary excludes. The lookups then scan one list from
 * the front and stop at the first match.
 */
#include "archive/tree/file_rules.h"

#include "platform/path_text.h"

namespace quentar::archive {

namespace {

// What version control keeps in a tree, as tar --exclude-vcs leaves it out: its folders and its
// files, wherever they lie.
constexpr const char* kVersionControl[] = {
    ".git", ".svn", ".hg", ".bzr", "CVS", "_darcs", ".gitignore", ".gitattributes", ".gitmodules"};

// The pattern's text in the code page (checkSelection saw that it can be spelled).
NamePattern compiledIn(const std::string& pattern, unsigned codePage,
                       const unsigned char* lengths) {
    std::string spelled;
    // A pattern that cannot be spelled is compiled from its own bytes, so no rule drops out of the
    // list.
    if (!platform::archiveNameOf(pattern, spelled, codePage)) spelled = pattern;
    return compileNamePattern(spelled, lengths);
}

}  // namespace

FileRules fileRulesOf(const Selection& selection) {
    FileRules rules;
    rules.mode = selection.mode & 0xFF;
    unsigned char lengths[256];
    platform::characterLengths(selection.codePage, lengths);
    for (const auto& [pattern, mode] : selection.rules) {
        rules.rules.push_back(
            ModeRule{compiledIn(pattern, selection.codePage, lengths), mode & 0xFF});
    }
    for (const std::string& pattern : selection.excludes) {
        rules.excludes.push_back(compiledIn(pattern, selection.codePage, lengths));
    }
    if (selection.excludeVcs) {
        for (const char* name : kVersionControl) {
            rules.excludes.push_back(compileNamePattern(name, lengths));
            // The bare name matches at the root only; `*\.git` matches `mod\.git` as well but not
            // `my.git`, since the backslash has to be there.
            rules.excludes.push_back(compileNamePattern(std::string("*\\") + name, lengths));
        }
    }
    return rules;
}

std::uint32_t modeFor(const FileRules& rules, const std::string& name) {
    for (const ModeRule& rule : rules.rules) {
        if (archive::matchesNamePattern(rule.pattern, name)) return rule.mode;
    }
    return rules.mode;
}

bool isExcluded(const FileRules& rules, const std::string& name) {
    for (const archive::NamePattern& pattern : rules.excludes) {
        if (archive::matchesNamePattern(pattern, name)) return true;
    }
    return false;
}

bool isExcludedBelow(const FileRules& rules, const std::string& folder) {
    for (const archive::NamePattern& pattern : rules.excludes) {
        // `mod\*` does not match `mod` itself, yet it covers every name below it.
        if (archive::matchesEveryNameBelow(pattern, folder)) return true;
    }
    return false;
}

}  // namespace quentar::archive
