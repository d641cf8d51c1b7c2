#include "quentar_archive/update_messages.h"

#include <string>

#include "quentar_archive/commands.h"
#include "quentar_archive/options.h"

namespace quentar::companion {
namespace {

using archive::UpdateStatus;

std::string lineOf(UpdateStatus status, const std::string& path) {
    switch (status) {
        case UpdateStatus::CannotOpenArchive:
            return "cannot open " + path;
        case UpdateStatus::InvalidArchive:
            return path + " is no valid archive";
        case UpdateStatus::OutOfHashSpace:
            return path + " has no free hash slot for the entry";
        case UpdateStatus::TooLarge:
            return path + " would grow beyond 4 GiB";
        case UpdateStatus::SafetyCopyTooLarge:
            return path + " leaves no room below 4 GiB for a safety copy of its tables";
        case UpdateStatus::CannotOpenForWrite:
            return "cannot open " + path + " for write access (is another program using it?)";
        case UpdateStatus::ArchiveChanged:
            return path + " was changed by another program";
        case UpdateStatus::CannotReopenFile:
            return "cannot open " + path + " again";
        case UpdateStatus::ReadFailed:
            return "error while reading from " + path;
        case UpdateStatus::WriteFailed:
            return "error while writing to " + path;
        case UpdateStatus::HeaderWriteFailed:
            return "error while writing the header to " + path;
        case UpdateStatus::HashTableWriteFailed:
            return "error while writing the hash table to " + path;
        case UpdateStatus::BlockTableWriteFailed:
            return "error while writing the block table to " + path;
        case UpdateStatus::NoHeader:
            return "no archive header on a 256-byte boundary in " + path;
        case UpdateStatus::Interrupted:
            return "interrupted; " + path + " is as it was";
        case UpdateStatus::OutOfMemory:
            return "out of memory; " + path + " is as it was";
        case UpdateStatus::Ok:
            break;
    }
    return {};
}

void printFailure(void*, UpdateStatus status, const char* path) {
    failWith(lineOf(status, path));
}

const archive::UpdateEvents EVENTS{nullptr, nullptr, nullptr, nullptr, printFailure};

}  // namespace

const archive::UpdateEvents* failurePrintingEvents() {
    return &EVENTS;
}

int endOfUpdate(UpdateStatus status, const char* archivePath) {
    switch (status) {
        case UpdateStatus::Ok:
            return EXIT_OK;
        case UpdateStatus::NoHeader:
        case UpdateStatus::Interrupted:
        case UpdateStatus::OutOfMemory:
            return failWith(lineOf(status, archivePath));
        default:
            return EXIT_FAILED;
    }
}

}  // namespace quentar::companion
