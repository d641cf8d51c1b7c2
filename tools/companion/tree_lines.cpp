/*
 * Turns what a TreePlan left out into text: a line on standard error for each path passed over,
 * and a count handed back as a string for the caller to print.
 */
#include "companion/tree_lines.h"

#include <algorithm>

#include "companion/options.h"

namespace quentar::companion {

void reportPassedOver(const TreePlan& plan) {
    for (const std::string& path : plan.passedOver()) {
        failWith(path + ": the archive itself: skipped");
    }
}

std::string excludedCount(const TreePlan& plan) {
    const std::vector<std::string>& excluded = plan.excluded();
    // Past this return at least one of the two counts is above zero, so the text never starts with
    // a bare " excluded".
    if (excluded.empty()) return {};
    // A folder left out whole is named with a closing backslash.
    const auto folders = static_cast<std::size_t>(
        std::count_if(excluded.begin(), excluded.end(),
                      [](const std::string& name) { return name.back() == '\\'; }));
    // Every name counts once, as folder or file: `a.txt`, `b.txt` and `old\` give 3 - 1 = 2 files
    // and 1 folder.
    const std::size_t files = excluded.size() - folders;
    std::string text;
    if (files > 0) text = std::to_string(files) + (files == 1 ? " file" : " files");
    if (files > 0 && folders > 0) text += " and ";
    if (folders > 0) text += std::to_string(folders) + (folders == 1 ? " folder" : " folders");
    return text + " excluded";
}

std::string passedOverCount(const TreePlan& plan) {
    return excludedCount(plan);
}

}  // namespace quentar::companion
