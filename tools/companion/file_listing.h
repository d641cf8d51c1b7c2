// The listing for people that `list` prints: every named file with its size, stored size,
// ratio and storage mode in words, sorted by name, the totals, then the entries that no listfile
// names and the blocks that no entry reaches. The JSON document carries the same files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quentar/archive.h"

namespace quentar::companion {

struct FileTotals {
    std::uint64_t files = 0;
    std::uint64_t size = 0;        // of the files whose block is known
    std::uint64_t storedSize = 0;  // the same
};

// The totals of the files listed, the archive's own (listfile) left out: it is shown, but it is
// the archive's bookkeeping, not one of its files.
FileTotals totalsOf(const std::vector<Entry>& files);

// The stored size over the size, to three decimals; empty for a size of 0.
std::string ratioText(std::uint64_t storedSize, std::uint64_t size);

// Each compressed entry's storage in words with the kinds of its sectors ("compressed (zlib)"),
// read from a word of each of its compressed sectors; an entry whose sectors cannot be read so
// keeps the words of its flags.
void nameSectorKinds(const Archive& archive, std::vector<Entry>& entries);

// The listing of `files` (named entries, in order) on standard output; the unnamed entries and
// the unreached blocks only when `wholeArchive` (no names or patterns chose the files).
void printFileListing(const Archive& archive, const std::vector<Entry>& files, bool wholeArchive);

}  // namespace quentar::companion
