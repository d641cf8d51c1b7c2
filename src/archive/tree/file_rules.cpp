#include "archive/tree/file_rules.h"

namespace quentar::archive {

FileRules fileRulesOf(const Selection& selection) {
    FileRules rules;
    rules.mode = selection.mode & 0xFF;
    for (const auto& [pattern, mode] : selection.rules) {
        rules.rules.push_back(ModeRule{compileNamePattern(pattern), mode & 0xFF});
    }
    for (const std::string& pattern : selection.excludes) {
        rules.excludes.push_back(compileNamePattern(pattern));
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
        if (archive::matchesEveryNameBelow(pattern, folder)) return true;
    }
    return false;
}

}  // namespace quentar::archive
