// verify --against DIR: the files of an archive against the tree they were made from. Every file
// below DIR that `add --root DIR DIR` would take is looked for in the archive by its stored name,
// as add would store it, and compared byte for byte with the file there; every named file of
// the archive that no file of the tree met (and every entry no listfile names) is one the tree
// lacks. The files of the archive are the entries extract --all would write (tree_entries.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/read/archive_reader.h"
#include "archive/read/block_reading.h"
#include "quentar/verify.h"

namespace quentar::archive {

// The comparison's outcome is the public report's (quentar/verify.h): its lines in the order of
// the tree's names, then of the archive's, NAME as add stores it or as the listfile spells it.
using TreeComparison = TreeDifferences;

// The bytes compareWithTree decodes or reads, for a bar.
std::uint64_t bytesToCompare(const archive::Archive& archive,
                             const std::vector<std::string>& names);

// Compares the archive (its slots' names in `names`, by slot) with the tree below `folder`,
// decoding on `reading`'s threads and telling `progress` how far it has come.
TreeComparison compareWithTree(const archive::Archive& archive,
                               const std::vector<std::string>& names, const std::string& folder,
                               archive::ReadingThreads* reading,
                               const archive::ReadProgress* progress);

}  // namespace quentar::archive
