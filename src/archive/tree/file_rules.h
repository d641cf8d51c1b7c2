// The mode each file is stored in and the files left out, for add and sync: one mode for every
// file, rules (PATTERN, MODE) giving their mode to the files whose stored name the pattern
// matches, the first rule that matches winning, and excludes leaving out the files they match,
// and the folders and links whose own name they match or every name below which they match. Patterns are archive/format/name_pattern.h's: over the stored
// name, case ignored, `/` and `\` alike, `*` any run of bytes and `?` one byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/name_pattern.h"
#include "quentar/tree.h"

namespace quentar::archive {

struct ModeRule {
    archive::NamePattern pattern;
    std::uint32_t mode = 0;  // the mode word's lowest byte
};

struct FileRules {
    std::uint32_t mode = 0;  // of every file no rule matches; the mode word's lowest byte
    std::vector<ModeRule> rules;
    std::vector<archive::NamePattern> excludes;
};

// The rules of a selection, their patterns compiled; only a mode's lowest byte counts.
FileRules fileRulesOf(const Selection& selection);

// The mode of the file stored as `name`.
std::uint32_t modeFor(const FileRules& rules, const std::string& name);

// Whether an --exclude pattern leaves out what would be stored as `name`: a file, or all that a
// folder or a link of that name would give.
bool isExcluded(const FileRules& rules, const std::string& name);

// Whether an --exclude pattern leaves out every name below the folder stored as `folder`.
bool isExcludedBelow(const FileRules& rules, const std::string& folder);

}  // namespace quentar::archive
