// Entries written out as files. One entry to a path, as `cp` writes: a regular file there (or
// nothing) is replaced only once the entry was read whole, a symbolic link is followed and the
// file it leads to replaced beside it (its permission bits, owner and group kept where the system
// allows), a device or a FIFO is written through, "-" is standard output; a folder and the
// archive itself are refused. Many entries below a folder, each under its name (`\` read as a
// folder separator): a name that would land outside the folder or that the system reads as
// something else is refused; every folder below it is walked from its handle, never through a
// link, so that nothing outside it is ever written whatever changes below it meanwhile. A new
// file is made without a name where the system can and named once whole. A stop request
// (quentar/system.h) removes the file being written and leaves the old one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quentar/archive.h"
#include "quentar/status.h"

namespace quentar {

struct ExtractOptions {
    std::uint32_t threads = 0;  // decoding (and for many files, writing); 0: every processor
    // The code page of the names (quentar/archive.h): extractAll writes each file under its
    // name's text there, a byte that is no text there spelled \xNN.
    std::uint32_t codePage = CODE_PAGE_DEFAULT;
    // extractEntry: a folder given as the output takes the file under the name's last part.
    bool intoFolder = false;
    // Each file flushed before it is named, and its folder after (extractAll); a single entry to
    // a path is always flushed before it takes its place.
    bool flush = false;
    // Told the bytes to write before the work, then how many more are written.
    std::function<void(std::uint64_t total)> started;
    ProgressFn advanced;
    // extractAll: a line for each entry refused or failed, and for a stop, in the order of the
    // names, as the run comes to it.
    std::function<void(const std::string& line)> told;
};

// The entry to `outPath` ("-": standard output); with `intoFolder`, where `outPath` is a folder
// that is there, to the file in it under the last part of the entry's name (its text in the
// code page), as cp copies into a folder (else a folder is refused).
Status extractEntry(const Archive& archive, const Entry& entry, const std::string& outPath,
                    const ExtractOptions& options = {});

struct ExtractAllReport {
    std::uint32_t extracted = 0;
    std::uint32_t refused = 0;
    std::uint32_t failed = 0;
    bool interrupted = false;  // a stop came: the files of the names before it are there, whole
};

// `entries` (as Archive::treeEntries gives them) below `folder`, made where it is missing; the
// outcomes in the order of the entries, whatever the threads. Fails only where nothing can be
// begun (the folder cannot be made or opened, no memory for the threads).
Result<ExtractAllReport> extractAll(const Archive& archive, const std::string& folder,
                                    const std::vector<Entry>& entries,
                                    const ExtractOptions& options = {});

}  // namespace quentar
