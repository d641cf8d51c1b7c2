/*
 * Words the failures of an archive update and turns its final status into an exit status. A
 * failure is printed either while the update runs, through the callback that failureEvents fills
 * in, or after it ends, by exitStatusOf for the few statuses the update leaves unsaid. Beginning
 * and committing an edit both end in exitStatusOf, so a command can return what it gets without
 * printing more.
 */
#include "companion/update_messages.h"

#include <string>

#include "archive/read/archive_source.h"
#include "companion/commands.h"
#include "companion/options.h"
#include "platform/write_problem.h"

namespace quentar::companion {
namespace {

// The cast holds only because failureEvents stores the update itself as the context; a pointer to
// anything else would be misread here.
void printFromEvents(void* context, archive::UpdateStatus status, const char* path) {
    printUpdateFailure(*static_cast<const archive::ArchiveUpdate*>(context), status, path);
}

// Which table is full, and the compaction that makes room: at the same size when only the block
// entries of replaced and removed files are in the way, else at the size that fits.
std::string shortfallText(const std::string& name, const archive::CapacityShortfall& shortfall) {
    const auto count = [](std::uint32_t value) { return std::to_string(value); };
    std::string text = "out of hash space in " + name + ": ";
    // With 14 block entries, 2 more needed and 16 hash entries, the line says the table would hold
    // 16 entries where at most 15 are taken.
    if (shortfall.blockTableFull) {
        text += "its block table would hold " +
                count(shortfall.blockEntries + shortfall.neededBlocks) +
                " entries, one for every file stored (replaced and removed ones too, until a "
                "compaction), and a hash table of " +
                count(shortfall.hashEntries) + " entries takes at most " +
                count(shortfall.hashEntries - 1);
    } else {
        text += count(shortfall.freeSlots) + " of its " + count(shortfall.hashEntries) +
                " hash slots are free and this needs " + count(shortfall.neededSlots);
    }
    text += ". Make room with: quentar-archive compact " + name;
    const std::uint32_t fit = archive::hashEntriesThatFit(shortfall);
    // A size is named only when it has to grow: a fit of 32 against 16 entries adds " --entries
    // 32", while a fit of 16 leaves the plain compact command.
    if (fit > shortfall.hashEntries) text += " --entries " + count(fit);
    return text;
}

}  // namespace

void printUpdateFailure(const archive::ArchiveUpdate& update, archive::UpdateStatus status,
                        const char* path) {
    using archive::UpdateStatus;
    const std::string name = path;
    // The details come from `update` (its open problem, its shortfall), so it must still be as the
    // failure left it. Ok prints nothing.
    switch (status) {
        case UpdateStatus::CannotOpenArchive:
            failWith(archive::openFailureText(path, update.openProblem, false));
            break;
        case UpdateStatus::NoHeader:
            failWith("no archive header on a 256-byte boundary in " + name);
            break;
        case UpdateStatus::InvalidArchive: failWith("invalid mpq file " + name); break;
        case UpdateStatus::OutOfHashSpace:
            failWith(shortfallText(name, update.shortfall));
            break;
        case UpdateStatus::TooLarge: failWith(name + " would grow beyond 4 GB"); break;
        case UpdateStatus::SafetyCopyTooLarge:
            failWith(name + " leaves no room below 4 GB for a safety copy of its tables");
            break;
        case UpdateStatus::CannotOpenForWrite:
            failWith(archive::openFailureText(path, update.openProblem, true));
            break;
        case UpdateStatus::ArchiveChanged: failWith(name + " was changed by another program"); break;
        case UpdateStatus::CannotReopenFile: failWith("cannot open " + name + " again"); break;
        case UpdateStatus::ReadFailed:
            failWith("error while reading from " + name + " (or it changed while it was read)");
            break;
        // The system's reason is the failed write's: writes that put things back note none
        // unless they fail too.
        case UpdateStatus::WriteFailed:
            failWith("error while writing to " + name + platform::lastWriteReason());
            break;
        case UpdateStatus::HeaderWriteFailed:
            failWith("error while writing the header of " + name + platform::lastWriteReason());
            break;
        case UpdateStatus::HashTableWriteFailed:
            failWith("error while writing the hash table of " + name + platform::lastWriteReason());
            break;
        case UpdateStatus::BlockTableWriteFailed:
            failWith("error while writing the block table of " + name +
                     platform::lastWriteReason());
            break;
        case UpdateStatus::Interrupted: failWith("operation canceled; " + name + " is as it was"); break;
        case UpdateStatus::OutOfMemory: failWith("out of memory"); break;
        case UpdateStatus::Ok: break;
    }
}

int exitStatusOf(const archive::ArchiveUpdate& update, archive::UpdateStatus status) {
    using archive::UpdateStatus;
    if (status == UpdateStatus::Ok) return EXIT_OK;
    // Only these three are printed here. The other failures are left to the events, and printing
    // them again would give the user the same line twice.
    if (status == UpdateStatus::NoHeader || status == UpdateStatus::Interrupted ||
        status == UpdateStatus::OutOfMemory) {
        printUpdateFailure(update, status, update.archivePath);
    }
    return EXIT_FAILED;
}

int beginArchiveEdit(archive::ArchiveEdit& edit, const char* path, std::uint32_t threads,
                     const archive::UpdateEvents& events) {
    // The handlers go in before beginEdit, so that a stop request arriving while the edit is being
    // opened already finds them.
    platform::installInterruptHandlers();
    // Only the address of `events` is handed on: an object built as a temporary in the call would
    // be gone before commitArchiveEdit runs.
    const archive::EditSettings settings{.openPath = path,
                                         .path = path,
                                         .threads = threads,
                                         .waitMilliseconds = archive::READER_WAIT_MS,
                                         .events = &events};
    return exitStatusOf(edit.update, archive::beginEdit(edit, settings));
}

int commitArchiveEdit(archive::ArchiveEdit& edit) {
    // Forgets a reason noted by an earlier write, which lastWriteReason could otherwise add to the
    // message of this commit.
    platform::noteWriteProblem(platform::WriteProblem::None);
    return exitStatusOf(edit.update, archive::commitEdit(edit));
}

// The context field is not const, hence the cast; printFromEvents only reads through it. The
// result keeps the address of `update`, which must therefore stay in place for as long as the
// events are used.
archive::UpdateEvents failureEvents(const archive::ArchiveUpdate& update) {
    return archive::UpdateEvents{const_cast<archive::ArchiveUpdate*>(&update), nullptr, nullptr,
                                 nullptr, printFromEvents};
}

}  // namespace quentar::companion
