// The lines add and sync print of what a tree's walk passed over.
#pragma once

#include <string>

#include "quentar/tree.h"

namespace quentar::companion {

// "PATH: the archive itself: skipped" for each place the walk met the archive, on standard
// error.
void reportPassedOver(const TreePlan& plan);

// "2 files excluded", "1 folder excluded", "2 files and 1 folder excluded": how the closing
// lines of add and sync count what an --exclude left out; empty when it left out nothing.
std::string excludedCount(const TreePlan& plan);

// add's closing line: the excluded count; empty when nothing was left out.
std::string passedOverCount(const TreePlan& plan);

}  // namespace quentar::companion
