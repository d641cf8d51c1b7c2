// The update engine's failures as the companion's updating commands tell them: one line on
// standard error where the failure is found, and one for those the engine leaves unsaid.
#pragma once

#include "archive/update.h"

namespace quentar::companion {

// Events whose `failed` prints each failure's line; nothing else is reported.
const archive::UpdateEvents* failurePrintingEvents();

// The line for the statuses the engine reports without a message (no header, a stop, no
// memory); returns EXIT_FAILED for every status but Ok.
int endOfUpdate(archive::UpdateStatus status, const char* archivePath);

}  // namespace quentar::companion
