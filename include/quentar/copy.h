// Entries copied from one archive into another as they are stored: each block's bytes as they
// stand, neither decompressed nor compressed again, encrypted again only where the key follows
// the position. The destination takes them in one update in place, as crash-safe as an
// addition, its listfile kept exact; the source is only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quentar/archive.h"
#include "quentar/edit.h"
#include "quentar/status.h"

namespace quentar {

struct CopyOptions {
    // Names and patterns of the source's entries (in the archive's spelling, archiveNameOf), in
    // `locale`; none: every entry of `locale` that a listfile names, the source's own listfile
    // left out.
    std::vector<std::string> words;
    std::uint32_t locale = 0;
    std::uint32_t codePage = CODE_PAGE_DEFAULT;  // of the names: a pattern's `?`
    std::vector<std::string> listfiles;          // more names of the source's entries
    bool dryRun = false;                         // choose and check, write nothing
    std::uint32_t waitMilliseconds = DEFAULT_WAIT_MILLISECONDS;
};

struct CopyReport {
    // The entries copied, in the order of their names: name (as the source's listfile spells
    // it), size and stored size.
    std::vector<CommittedFile> copied;
    std::uint32_t unnamed = 0;  // entries of the locale no listfile names: without a name to
                                // give them, not copied (only where no words were given)
    bool written = false;
};

// Copies the entries of the archive at `source` that `options` choose into the archive at
// `destination`, replacing those of the same names and locale. NotFound naming a word that
// reaches nothing; Refused, naming the entry, where it cannot be copied as it is stored (see
// Edit::copy); nothing is written then. The same file as both is refused.
Result<CopyReport> copyEntries(const std::string& source, const std::string& destination,
                               const CopyOptions& options = {});

}  // namespace quentar
