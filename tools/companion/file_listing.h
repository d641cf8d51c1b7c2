// The listing for people that `list` prints: every named file with its size, stored size,
// ratio and storage mode in words, sorted by name, the totals, then the entries that no listfile
// names and the blocks that no entry reaches. The JSON document carries the same files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/read/archive_reader.h"

namespace quentar::companion {

struct ListedFile {
    std::uint32_t slot;
    const std::string* name;
    std::uint32_t locale;
    std::uint32_t block;
    bool blockKnown;  // the block table holds the entry's block
    std::uint32_t size;
    std::uint32_t storedSize;
    std::string mode;  // in words
};

// The used slots that `names` names (and `selected` selects, when it is not null), sorted by
// name as names compare, then by locale.
std::vector<ListedFile> listedFiles(const archive::Archive& archive,
                                    const std::vector<std::string>& names,
                                    const std::vector<bool>* selected);

struct FileTotals {
    std::uint64_t files = 0;
    std::uint64_t size = 0;        // of the files whose block is known
    std::uint64_t storedSize = 0;  // the same
};

// The totals of the files listed, the archive's own (listfile) left out: it is shown, but it is
// the archive's bookkeeping, not one of its files.
FileTotals totalsOf(const std::vector<ListedFile>& files);

// The stored size over the size, to three decimals; empty for a size of 0.
std::string ratioText(std::uint64_t storedSize, std::uint64_t size);


// The listing on standard output; the unnamed entries and the unreached blocks only when
// `wholeArchive` (no names or patterns chose the files).
void printFileListing(const archive::Archive& archive, const std::vector<std::string>& names,
                      const std::vector<ListedFile>& files, bool wholeArchive);

}  // namespace quentar::companion
