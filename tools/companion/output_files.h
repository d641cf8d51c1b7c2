// The files extract writes. A regular file (or nothing) at the output path is replaced through
// a temporary beside it that takes its place only once complete, so that a failed or stopped
// extraction leaves neither a partial file nor a lost old one; a symbolic link there is
// followed and the file it leads to replaced. A device or a FIFO is written through as it is,
// `-` is standard output. The archive being read and a folder are refused. Below extract
// --all's folder a file where nothing is is made without a name where the system can, and the
// flushes are left out unless asked for (platform/replacement_file.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/read/file_bytes.h"
#include "platform/file_api.h"
#include "platform/replacement_file.h"

namespace quentar::companion {

enum class OutputKind { Replaced, WrittenThrough, StandardOutput };

struct OutputFile {
    OutputKind kind = OutputKind::Replaced;
    std::string shown;                                     // the output as messages name it
    platform::ReplacementFile replacement;                 // Replaced
    platform::FileHandle through = platform::kClosedFile;  // the other kinds
    archive::Bytes pending;    // written in pieces of at most a few hundred KiB
    bool interrupted = false;  // a stop request ended the writing
    bool failed = false;       // a write came up short
};

// The identity of a file, to tell when two paths lead to one file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` leads to; false when it leads to nothing.
bool identityOf(const std::string& path, FileIdentity& identity);

// Opens the output of `extract NAME OUT` as described above; `archive` is the identity of the
// archive read. False with `error` when it is refused or cannot be made.
bool openOutput(const std::string& path, const FileIdentity& archive, OutputFile& out,
                std::string& error);

// Whether the files below extract --all's folder are flushed, each before it takes its place and
// its folder after that.
enum class Durability { Flushed, Unflushed };

// Opens the file at `path` below extract --all's folder: whatever entry is there but a
// folder is replaced, a symbolic link itself rather than what it leads to.
bool openEntryOutput(const std::string& path, Durability durability, OutputFile& out,
                     std::string& error);

// Opens the file at `path` below extract --all's folder where nothing is (prepareFolders saw
// nothing there): made without a name where the system can, and given its name only if nothing
// has taken it meanwhile.
bool openNewEntryOutput(const std::string& path, Durability durability, OutputFile& out,
                        std::string& error);

// The identity of the file an output writes (a replaced or new file), while it is open.
bool identityOfOutput(const OutputFile& out, FileIdentity& identity);

// Takes the next piece; false when a write failed or a stop request came (then `interrupted`).
bool writeOutput(OutputFile& out, const unsigned char* bytes, std::size_t count);

enum class [[nodiscard]] OutputEnd { Done, Failed, Interrupted };

// Writes what is pending and, for a replaced file, puts it in place; Failed names why in
// `error`. Failed or Interrupted leave a replaced output as it was.
OutputEnd finishOutput(OutputFile& out, std::string& error);

// Gives up: a replaced output stays as it was, its temporary removed.
void abandonOutput(OutputFile& out);

// The folders below extract --all's folder that the run has made or found to be folders (not
// links), by path: each is looked at once, however many files go into it.
using KnownFolders = std::set<std::string>;

// The path of a file of `components` below `root`, creating its folders, and what is there now
// (`there`: Missing, or the entry itself, a link as Other). Refuses (with `reason`) to pass
// through a symbolic link or anything else that is not a folder, so that nothing is written
// outside `root`, and a folder in the file's own place.
bool prepareFolders(const std::filesystem::path& root, const std::vector<std::string>& components,
                    KnownFolders& known, std::filesystem::path& filePath, platform::PathKind& there,
                    std::string& reason);

}  // namespace quentar::companion
