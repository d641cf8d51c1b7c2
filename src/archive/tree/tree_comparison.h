// verify --against DIR: the files of an archive against the tree they were made from. Every file
// of the tree's plan (what sync, with the same selection, would take from DIR) is looked for in
// the archive by its stored name and compared byte for byte with the file there, and, where
// asked, its block's flags with those its mode gives it; every named file of the archive that no
// file of the tree met (and every entry no listfile names) is one the tree lacks. The files of
// the archive are the entries extract --all would write in the locale (tree_entries.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/read/archive_reader.h"
#include "archive/read/block_reading.h"
#include "archive/tree/tree_plan.h"
#include "quentar/verify.h"

namespace quentar::archive {

// The comparison's outcome is the public report's (quentar/verify.h): its lines in the order of
// the tree's names, then of the archive's, NAME as add stores it or as the listfile spells it.
using TreeComparison = TreeDifferences;

// The bytes compareWithTree decodes or reads, for a bar.
std::uint64_t bytesToCompare(const archive::Archive& archive, const std::vector<std::string>& names,
                             std::uint32_t locale);

// Compares the archive (its slots' names in `names`, by slot) with the files of `tree` in
// `locale`, their storage too where `compareModes`: a file whose bytes are the same but whose
// block is not stored as its mode stores it is "other mode: NAME (stored ..., the selection
// gives ...)"; names shown in `codePage`. Decodes on `reading`'s threads, telling `progress` how
// far it has come.
TreeComparison compareWithTree(const archive::Archive& archive,
                               const std::vector<std::string>& names, const AddPlan& tree,
                               std::uint32_t locale, bool compareModes, unsigned codePage,
                               archive::ReadingThreads* reading,
                               const archive::ReadProgress* progress);

}  // namespace quentar::archive
