// The record the fault-injecting backend appends for every file operation, and a reader of the
// whole log for the tests. A record is written with one system call as soon as its operation
// is done, so a log survives the process being killed right behind it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quentar::testing {

enum class FaultOp : std::uint32_t {
    OpenRead,
    OpenWrite,
    Size,
    Seek,
    Read,
    Write,
    Copy,
    Flush,
    StartFlush,
    Truncate,
    Stamp,
    CreateNew,
    CopyPermissions,
    Replace,
    Remove,
};

struct FaultRecord {
    std::uint32_t op;          // a FaultOp
    std::uint32_t index;       // the operation's number in its thread, from 0
    std::uint32_t thread;      // the thread's number: 0 the main thread, then in start order
    std::uint32_t reserved;
    std::int64_t handle;       // the descriptor operated on (the destination of a copy); the
                               // new descriptor of an open, -1 when it failed
    std::uint64_t position;    // where a write or copy began; the size given to a truncate
    std::uint64_t requested;   // bytes asked for
    std::uint64_t result;      // bytes moved, or 1 / 0 for success / failure
    std::uint64_t dataBytes;   // bytes following the record: what a write or copy left in the
                               // file, the path of an open, a create or a removal, or the two
                               // paths of a replacement (from, a zero byte, to)
};

inline const char* faultOpName(FaultOp op) {
    static const char* const kNames[] = {"open-read",
                                         "open-write",
                                         "size",
                                         "seek",
                                         "read",
                                         "write",
                                         "copy",
                                         "flush",
                                         "start-flush",
                                         "truncate",
                                         "stamp",
                                         "create-new",
                                         "copy-permissions",
                                         "replace",
                                         "remove"};
    return kNames[static_cast<std::uint32_t>(op)];
}

struct LoggedOp {
    FaultRecord record;
    std::string data;
    FaultOp op() const { return static_cast<FaultOp>(record.op); }
};

// Every record of a log file; records cut short at its end (a process killed while it wrote
// one) are left out.
std::vector<LoggedOp> readFaultLog(const std::string& path);

}  // namespace quentar::testing
