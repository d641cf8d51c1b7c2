// Keeping the archive readable through the in-place update. Before the first byte of new data
// is written, the old tables (as stored) are copied beyond the largest end the new archive can
// have and a header naming that copy replaces the original one; the archive still holds
// exactly its old entries, but nothing it needs lies where the new data goes. The final
// header is written only once data and tables are durable. Any failure on the way puts the
// old tables and header back and cuts the file to its old length.
#pragma once

#include <cstdint>

#include "archive/update_layout.h"
#include "cli/run_state.h"

namespace quentar::archive {

// The absolute end of the safety copy; the update needs positions up to it.
std::uint64_t safetyCopyEnd(const RunState& state, const Layout& layout);

// Through the write handle: the archive still holds the header and tables read before, at
// the same length.
bool archiveUnchanged(const RunState& state);

// Writes the safety copy (with the bytes behind the archive that the new data may cover) and
// the header naming it, each made durable. Prints its failure, and then has put the file back
// as it was itself.
bool protectOriginal(const RunState& state, const Layout& layout);

// Makes what was written so far durable: the ordering point between data and header.
bool makeDurable(const RunState& state);

// Hands what was written so far to the disk without waiting, so the next flush is short.
void startMakingDurable(const RunState& state);

// Puts the original tables, header and length back; used after any failure that follows a
// successful protectOriginal. `finalHeaderWritten`: the header naming the new archive was
// (perhaps partly) written. When a step of it fails the header in place still names intact
// tables.
void restoreOriginal(const RunState& state, const Layout& layout, bool finalHeaderWritten);

// Cuts the file behind the completed archive (never shorter than it was).
void finishUpdate(const RunState& state, std::uint32_t newEnd);

}  // namespace quentar::archive
