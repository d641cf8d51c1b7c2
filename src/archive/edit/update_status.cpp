/*
 * Turns the engine's update statuses into Status values with a message. During an update the
 * engine calls recordFailure through the events made by reporterEvents, and the first failure is
 * put into words there and kept in the reporter. When the engine returns, statusOf prefers that
 * kept failure and builds a line from the bare status only when none was reported.
 * beginArchiveEdit ties the reporter to the edit, and commitArchiveEdit depends on that tie, so it
 * comes second and with the same reporter.
 */
#include "archive/edit/update_status.h"

#include <string>

#include "archive/edit/attributes_upkeep.h"
#include "archive/read/archive_source.h"
#include "platform/write_problem.h"

namespace quentar::archive {
namespace {

// Which table is full, and the compaction that makes room: at the same size when only the block
// entries of replaced and removed files are in the way, else at the size that fits.
std::string shortfallText(const std::string& name, const archive::CapacityShortfall& shortfall) {
    const auto count = [](std::uint32_t value) { return std::to_string(value); };
    std::string text = "out of hash space in " + name + ": ";
    if (shortfall.blockTableFull) {
        // With 16 hash entries, 14 block entries and 3 more needed, the line says that the table
        // would hold 17 entries and that at most 15 are taken.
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
    // The option is added only for a larger table: at 16 entries now, a fit of 32 gives "--entries
    // 32", while a fit of 16 ends the line after the name.
    if (fit > shortfall.hashEntries) text += " --entries " + count(fit);
    return text;
}

void recordFailure(void* context, UpdateStatus status, const char* path) {
    auto& reporter = *static_cast<UpdateReporter*>(context);
    // The first failure is the one to tell: what follows it is the putting back.
    if (reporter.failure.ok()) {
        // The text is built at once, while the details and the system's write reason still belong
        // to this failure; a write that fails during the putting back could replace the reason.
        reporter.failure = updateFailure(
            reporter.details != nullptr ? *reporter.details : FailureDetails{}, status, path);
    }
    // Outside the test above, so it runs for later failures too: the callback must bear being
    // called more than once.
    if (reporter.failed) reporter.failed();
}

void recordSectors(void* context, const FileSource&, std::uint32_t count) {
    auto& reporter = *static_cast<UpdateReporter*>(context);
    // Calling an empty std::function throws, hence the test.
    if (reporter.sectorsWritten) reporter.sectorsWritten(count);
}

}  // namespace

Status updateFailure(const FailureDetails& details, UpdateStatus status, const char* path) {
    // Built before the switch, so path must not be null whatever the status is.
    const std::string name = path;
    switch (status) {
        case UpdateStatus::Ok: return {};
        case UpdateStatus::CannotOpenArchive:
            return Status(codeOfOpenProblem(details.openProblem),
                          openFailureText(path, details.openProblem, false));
        case UpdateStatus::NoHeader:
            return Status(ErrorCode::NotAnArchive,
                          "no archive header on a 256-byte boundary in " + name);
        case UpdateStatus::InvalidArchive:
            return Status(ErrorCode::InvalidArchive, "invalid mpq file " + name);
        case UpdateStatus::OutOfHashSpace:
            return Status(ErrorCode::TablesFull, shortfallText(name, details.shortfall));
        case UpdateStatus::TooLarge:
            return Status(ErrorCode::TooLarge, name + " would grow beyond 4 GB");
        case UpdateStatus::SafetyCopyTooLarge:
            return Status(ErrorCode::TooLarge,
                          name + " leaves no room below 4 GB for a safety copy of its tables");
        case UpdateStatus::CannotOpenForWrite:
            return Status(codeOfOpenProblem(details.openProblem),
                          openFailureText(path, details.openProblem, true));
        case UpdateStatus::ArchiveChanged:
            return Status(ErrorCode::Changed, name + " was changed by another program");
        case UpdateStatus::CannotReopenFile:
            return Status(ErrorCode::Changed, "cannot open " + name + " again");
        case UpdateStatus::ReadFailed:
            return Status(ErrorCode::ReadFailed,
                          "error while reading from " + name + " (or it changed while it was read)");
        // The system's reason is the failed write's: writes that put things back note none
        // unless they fail too.
        case UpdateStatus::WriteFailed:
            return Status(ErrorCode::WriteFailed,
                          "error while writing to " + name + platform::lastWriteReason());
        case UpdateStatus::HeaderWriteFailed:
            return Status(ErrorCode::WriteFailed, "error while writing the header of " + name +
                                                      platform::lastWriteReason());
        case UpdateStatus::HashTableWriteFailed:
            return Status(ErrorCode::WriteFailed, "error while writing the hash table of " + name +
                                                      platform::lastWriteReason());
        case UpdateStatus::BlockTableWriteFailed:
            return Status(ErrorCode::WriteFailed, "error while writing the block table of " +
                                                      name + platform::lastWriteReason());
        case UpdateStatus::Interrupted:
            return Status(ErrorCode::Interrupted, "operation canceled; " + name + " is as it was");
        case UpdateStatus::OutOfMemory: return Status(ErrorCode::OutOfMemory, "out of memory");
    }
    // A status value without a case above ends here, as there is no default.
    return Status(ErrorCode::InvalidArchive, "invalid mpq file " + name);
}

UpdateEvents reporterEvents(UpdateReporter& reporter) {
    // Filled by position: the reporter comes back as the context of both callbacks, which cast it
    // to UpdateReporter, and the two null members are events that are not listened to.
    return UpdateEvents{&reporter, nullptr, recordSectors, nullptr, recordFailure};
}

Status statusOf(const UpdateReporter& reporter, UpdateStatus status) {
    // Success is decided by the status alone, even if the reporter holds a failure.
    if (status == UpdateStatus::Ok) return {};
    // The kept failure wins over the status returned, because it may name another path than the
    // archive's, such as that of a file being added.
    if (!reporter.failure.ok()) return reporter.failure;
    // No header, a stop and no memory have no report of their own.
    return updateFailure(reporter.details != nullptr ? *reporter.details : FailureDetails{}, status,
                         reporter.archivePath);
}

Status beginArchiveEdit(ArchiveEdit& edit, const char* path, std::uint32_t threads,
                        std::uint32_t waitMilliseconds, UpdateReporter& reporter) {
    // From here the reporter points into the edit, and the edit's settings point to the reporter's
    // events, so neither object may move or go away before the commit is over. The failure member
    // is not reset: a reporter that has already kept one would hand back that old failure, so a
    // new edit wants a fresh reporter.
    reporter.details = &edit.update.details;
    reporter.archivePath = path;
    reporter.events = reporterEvents(reporter);
    const EditSettings settings{.openPath = path,
                                .path = path,
                                .threads = threads,
                                .waitMilliseconds = waitMilliseconds,
                                .events = &reporter.events};
    return statusOf(reporter, beginEdit(edit, settings));
}

Status commitArchiveEdit(ArchiveEdit& edit, UpdateReporter& reporter) {
    // Done before commitEdit so that what it changes in the edit is part of the same commit. If it
    // fails, its Status is returned as it is and nothing is committed.
    if (Status kept = keepAttributesExact(edit); !kept) return kept;
    // Forgets the reason of any earlier write. It has to come before commitEdit, during which
    // recordFailure may already add lastWriteReason to its message.
    platform::noteWriteProblem(platform::WriteProblem::None);
    return statusOf(reporter, commitEdit(edit));
}

}  // namespace quentar::archive
