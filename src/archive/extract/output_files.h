// The files extract writes. A regular file (or nothing) at the output path is replaced through
// a temporary beside it that takes its place only once complete, so that a failed or stopped
// extraction leaves neither a partial file nor a lost old one; a symbolic link there is
// followed and the file it leads to replaced. A device or a FIFO is written through as it is,
// `-` is standard output. The archive being read and a folder are refused. Below extract
// --all's folder every file is made from the folder that holds it, held open by handle from the
// top one down, so that a link put in the place of a folder meanwhile leads nothing elsewhere; a
// file where nothing is is made without a name where the system can, and the flushes are left
// out unless asked for (platform/replacement_file.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/read/file_bytes.h"
#include "platform/file_api.h"
#include "platform/replacement_file.h"

namespace quentar::archive {

// A folder of extract --all's tree held open, for as long as anything made in it needs it.
struct HeldFolder {
    explicit HeldFolder(platform::FolderHandle opened) : handle(opened) {}
    ~HeldFolder() {
        if (platform::isOpen(handle)) platform::closeFolder(handle);
    }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    platform::FolderHandle handle;
};
using FolderRef = std::shared_ptr<const HeldFolder>;

enum class OutputKind { Replaced, WrittenThrough, StandardOutput };

struct OutputFile {
    OutputKind kind = OutputKind::Replaced;
    std::string shown;                                     // the output as messages name it
    platform::ReplacementFile replacement;                 // Replaced
    FolderRef folder;  // the folder a file below extract --all's is made in, held meanwhile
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

// Where a file below extract --all's folder goes: the folder that holds it, and its name there.
struct EntryPlace {
    FolderRef folder;
    std::string name;  // its last component
    std::string path;  // as messages name it
    // What is there now: Missing, or the entry itself (a link is Other).
    platform::PathKind there = platform::PathKind::Missing;
};

// The identity of the file at a place (a link there followed); false when there is none.
bool identityAt(const EntryPlace& place, FileIdentity& identity);

// Opens the file at a place below extract --all's folder: whatever entry is there but a folder
// is replaced, a symbolic link itself rather than what it leads to.
bool openEntryOutput(const EntryPlace& place, Durability durability, OutputFile& out,
                     std::string& error);

// Opens the file at a place below extract --all's folder where nothing is (prepareFolders saw
// nothing there): made without a name where the system can, and given its name only if nothing
// has taken it meanwhile.
bool openNewEntryOutput(const EntryPlace& place, Durability durability, OutputFile& out,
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

// extract --all's folder and the folders below it that the run has made or found, held open
// by their components (joined by '/'): each is walked to once, from its parent's handle, however
// many files go into it, while it stays among the most recently used. What is held is the
// folder itself, wherever it is moved; its path is never trusted again.
struct OutputFolders {
    std::filesystem::path root;
    FolderRef top;
    struct Held {
        FolderRef folder;
        std::uint64_t used = 0;
    };
    std::map<std::string, Held> below;
    std::uint64_t uses = 0;
};

// Opens extract --all's folder `folder`; false with the system's reason.
bool openOutputFolders(const std::string& folder, OutputFolders& folders, std::string& reason);

// The place of a file of `components` below the run's folder, creating its folders, each opened
// from the one above without following a link. Refuses (with `reason`) to pass through a
// symbolic link or anything else that is not a folder, so that nothing is written outside the
// run's folder, and a folder in the file's own place.
bool prepareFolders(OutputFolders& folders, const std::vector<std::string>& components,
                    EntryPlace& place, std::string& reason);

}  // namespace quentar::archive
