/*
 * Gives each error code a short lower-case text in static storage, so the pointer needs no release
 * and the call can neither allocate nor throw, even for out of memory.
 */
#include "quentar/status.h"

namespace quentar {

const char* errorCodeText(ErrorCode code) noexcept {
    switch (code) {
        case ErrorCode::Ok: return "ok";
        case ErrorCode::InvalidArgument: return "invalid argument";
        case ErrorCode::NotFound: return "not found";
        case ErrorCode::NotAnArchive: return "not an archive";
        case ErrorCode::InvalidArchive: return "invalid archive";
        case ErrorCode::CutShort: return "cut short";
        case ErrorCode::Busy: return "busy";
        case ErrorCode::PermissionDenied: return "permission denied";
        case ErrorCode::AlreadyExists: return "already exists";
        case ErrorCode::TablesFull: return "tables full";
        case ErrorCode::TooLarge: return "too large";
        case ErrorCode::Changed: return "changed";
        case ErrorCode::ReadFailed: return "read failed";
        case ErrorCode::WriteFailed: return "write failed";
        case ErrorCode::Damaged: return "damaged";
        case ErrorCode::Unsupported: return "unsupported";
        case ErrorCode::Refused: return "refused";
        case ErrorCode::Interrupted: return "interrupted";
        case ErrorCode::OutOfMemory: return "out of memory";
    }
    // Reached only by a value that is none of the codes above, such as a cast integer. With no
    // default in the switch, a compiler can warn of a new code that lacks a text.
    return "unknown";
}

}  // namespace quentar
