/*
 * Reads a whole fault log into memory and splits it into operations, stepping from each fixed-size
 * record over the data bytes it announces.
 */
#include "tests/platform/fault_log.h"

#include <cstring>

#include "tests/support/test_files.h"

namespace quentar::testing {

std::vector<LoggedOp> readFaultLog(const std::string& path) {
    const std::string bytes = readText(path);
    std::vector<LoggedOp> ops;
    std::size_t at = 0;
    while (bytes.size() - at >= sizeof(FaultRecord)) {
        LoggedOp op{};
        std::memcpy(&op.record, bytes.data() + at, sizeof(FaultRecord));
        at += sizeof(FaultRecord);
        // Comparing with what remains, not adding to the offset, keeps a huge dataBytes from
        // overflowing.
        if (bytes.size() - at < op.record.dataBytes) break;
        op.data = bytes.substr(at, op.record.dataBytes);
        at += op.record.dataBytes;
        ops.push_back(std::move(op));
    }
    return ops;
}

}  // namespace quentar::testing
