// Checking an archive as a whole: its header, the layout of its end that the tool requires,
// both tables, every block's bounds and, for compressed blocks, the sector offset table (under
// the keys of the names that reach it, where known) and optionally that every sector (or the
// single unit of a block stored as one) decodes. Deletion markers are never read.
// Each problem is one line of text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/read/archive_reader.h"
#include "archive/read/block_reading.h"

namespace quentar::archive {

struct VerifyOptions {
    // Also decode every sector of every compressed block: on `reading`'s threads when given
    // (the problems are the same with any number of them), told to `progress` as they are.
    bool decodeFiles = true;
    ExtractOptions extract{};
    ReadingThreads* reading = nullptr;
    const ReadProgress* progress = nullptr;
    // The name of each hash slot where it is known (by slot; empty, or none given, where not).
    // An encrypted compressed block is checked under the key each name that reaches it gives,
    // as extract reads that entry, and decoded once for each such key that differs; one that no
    // known name reaches, under the key its offset table gives. A line names an entry as
    // `shownName` spells it (null: as it is).
    const std::vector<std::string>* slotNames = nullptr;
    std::function<std::string(const std::string& name)> shownName;
};

// The bytes verifyArchive decodes: those of the compressed blocks it reads, each once (fewer
// where no name's key reads a block; more only where two keys would both read one).
std::uint64_t bytesToDecode(const Archive& archive);

// Every problem found; empty when the archive holds. `notes`, when given, takes what is sound but
// worth saying: a block table that leaves no room for an addition, sector checksums passed over.
// `unreadable`, when given, takes the blocks of a kind that cannot be read here (no damage, and
// not checked), by the name of an entry of each where one is known.
std::vector<std::string> verifyArchive(const Archive& archive, const VerifyOptions& options = {},
                                       std::vector<std::string>* notes = nullptr,
                                       std::vector<std::string>* unreadable = nullptr);

}  // namespace quentar::archive
