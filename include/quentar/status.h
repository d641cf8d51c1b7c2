// The outcome of every call of the library that can fail: a code a program can act on and a
// message a person can read. A message names the file, the entry or the name concerned, in one
// or more lines (separated by '\n'), without a program's name in front: a program prints each
// line behind its own prefix. Both types are [[nodiscard]]: an outcome cannot be dropped without
// saying so.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quentar {

// The codes are stable: new ones may be added, none is renumbered. The C API's QUENTAR_E_*
// carry the same numbers.
enum class ErrorCode : int {
    Ok = 0,
    InvalidArgument = 1,   // a value the call cannot take (an empty name, a mode beyond a byte)
    NotFound = 2,          // no such file, folder, entry or name
    NotAnArchive = 3,      // no archive header on any 256-byte boundary
    InvalidArchive = 4,    // the header or the tables are unusable
    CutShort = 5,          // the tables reach past the end of the file (a copy that stopped)
    Busy = 6,              // another program holds the file
    PermissionDenied = 7,  // the permissions or a read-only file system refuse it
    AlreadyExists = 8,     // a file that must be new is there
    TablesFull = 9,        // the hash table or the block table cannot take what is asked
    TooLarge = 10,         // beyond what the format's 32-bit positions and sizes hold
    Changed = 11,          // the archive or a file changed while it was worked on
    ReadFailed = 12,
    WriteFailed = 13,      // a write or a flush failed: a full disk, a file size limit, ...
    Damaged = 14,          // an entry's data does not read back
    Unsupported = 15,      // stored in a way this library cannot read
    Refused = 16,          // a rule refuses it: a name the archive or its listfile cannot hold,
                           // a path outside the tree, a link loop, two names that differ in case
    Interrupted = 17,      // a stop was asked for (a signal); the archive is as it was
    OutOfMemory = 18,
};

// "ok", "invalid argument", ...: the code in words.
const char* errorCodeText(ErrorCode code) noexcept;

class [[nodiscard]] Status {
public:
    Status() noexcept = default;  // success
    Status(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

    bool ok() const noexcept { return code_ == ErrorCode::Ok; }
    explicit operator bool() const noexcept { return ok(); }
    ErrorCode code() const noexcept { return code_; }
    // Empty on success.
    const std::string& message() const noexcept { return message_; }

private:
    ErrorCode code_ = ErrorCode::Ok;
    std::string message_;
};

// A value, or the Status of why there is none.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts to its result
    // `failure` must not be ok; an ok status without a value is a fault of the caller and turns
    // into InvalidArgument.
    Result(Status failure) : status_(std::move(failure)) {  // NOLINT
        if (status_.ok()) status_ = Status(ErrorCode::InvalidArgument, "a result without a value");
    }

    bool ok() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    // Success when there is a value.
    const Status& status() const noexcept { return status_; }

    // Only when ok().
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }

private:
    std::optional<T> value_;
    Status status_;
};

}  // namespace quentar
