/*
 * Maps the status of a finished update to EXIT_OK or EXIT_FAILED. For a missing header, an
 * interruption or lack of memory it first prints the message, naming the update's own archive
 * path.
 */
#include "quentar_archive/entry_edit.h"

#include "quentar_archive/commands.h"
#include "quentar_archive/update_messages.h"

namespace quentar::companion {

int endOfEdit(const archive::ArchiveUpdate& update, archive::UpdateStatus status) {
    using archive::UpdateStatus;
    if (status == UpdateStatus::Ok) return EXIT_OK;
    if (status == UpdateStatus::NoHeader || status == UpdateStatus::Interrupted ||
        status == UpdateStatus::OutOfMemory) {
        printUpdateFailure(update, status, update.archivePath);
    }
    return EXIT_FAILED;
}

}  // namespace quentar::companion
