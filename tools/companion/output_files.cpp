/*
 * Carries bytes to one of three kinds of output: a file replaced through a temporary, a device or
 * FIFO written through, or standard output. One of the open functions fills an OutputFile,
 * writeOutput is called for each piece, and finishOutput or abandonOutput ends it. Small pieces
 * gather in `pending` and leave through drain. The `failed` and `interrupted` flags carry a
 * write's outcome to finishOutput, which decides whether a replacement is put in place.
 * prepareFolders comes before opening a file below a root folder: it makes the folders and tells
 * what is in the file's place.
 */
#include "companion/output_files.h"

#include <system_error>

#include "companion/path_texts.h"
#include "platform/interrupts.h"
#include "platform/standard_streams.h"

namespace quentar::companion {
namespace {

namespace fs = std::filesystem;
using platform::Finish;

// Writes are gathered to this size: few system calls, and few steps for the fault sweeps.
constexpr std::size_t PIECE_BYTES = 256 * 1024;

platform::FileHandle handleOf(const OutputFile& out) {
    return out.kind == OutputKind::Replaced ? out.replacement.handle : out.through;
}

// Empties `pending` in steps of at most PIECE_BYTES: 600 KiB goes out as 256, 256 and 88. A short
// write sets `failed` and drops the rest, so the buffer is empty afterwards either way.
bool drain(OutputFile& out) {
    std::size_t done = 0;
    while (done < out.pending.size()) {
        const std::size_t left = out.pending.size() - done;
        const auto step = static_cast<std::uint32_t>(left < PIECE_BYTES ? left : PIECE_BYTES);
        const std::uint32_t put =
            platform::writeBytes(handleOf(out), out.pending.data() + done, step);
        done += put;
        if (put < step) {
            out.failed = true;
            break;
        }
    }
    out.pending.clear();
    return !out.failed;
}

// A replacement without a name has no temporary to show, so the message names the output alone.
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
    // Device and inode are compared because a link or a differently spelled path can lead to the
    // archive too. A path that leads to nothing has no identity and passes on to the checks below.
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
                // When the open fails after a stop request, the message gives the interruption as
                // the cause instead of blaming the path.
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

bool openEntryOutput(const std::string& path, Durability durability, OutputFile& out,
                     std::string& error) {
    out = OutputFile{};
    out.shown = path;
    out.kind = OutputKind::Replaced;
    if (!platform::createReplacement(path.c_str(), platform::Placement::ReplaceEntry,
                                     out.replacement)) {
        error = out.replacement.error;
        return false;
    }
    // The caller's choice is applied once the replacement exists and before finishOutput can hand
    // it to finishReplacement. openOutput has no such choice and leaves the field as it is.
    out.replacement.durable = durability == Durability::Flushed;
    return true;
}

bool openNewEntryOutput(const std::string& path, Durability durability, OutputFile& out,
                        std::string& error) {
    out = OutputFile{};
    out.shown = path;
    out.kind = OutputKind::Replaced;
    if (!platform::createNewEntry(path.c_str(), out.replacement)) {
        error = out.replacement.error;
        return false;
    }
    out.replacement.durable = durability == Durability::Flushed;
    return true;
}

// Asks through the open handle rather than the path, so it works while the file still has a
// temporary name or none.
bool identityOfOutput(const OutputFile& out, FileIdentity& identity) {
    platform::FileStamp stamp{};
    if (!platform::fileStamp(handleOf(out), &stamp)) return false;
    identity = FileIdentity{stamp.device, stamp.inode};
    return true;
}

bool writeOutput(OutputFile& out, const unsigned char* bytes, std::size_t count) {
    // The stop request is checked before the piece is taken, so none of this piece is queued or
    // written.
    if (platform::interruptRequested()) {
        out.interrupted = true;
        return false;
    }
    // A whole piece with nothing before it goes out as it is, without a copy.
    if (out.pending.empty() && count >= PIECE_BYTES) {
        // The cap of 1 GiB keeps each length within 32 bits: 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        // Bytes still in `pending` would be overtaken here, which is why this path needs it empty.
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
    out.pending.insert(out.pending.end(), bytes, bytes + count);
    // True may mean only that the bytes are queued: 200 KiB pending plus 100 KiB makes 300 and
    // drains, but 100 plus 100 stays in memory. A write error can therefore first show in
    // finishOutput.
    return out.pending.size() < PIECE_BYTES || drain(out);
}

OutputEnd finishOutput(OutputFile& out, std::string& error) {
    // A stop request arriving after the last piece still counts, and the replacement is not put in
    // place. A write failure already recorded is reported as Failed rather than hidden by such a
    // late request.
    if (out.interrupted || (!out.failed && platform::interruptRequested())) {
        abandonOutput(out);
        return OutputEnd::Interrupted;
    }
    if (out.failed || !drain(out)) {
        // The message is built before abandonOutput because it reads fields of the replacement
        // that is about to be discarded.
        error = writeFailure(out);
        abandonOutput(out);
        return OutputEnd::Failed;
    }
    // With the bytes drained, abandonOutput only has to let go of the handle here; there is
    // nothing to put in place.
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
        // Unlike the Failed case, this one does not claim that the old file is unchanged.
        case Finish::NotDurable:
            error = out.replacement.error;
            return OutputEnd::Failed;
    }
    return OutputEnd::Failed;
}

// Also the normal closing step for outputs that are not replaced. Standard output is forgotten but
// not closed, and resetting `through` keeps a second call from closing a device twice.
void abandonOutput(OutputFile& out) {
    out.pending.clear();
    if (out.kind == OutputKind::Replaced) {
        platform::discardReplacement(out.replacement);
    } else if (out.kind == OutputKind::WrittenThrough && platform::isOpen(out.through)) {
        platform::closeFile(out.through);
    }
    out.through = platform::kClosedFile;
}

// For the components a, b and c.txt it checks or creates root/a and root/a/b, then looks at
// root/a/b/c.txt without creating it. `components` must not be empty, and each must be a plain
// relative name, since appending an absolute path with /= would discard `root`. `filePath` is set
// only on success.
bool prepareFolders(const fs::path& root, const std::vector<std::string>& components,
                    KnownFolders& known, fs::path& filePath, platform::PathKind& there,
                    std::string& reason) {
    fs::path at = root;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        at /= pathOf(components[i]);
        std::string path = textOf(at);
        // A folder seen earlier in the run is not looked at again, so `known` must belong to a
        // single run.
        if (known.count(path) != 0) continue;
        switch (platform::entryKind(path.c_str())) {
            case platform::PathKind::Directory:
                break;
            case platform::PathKind::Missing:
                if (!platform::createFolder(path.c_str(), reason)) {
                    reason = "cannot create the folder " + path + ": " + reason;
                    return false;
                }
                break;
            case platform::PathKind::Regular:
                reason = path + " is not a folder";
                return false;
            case platform::PathKind::Other:
                reason = path + (platform::isSymbolicLink(path.c_str()) ? " is a symbolic link"
                                                                        : " is not a folder");
                return false;
        }
        // Reached only for a real folder, found or just made; the refusals return before it.
        known.insert(std::move(path));
    }
    at /= pathOf(components.back());
    there = platform::entryKind(textOf(at).c_str());
    if (there == platform::PathKind::Directory) {
        reason = textOf(at) + " is a folder";
        return false;
    }
    filePath = at;
    return true;
}

}  // namespace quentar::companion
