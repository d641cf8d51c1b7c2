// A file written beside its target and put in its place in one step, so that the target is
// at every instant either what it was or the whole new file. Every file the companion writes
// goes this way: an extracted file, a compacted archive, a new archive.
//
// The file is written under a short name of its own in the target's folder, whatever the
// length of the target's name: `.quentar-` and 16 hexadecimal digits of a hash of the target's
// file name, then `.tmp`. The same target always gives the same name, so a later run finds
// and removes what a crash left. It is created with no access for anyone but its owner (POSIX
// 0600) and held, so that nothing it holds is readable by others before it is in place, and a
// run can tell a leftover from a file another run is writing. Only once it is complete does it
// get the permission bits (and, where the system allows, the owner and group) of the file it
// replaces, or the default bits of a new file.
//
// A run that writes a tree of files (extract --all) makes each in a folder it holds by handle
// (FolderHandle), every step in that folder itself, so that a link put in the place of a folder
// meanwhile leads none of them elsewhere. A run that makes a new file (extract --all for each of
// its files, `new` for its archive) makes it with createNewEntry, or createNewEntryAt for a
// typed path: where the system can (Linux) it is written without any name and given its name
// once complete, so that nothing of it is left, not even a temporary, when the process dies.
// Elsewhere it is written under the temporary's name, which a kill leaves and the next run for
// the same target removes. Such a run may also leave out the flushes (`durable`), as tar and cp
// do: each file is then whole or absent whenever and however the process ends, but a crash of
// the system may lose what it wrote.
//
// The steps are functions of the file API, one backend each, so that the fault-injecting
// backend counts and faults each of them; finishReplacement runs the closing ones in order.
#pragma once

#include <string>

#include "platform/file_api.h"

namespace quentar::platform {

enum class Placement {
    // A regular file at the path, or nothing, is replaced. A symbolic link there is followed:
    // the file it leads to is replaced, beside that file. Anything else is refused.
    Replace,
    // Whatever entry the path names is replaced, a symbolic link itself rather than what it
    // leads to; only a folder is refused. For files below a folder that the run made its own.
    ReplaceEntry,
    // The path must name nothing: not when the file is created, nor when it is put in place.
    New,
};

struct ReplacementFile {
    FileHandle handle = kClosedFile;  // open on `temporary` while it is written
    Placement placement = Placement::Replace;
    // The folder it is made in, when it is made by handle: not owned, the caller holds it until
    // the file is placed or discarded. `name` is how the steps reach the target: its name in
    // `folder`, else its path.
    FolderHandle folder = kClosedFolder;
    std::string name;
    std::string target;     // the file replaced or made as messages name it: the path, or where
                            // its link leads
    std::string temporary;  // where it is written, beside `target`; empty when `unnamed`
    bool unnamed = false;   // written without a name until it is placed
    bool durable = true;    // flushed, and its folder after the placement; the caller may clear it
    bool placed = false;    // it has taken the target's place
    std::string error;      // one line on the step that failed
};

// The short name of the file written for `target`, in `target`'s folder.
std::string temporaryBeside(const std::string& target);

// Creates the temporary file for the path, open for reading and writing. False, with `error`
// naming the path and the reason, when the path is refused (see Placement) or the file cannot
// be made. A file of the temporary's name that no run holds any more is a crash's leftover: it
// is removed first.
bool createReplacement(const char* path, Placement placement, ReplacementFile& file);

// Whether createReplacement could make the file for `path`, found without making anything, for
// a run that only tells what it would do: false, with `error` as createReplacement gives it, when
// the path is refused or its folder takes no new file. Where the system cannot tell that without
// making a file (Windows), only the path is looked at.
bool replacementCouldBeMade(const char* path, Placement placement, std::string& error);

// As createReplacement with Placement::ReplaceEntry, for the entry `name` of the held `folder`:
// every step is taken in that folder by handle. `shown` is the path messages name it by.
bool createEntryReplacement(FolderHandle folder, const char* name, const char* shown,
                            ReplacementFile& file);

// Creates the file for the entry `name` of the held `folder`, where nothing is, as
// createEntryReplacement does with Placement::New, but unnamed where the system can. Whatever is
// there is found when the file is placed, not before: the caller has looked already.
bool createNewEntry(FolderHandle folder, const char* name, const char* shown,
                    ReplacementFile& file);

// Creates the file for the typed `path`, where nothing is, as createReplacement does with
// Placement::New (an entry at the path is refused at once with the same line), but unnamed where
// the system can, as createNewEntry makes it. One that appears at the path meanwhile is found
// when the file is placed, and stays.
bool createNewEntryAt(const char* path, ReplacementFile& file);

// Gives the temporary the permission bits of the regular file at the target and, where the
// system allows, its owner and group (a group that cannot be kept gets no more than others
// get); for a new file the default bits under the process's file mode mask.
bool giveTargetAttributes(ReplacementFile& file);

// Puts the temporary in the target's place in one step (for Placement::New only when the
// target is still missing) and makes that durable by flushing the folder; the handle is closed.
// `heldTarget`, when given, is a handle open on the target that the system may need closed
// first (Windows replaces no file that is open without shared deletion): it is closed there
// and then set to kClosedFile. False when it failed; `placed` then tells whether the file got
// in place all the same, the flush of the folder having failed.
bool placeReplacement(ReplacementFile& file, FileHandle* heldTarget);

// Closes the temporary and removes it; the target stays as it was.
void discardReplacement(ReplacementFile& file);

// Removes the temporary a crash left beside the file at `path` (following a symbolic link
// there as Placement::Replace does), unless a run still holds it. True when there was one;
// `removed` is then its path.
bool removeLeftoverReplacement(const char* path, std::string* removed);

enum class [[nodiscard]] Finish { Placed, Failed, Interrupted, NotDurable };

// The closing steps over a written temporary: the target's attributes, a flush (when `durable`),
// a last look at a stop request, the placement. Failed or Interrupted: the temporary is discarded and the
// target is as it was, `error` naming the failed step. NotDurable: in place, but the folder's
// flush failed, as `error` says.
Finish finishReplacement(ReplacementFile& file, FileHandle* heldTarget = nullptr);

}  // namespace quentar::platform
