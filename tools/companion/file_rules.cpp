/*
 * Compiles the --mode, --rule and --exclude options into patterns once, then answers for one name
 * at a time which mode it gets and whether it is left out. fileRulesOf has to succeed first, as
 * the other functions only read the FileRules it fills.
 */
#include "companion/file_rules.h"

namespace quentar::companion {

bool fileRulesOf(const ParsedWords& words, FileRules& rules, std::string& problem) {
    rules = FileRules{};
    if (!hexOption(words, "--mode", 0, rules.mode, problem)) return false;
    // Only the low byte is kept, here and for each rule: 123 becomes 23.
    rules.mode &= 0xFF;
    for (const char* text : allValues(words, "--rule")) {
        // The mode is a hexadecimal word, which holds no `=`: the last one ends the pattern.
        const std::string rule = text;
        const std::size_t equals = rule.rfind('=');
        std::uint32_t mode = 0;
        // "a=b=23" gives the pattern "a=b" and the mode 23; a missing `=` or an empty pattern is
        // refused.
        if (equals == std::string::npos || equals == 0 ||
            !parseHexWord(rule.c_str() + equals + 1, mode)) {
            problem = "--rule " + rule + ": PATTERN=M, M a hexadecimal mode such as 23";
            return false;
        }
        rules.rules.push_back(
            ModeRule{archive::compileNamePattern(rule.substr(0, equals)), mode & 0xFF});
    }
    for (const char* pattern : allValues(words, "--exclude")) {
        rules.excludes.push_back(archive::compileNamePattern(pattern));
    }
    return true;
}

std::uint32_t modeFor(const FileRules& rules, const std::string& name) {
    // The first rule that matches wins, so a narrow pattern has to be given before a broad one.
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
    // Unlike isExcluded, this asks about all the names under the folder, not the folder's own: one
    // pattern has to cover them all by itself.
    for (const archive::NamePattern& pattern : rules.excludes) {
        if (archive::matchesEveryNameBelow(pattern, folder)) return true;
    }
    return false;
}

}  // namespace quentar::companion
