// What a public TreePlan holds: the tree part's plan of an addition, whose records point into
// each other and so stay where they were made, with the rules and the path they point at.
#pragma once

#include <string>
#include <vector>

#include "archive/tree/file_rules.h"
#include "archive/tree/tree_plan.h"
#include "quentar/tree.h"

namespace quentar {

struct TreePlanState {
    archive::FileRules rules;
    std::string archivePath;
    archive::AddPlan plan;
    std::vector<PlannedFile> files;
};

}  // namespace quentar
