// Checking an archive as a whole: its header, the layout of its end that the tool requires,
// both tables, every block's bounds and, for compressed blocks, the sector offset table and
// optionally that every sector decodes. Each problem is one line of text.
#pragma once

#include <cstdint>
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
};

// The bytes verifyArchive decodes: those of the compressed blocks it reads, each once.
std::uint64_t bytesToDecode(const Archive& archive);

// Every problem found; empty when the archive holds. `notes`, when given, takes what is sound but
// worth saying: a block table that leaves no room for an addition.
std::vector<std::string> verifyArchive(const Archive& archive, const VerifyOptions& options = {},
                                       std::vector<std::string>* notes = nullptr);

}  // namespace quentar::archive
