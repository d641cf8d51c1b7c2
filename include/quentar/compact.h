// Compacting: the archive written anew beside the old one with only what lookups reach (the
// blocks in their old order, the hash table built anew), made durable and put in the old one's
// place in one step; its listfile, where it is not exact, written anew in the same rewrite. The
// old archive is held exclusively throughout; a failure or a stop leaves it as it was, and a
// crash leaves the old or the new archive. A symbolic link is followed: the archive it leads to
// is compacted beside it. An archive with more than one name (hard links) is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quentar/status.h"

namespace quentar {

struct CompactOptions {
    std::uint32_t entries = 0;           // hash entries of the new table; 0 keeps the size
    std::vector<std::string> listfiles;  // more names, as OpenOptions::listfiles
    // Told a line of what is done besides, as it is done: a temporary file a compaction that
    // crashed left beside the archive, removed.
    std::function<void(const std::string& line)> told;
};

struct CompactReport {
    std::uint64_t oldFileLength = 0;
    std::uint64_t newFileLength = 0;
    std::uint64_t blocksKept = 0;
    std::uint64_t slotsKept = 0;
    std::uint32_t hashEntries = 0;    // of the new table
    std::uint32_t keysRecovered = 0;  // adjusted keys found from offset tables, without a name
    enum class Listfile { Kept, MadeExact, Dropped } listfile = Listfile::Kept;
    std::uint32_t slotsPinned = 0;  // entries without a known name that kept their slots
    std::uint32_t deletedLeft = 0;  // deleted slots left to keep them reachable
};

Result<CompactReport> compact(const std::string& archivePath, const CompactOptions& options = {});

}  // namespace quentar
