/*
 * Turns the statuses of an archive update into messages on standard error and into exit statuses.
 * During an update, failures arrive through the callback that failureEvents installs; after it,
 * exitStatusOf prints the few that do not come that way. Both routes end in printUpdateFailure, so
 * the wording is kept in one place.
 */
#include "quentar_archive/update_messages.h"

#include <string>

#include "quentar_archive/commands.h"
#include "quentar_archive/options.h"

namespace quentar::companion {
namespace {

// The context is the ArchiveUpdate that failureEvents put into the events, so the cast holds for
// events made there and for no others.
void printFromEvents(void* context, archive::UpdateStatus status, const char* path) {
    printUpdateFailure(*static_cast<const archive::ArchiveUpdate*>(context), status, path);
}

}  // namespace

// The path must not be null, as a string is made from it. exitStatusOf and endOfEdit pass the
// update's archive path, while the callback passes on whatever path its event names.
void printUpdateFailure(const archive::ArchiveUpdate& update, archive::UpdateStatus status,
                        const char* path) {
    using archive::UpdateStatus;
    const std::string name = path;
    // There is no default case, so a compiler that checks switches over enumerations can point out
    // a status added without a message.
    switch (status) {
        case UpdateStatus::CannotOpenArchive: failWith("cannot open " + name); break;
        case UpdateStatus::NoHeader:
            failWith("no archive header on a 256-byte boundary in " + name);
            break;
        case UpdateStatus::InvalidArchive: failWith("invalid mpq file " + name); break;
        // The one message that reads counts from the update, so its free and needed entries must
        // be filled in by the time this status is reported.
        case UpdateStatus::OutOfHashSpace:
            failWith("out of hash space in " + name + ": " + std::to_string(update.freeEntries) +
                     " entries free, " + std::to_string(update.neededEntries) + " needed");
            break;
        case UpdateStatus::TooLarge: failWith(name + " would grow beyond 4 GB"); break;
        case UpdateStatus::SafetyCopyTooLarge:
            failWith(name + " leaves no room below 4 GB for a safety copy of its tables");
            break;
        case UpdateStatus::CannotOpenForWrite:
            failWith("cannot open " + name + " for write access (another program holds it)");
            break;
        case UpdateStatus::ArchiveChanged: failWith(name + " was changed by another program"); break;
        case UpdateStatus::CannotReopenFile: failWith("cannot open " + name + " again"); break;
        case UpdateStatus::ReadFailed:
            failWith("error while reading from " + name + " (or it changed while it was read)");
            break;
        case UpdateStatus::WriteFailed: failWith("error while writing to " + name); break;
        case UpdateStatus::HeaderWriteFailed:
            failWith("error while writing the header of " + name);
            break;
        case UpdateStatus::HashTableWriteFailed:
            failWith("error while writing the hash table of " + name);
            break;
        case UpdateStatus::BlockTableWriteFailed:
            failWith("error while writing the block table of " + name);
            break;
        case UpdateStatus::Interrupted: failWith("operation canceled; " + name + " is as it was"); break;
        case UpdateStatus::OutOfMemory: failWith("out of memory"); break;
        case UpdateStatus::Ok: break;
    }
}

// Follows the same rule as endOfEdit, so a change to the statuses listed here has to be made there
// too. Printing any other failure here would repeat a message the callback has given already.
int exitStatusOf(const archive::ArchiveUpdate& update, archive::UpdateStatus status) {
    using archive::UpdateStatus;
    if (status == UpdateStatus::Ok) return EXIT_OK;
    if (status == UpdateStatus::NoHeader || status == UpdateStatus::Interrupted ||
        status == UpdateStatus::OutOfMemory) {
        printUpdateFailure(update, status, update.archivePath);
    }
    return EXIT_FAILED;
}

// The events keep a pointer to the update and no copy, so the update must outlive them. The
// const_cast serves to fit the context's type; printFromEvents turns the pointer back into a const
// one and does not change the update.
archive::UpdateEvents failureEvents(const archive::ArchiveUpdate& update) {
    return archive::UpdateEvents{const_cast<archive::ArchiveUpdate*>(&update), nullptr, nullptr,
                                 nullptr, printFromEvents};
}

}  // namespace quentar::companion
