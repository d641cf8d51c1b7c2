/*
 * Carries extracted bytes to a regular file, a device or FIFO, or standard output, and finds the
 * folders that entries below a root are written in. An output is opened by path or inside a held
 * folder, fed through writeOutput, then ended once by finishOutput or abandonOutput. Failures and
 * stop requests met while writing are kept as flags in the output, so the ending call can tell one
 * from the other. Bytes gather in the output's pending buffer, and a regular file is written as a
 * replacement that takes its name at the finish. prepareFolders supplies the folder handle, name
 * and path that the entry openers need.
 */
#include "archive/extract/output_files.h"

#include <algorithm>
#include <system_error>

#include "platform/path_texts.h"
#include "platform/interrupts.h"
#include "platform/standard_streams.h"

namespace quentar::archive {
namespace {

namespace fs = std::filesystem;
using platform::Finish;

// Writes are gathered to this size: few system calls, and few steps for the fault sweeps.
constexpr std::size_t PIECE_BYTES = 256 * 1024;

// The through handle serves both standard output and devices; a replaced file has its handle
// inside the replacement record.
platform::FileHandle handleOf(const OutputFile& out) {
    return out.kind == OutputKind::Replaced ? out.replacement.handle : out.through;
}

// Empties the buffer even when a write fails, since the output is lost by then and the failed flag
// stays set. With 300 KiB pending, the steps are 256 KiB and 44 KiB.
bool drain(OutputFile& out) {
    std::size_t done = 0;
    while (done < out.pending.size()) {
        const std::size_t left = out.pending.size() - done;
        const auto step = static_cast<std::uint32_t>(left < PIECE_BYTES ? left : PIECE_BYTES);
        const std::uint32_t put =
            platform::writeBytes(handleOf(out), out.pending.data() + done, step);
        done += put;
        // A short count is taken as a failure and is not retried.
        if (put < step) {
            out.failed = true;
            break;
        }
    }
    out.pending.clear();
    return !out.failed;
}

// Promises that the target is unchanged just where the bytes went to a named temporary file. A
// device or standard output may already have taken part of them.
std::string writeFailure(const OutputFile& out) {
    switch (out.kind) {
        case OutputKind::Replaced:
            if (out.replacement.unnamed) return "cannot write " + out.shown;
            return "cannot write " + out.replacement.temporary + "; " + out.shown + " is unchanged";
        case OutputKind::WrittenThrough:
            return "cannot write " + out.shown;
        case OutputKind::StandardOutput:
            break;
    }
    return "cannot write to standard output";
}

}  // namespace

bool identityOf(const std::string& path, FileIdentity& identity) {
    platform::FileStamp stamp{};
    if (!platform::pathStamp(path.c_str(), &stamp)) return false;
    identity = FileIdentity{stamp.device, stamp.inode};
    return true;
}

// Resets the output first, so after a failure a non-empty replacement error means that
// createReplacement was reached; extractEntry chooses between a refusal and a write failure by
// that. The dash is tested before the file system is asked anything, so it never names a file
// here.
bool openOutput(const std::string& path, const FileIdentity& archive, OutputFile& out,
                std::string& error) {
    out = OutputFile{};
    out.shown = path;
    if (path == "-") {
        out.kind = OutputKind::StandardOutput;
        out.through = platform::standardOutput();
        if (!platform::isOpen(out.through)) {
            error = "there is no standard output to write to";
            return false;
        }
        return true;
    }
    FileIdentity identity;
    // Comparing device and inode catches the archive under another path or a hard link. A path
    // where nothing is has no identity and passes on to the kinds below.
    if (identityOf(path, identity) && identity == archive) {
        error = path + " is the archive itself";
        return false;
    }
    switch (platform::pathKind(path.c_str())) {
        case platform::PathKind::Directory:
            error = path + " is a folder";
            return false;
        case platform::PathKind::Other:
            // A device or a FIFO takes the bytes as they come, as cp writes them.
            out.kind = OutputKind::WrittenThrough;
            out.through = platform::openForWritingThrough(path.c_str());
            if (!platform::isOpen(out.through)) {
                error = platform::interruptRequested() ? "interrupted; nothing was written"
                                                       : "cannot open " + path + " for writing";
                return false;
            }
            return true;
        case platform::PathKind::Missing:
        case platform::PathKind::Regular:
            break;
    }
    out.kind = OutputKind::Replaced;
    if (!platform::createReplacement(path.c_str(), platform::Placement::Replace, out.replacement)) {
        error = out.replacement.error;
        return false;
    }
    return true;
}

// Looks the name up in the held folder handle; the full path in the place is there for messages.
bool identityAt(const EntryPlace& place, FileIdentity& identity) {
    platform::FileStamp stamp{};
    if (!platform::entryStampIn(place.folder->handle, place.name.c_str(), &stamp)) return false;
    identity = FileIdentity{stamp.device, stamp.inode};
    return true;
}

namespace {

// A file made in its folder's handle, by `make`: in place of what is there or only where
// nothing is; flushed before it is named where the run asks for that.
using EntryMaker = bool (*)(platform::FolderHandle folder, const char* name, const char* shown,
                            platform::ReplacementFile& file);

// Shared by both entry openers, which differ in the maker they pass. The output takes its own
// reference to the folder, so the folder stays held while the file is written even if hold drops
// it from the map meanwhile.
bool openOutputIn(const EntryPlace& place, Durability durability, EntryMaker make, OutputFile& out,
                  std::string& error) {
    out = OutputFile{};
    out.shown = place.path;
    out.kind = OutputKind::Replaced;
    out.folder = place.folder;
    if (!make(place.folder->handle, place.name.c_str(), place.path.c_str(), out.replacement)) {
        error = out.replacement.error;
        return false;
    }
    out.replacement.durable = durability == Durability::Flushed;
    return true;
}

}  // namespace

bool openEntryOutput(const EntryPlace& place, Durability durability, OutputFile& out,
                     std::string& error) {
    return openOutputIn(place, durability, platform::createEntryReplacement, out, error);
}

// For a name where nothing was found. Writer threads call this at the same time, each with an
// output and error text of its own.
bool openNewEntryOutput(const EntryPlace& place, Durability durability, OutputFile& out,
                        std::string& error) {
    return openOutputIn(place, durability, platform::createNewEntry, out, error);
}

// Reads the open handle, so it has to be asked before finishOutput, as extractInto does; a
// written-through handle is closed by then.
bool identityOfOutput(const OutputFile& out, FileIdentity& identity) {
    platform::FileStamp stamp{};
    if (!platform::fileStamp(handleOf(out), &stamp)) return false;
    identity = FileIdentity{stamp.device, stamp.inode};
    return true;
}

// Returning false makes the reader stop, and the flag set beforehand tells extractInto that the
// refusal came from the output. A stop request is noticed once per call, before any of its bytes
// are taken.
bool writeOutput(OutputFile& out, const unsigned char* bytes, std::size_t count) {
    if (platform::interruptRequested()) {
        out.interrupted = true;
        return false;
    }
    // A whole piece with nothing before it goes out as it is, without a copy.
    if (out.pending.empty() && count >= PIECE_BYTES) {
        // The cap keeps the length within 32 bits: 2.5 GiB goes out as 1 GiB, 1 GiB and 512 MiB.
        constexpr std::size_t MOST = std::size_t{1} << 30;
        std::size_t done = 0;
        while (done < count) {
            const std::size_t left = count - done;
            const auto length = static_cast<std::uint32_t>(left < MOST ? left : MOST);
            if (platform::writeBytes(handleOf(out), bytes + done, length) != length) {
                out.failed = true;
                return false;
            }
            done += length;
        }
        return true;
    }
    // Once something is pending, even a large block has to queue behind it to keep the byte order.
    // The buffer can therefore grow past one piece for a moment: 200 KiB pending and 1 MiB
    // arriving make 1224 KiB, all drained at once.
    out.pending.insert(out.pending.end(), bytes, bytes + count);
    return out.pending.size() < PIECE_BYTES || drain(out);
}

// Ends the output on every path, and the kind and shown path remain readable afterwards for the
// caller's message. On an interruption the error text is left as it was, because the callers word
// that themselves.
OutputEnd finishOutput(OutputFile& out, std::string& error) {
    // A write that failed before the stop request is still reported as a failure, with its reason.
    if (out.interrupted || (!out.failed && platform::interruptRequested())) {
        abandonOutput(out);
        return OutputEnd::Interrupted;
    }
    // The last bytes, fewer than a piece, are written here, so a full disk may first show at this
    // point. The message is composed before the output is abandoned because it reads the
    // replacement's fields.
    if (out.failed || !drain(out)) {
        error = writeFailure(out);
        abandonOutput(out);
        return OutputEnd::Failed;
    }
    // Nothing has to be put in place for these kinds, so abandoning merely closes a device's
    // handle and the result is still Done.
    if (out.kind != OutputKind::Replaced) {
        abandonOutput(out);
        return OutputEnd::Done;
    }
    switch (platform::finishReplacement(out.replacement)) {
        case Finish::Placed:
            return OutputEnd::Done;
        case Finish::Interrupted:
            return OutputEnd::Interrupted;
        case Finish::Failed:
            error = out.replacement.error + "; " + out.shown + " is unchanged";
            return OutputEnd::Failed;
        // Counts as failed, but unlike the case above the message does not claim that the target
        // is unchanged.
        case Finish::NotDurable:
            error = out.replacement.error;
            return OutputEnd::Failed;
    }
    return OutputEnd::Failed;
}

// Standard output is not closed here, as it belongs to the process. Marking the handle closed
// keeps a second call from closing a device twice.
void abandonOutput(OutputFile& out) {
    out.pending.clear();
    if (out.kind == OutputKind::Replaced) {
        platform::discardReplacement(out.replacement);
    } else if (out.kind == OutputKind::WrittenThrough && platform::isOpen(out.through)) {
        platform::closeFile(out.through);
    }
    out.through = platform::kClosedFile;
}

namespace {

// Folders held at once besides those that files being written still need: a tree of any width
// is walked with few handles open, and the folders of a tree of a few hundred are each walked
// to once.
constexpr std::size_t MOST_HELD_FOLDERS = 64;

// The first `count` components joined by '/'.
std::string keyOf(const std::vector<std::string>& components, std::size_t count) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) key += '/';
        key += components[i];
    }
    return key;
}

// The path of the first `count` components below `root`, as messages name it.
std::string pathBelow(const fs::path& root, const std::vector<std::string>& components,
                      std::size_t count) {
    fs::path at = root;
    for (std::size_t i = 0; i < count; ++i) at /= platform::pathOf(components[i]);
    return platform::textOf(at);
}

// Makes room before inserting, so the map never exceeds its limit. The entry with the lowest use
// number goes; the counter rises at every lookup hit and insertion, which makes that the least
// recently used one.
void hold(OutputFolders& folders, std::string key, FolderRef folder) {
    if (folders.below.size() >= MOST_HELD_FOLDERS) {
        folders.below.erase(std::min_element(
            folders.below.begin(), folders.below.end(),
            [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
    }
    folders.below[std::move(key)] = OutputFolders::Held{std::move(folder), ++folders.uses};
}

}  // namespace

// The handle is opened before the record is reset, so a failure leaves the caller's folders as
// they were.
bool openOutputFolders(const std::string& folder, OutputFolders& folders, std::string& reason) {
    const platform::FolderHandle handle = platform::openFolder(folder.c_str(), reason);
    if (!platform::isOpen(handle)) return false;
    folders = OutputFolders{};
    folders.root = platform::pathOf(folder);
    folders.top = std::make_shared<const HeldFolder>(handle);
    return true;
}

// Needs at least one component, the last being the file's name. For a/b/c/f the depth is 3, and
// the keys a/b/c, a/b and a are tried in turn; if a/b is held, just c is opened. A file directly
// below the root skips both loops and uses the top folder.
bool prepareFolders(OutputFolders& folders, const std::vector<std::string>& components,
                    EntryPlace& place, std::string& reason) {
    const std::size_t depth = components.size() - 1;  // the folders the file lies in
    // From the deepest of them that is held, the rest walked to one by one.
    FolderRef folder = folders.top;
    std::size_t reached = 0;
    for (std::size_t count = depth; count > 0; --count) {
        const auto held = folders.below.find(keyOf(components, count));
        if (held == folders.below.end()) continue;
        held->second.used = ++folders.uses;
        folder = held->second.folder;
        reached = count;
        break;
    }
    for (; reached < depth; ++reached) {
        platform::FolderProblem problem = platform::FolderProblem::None;
        std::string why;
        const platform::FolderHandle opened =
            platform::openFolderIn(folder->handle, components[reached].c_str(), problem, why);
        if (!platform::isOpen(opened)) {
            const std::string path = pathBelow(folders.root, components, reached + 1);
            switch (problem) {
                case platform::FolderProblem::Link:
                    reason = path + " is a symbolic link";
                    break;
                case platform::FolderProblem::NotCreated:
                    reason = "cannot create the folder " + path + ": " + why;
                    break;
                case platform::FolderProblem::NotOpened:
                    reason = "cannot open the folder " + path + ": " + why;
                    break;
                case platform::FolderProblem::NotFolder:
                case platform::FolderProblem::None:
                    reason = path + " is not a folder";
                    break;
            }
            return false;
        }
        folder = std::make_shared<const HeldFolder>(opened);
        // Folders reached before a later failure stay held and serve the entries that follow. The
        // local reference keeps the walk going even if a very deep path pushes its own ancestors
        // out of the map.
        hold(folders, keyOf(components, reached + 1), folder);
    }
    place.folder = std::move(folder);
    place.name = components.back();
    place.path = pathBelow(folders.root, components, components.size());
    // The kind found here decides in runEntry whether the file may go to a writer thread, so it is
    // a look at this moment, not a reservation of the name.
    place.there = platform::entryKindIn(place.folder->handle, place.name.c_str());
    if (place.there == platform::PathKind::Directory) {
        reason = place.path + " is a folder";
        return false;
    }
    return true;
}

}  // namespace quentar::archive
