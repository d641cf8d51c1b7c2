// Checking an archive: every problem of its header, the layout of its end, both tables, every
// block's bounds and its sectors (each named entry read under the key its name gives), what
// compacting would reclaim; and, against the tree it was made from, every file that differs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quentar/archive.h"
#include "quentar/status.h"
#include "quentar/tree.h"

namespace quentar {

struct VerifyOptions {
    std::vector<std::string> listfiles;  // more names, as OpenOptions::listfiles
    std::string against;                 // a folder to compare with; empty for none
    // The files of `against` that sync with this selection would take (its excludes, its
    // locale, its code page), in their modes.
    Selection selection;
    // Each file's storage compared too: a block not stored as its mode gives is a difference.
    bool compareModes = false;
    std::uint32_t threads = 0;           // 0: every processor this process may use
    const ProgressFn* progress = nullptr;
    // Told the total of the bytes to decode before the work starts.
    std::function<void(std::uint64_t total)> started;
};

struct TreeDifferences {
    // One a line: "missing: NAME" (below the folder, not in the archive, or only a deletion
    // marker there), "different: NAME", "other mode: NAME (stored ..., the selection gives ...)"
    // (compareModes), "unreadable here: NAME (...)" (stored in a kind that cannot be read here:
    // not compared), "extra: NAME" (in the archive, not below the folder).
    std::vector<std::string> lines;
    std::uint64_t same = 0;
    std::uint64_t different = 0;
    std::uint64_t otherMode = 0;   // the same bytes, stored in another mode
    std::uint64_t unreadable = 0;  // stored in a kind that cannot be read here
    std::uint64_t missing = 0;
    std::uint64_t extra = 0;
    std::uint32_t skipped = 0;           // entries of names in other locales, not compared
    std::vector<std::string> refusals;   // what the tree's walk refused: the comparison is short
};

struct VerifyReport {
    std::vector<std::string> problems;  // one a line; none for a sound archive
    std::vector<std::string> notes;     // what is sound but worth saying
    // Blocks stored in a kind that cannot be read here (a sector's type byte of another tool's
    // sound compression, say), one a line, naming the entry and the type: not damage, and not
    // checked.
    std::vector<std::string> unreadable;
    std::vector<std::string> listfileProblems;  // listfiles that could not be read
    // What compacting would win back, or why it cannot be done.
    bool compactable = true;
    std::string notCompactable;
    std::uint64_t reclaimableBytes = 0;
    std::uint32_t unreachableBlocks = 0;
    std::uint32_t freeBlockEntries = 0;
    std::uint32_t deletedSlots = 0;
    std::string cutShort;  // the tables reach past the file's end: what is there and what lacks
    bool compared = false;  // `against` was given
    TreeDifferences differences;

    bool ok() const {
        return problems.empty() && listfileProblems.empty() && cutShort.empty() &&
               differences.lines.empty() && differences.refusals.empty();
    }
};

// Fails only where there is nothing to check (no such file, no archive in it); everything found
// in an archive is a line of the report.
Result<VerifyReport> verify(const std::string& archivePath, const VerifyOptions& options = {});

}  // namespace quentar
