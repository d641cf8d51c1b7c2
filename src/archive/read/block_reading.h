// Blocks read on every core. A block's sectors are streams of their own (each its own cipher
// stream and, compressed, its own implode stream), so they can be decrypted and decoded in any
// order on any thread; the reader hands each block's bytes on in order, so what a sink takes is
// the same for every thread count. The calling thread reads the stored bytes by position, a run
// of sectors at a time, and hands the runs to a job pool (platform/job_pool.h) ahead of time,
// so that later runs are decoded while it hands the earlier ones on; a few MiB of them at most
// are held at once, a sector claimed larger alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/read/archive_reader.h"
#include "platform/job_pool.h"

namespace quentar::archive {

// The threads that decrypt and decode for readBlocks; workers are started only when there is
// work for them, and those the system cannot start are done without.
struct ReadingThreads {
    platform::JobPool pool;
};

// The threads a reading command uses when none are asked for: the processors this process may
// run on.
std::uint32_t defaultReadingThreads();

// Prepares `threads` threads in all, the calling one among them (1: it does everything itself).
// False when memory for the workers' records cannot be had.
[[nodiscard]] bool startReadingThreads(ReadingThreads& reading, std::uint32_t threads);

// A check of a block's content where it is decoded. `prepare` is told on the calling thread, in
// order, of each run of the block's units before the run goes to the threads (`at`, its place in
// the block, and its length), so that whatever the check reads it reads there, into `room`
// (`count` bytes the reader keeps for the run, none made per run); `check` is then told the run's
// bytes and given that room back on the thread that decoded them (0 to highestReadingThread),
// runs of one block on several threads at once and in any order. False from either stops the
// block, as a unit that does not decode does (a comparison that found a difference).
struct UnitCheck {
    bool (*prepare)(void* context, std::uint64_t at, std::size_t count,
                    unsigned char* room) = nullptr;
    bool (*check)(void* context, std::uint64_t at, const unsigned char* bytes, std::size_t count,
                  const unsigned char* room, std::uint32_t thread) = nullptr;
    void* context = nullptr;
};

// The threads a UnitCheck may be told of: 0 to this, inclusive (`reading` null: the calling one).
std::uint32_t highestReadingThread(const ReadingThreads* reading);

// One block to read. Its bytes go to `sink` in order, piece by piece; without a sink they are
// decoded and dropped (verify), or only told to `check`. The outcome: `done`, or `error` naming
// the block and what went wrong, as extractBlockTo names it; what the sink took so far is then
// incomplete. `unsupported`: the error is a sector (or a single unit) of a kind that cannot be
// read here (its type byte named), which is no damage.
struct BlockRead {
    std::uint32_t blockIndex = 0;
    std::uint32_t key = 0;  // the block key; consulted only for encrypted blocks
    const ByteSink* sink = nullptr;
    const UnitCheck* check = nullptr;
    bool done = false;
    std::string error;
    bool unsupported = false;
};

// Told on the calling thread how many more bytes of the blocks were handed on (or dropped).
using ReadProgress = std::function<void(std::uint64_t bytes)>;

// Reads the `count` blocks in the order given, the failure of one stopping none of the others.
// `reading` null: everything on the calling thread.
void readBlocks(const Archive& archive, BlockRead* reads, std::size_t count,
                ReadingThreads* reading, const ExtractOptions& options = {},
                const ReadProgress* progress = nullptr);

// A block's bytes pulled on the calling thread a unit at a time (a sector, or a piece of an
// uncompressed block): only the unit at hand is held.
struct BlockCursor {
    struct State;
    std::unique_ptr<State> state;
    BlockCursor();
    BlockCursor(BlockCursor&&) noexcept;
    BlockCursor& operator=(BlockCursor&&) noexcept;
    ~BlockCursor();
};

// Looks at block `blockIndex` (read with the block key `key`) and reads its offset table;
// false, with `error` naming the block, when it cannot be read. `archive` must outlive it.
bool openBlockCursor(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                     BlockCursor& cursor, std::string& error);
// The file size of the cursor's block.
std::uint64_t cursorSize(const BlockCursor& cursor);
// The next unit's bytes, decrypted and decoded; empty at the end. False, with `error`, when it
// does not read back (`unsupported`, when given, telling a kind that cannot be read here).
bool nextBlockUnit(BlockCursor& cursor, Bytes& bytes, std::string& error,
                   bool* unsupported = nullptr);

// The type bytes of block `blockIndex`'s shorter sectors under BLOCK_COMPRESSED (its single
// unit's, stored as one), each once in ascending order, read with the block key `key`; empty
// for a block without type bytes. Reads its offset table and the first word of each such
// sector (the whole of a small block at once). False, with `error`, when it cannot be read.
bool sectorTypesOf(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                   std::vector<std::uint8_t>& types, std::string& error);

// Whether block `blockIndex` is of a kind other tools write: its flags tell a single unit and
// sector checksums; under BLOCK_COMPRESSED its type bytes (read with `key`) are looked at for
// any but implode's. A block whose type bytes cannot be read is taken for one of ours.
bool ofOtherToolsKind(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key);

// Whether block `blockIndex` is stored in the mode whose block flags are `given`: the same flags,
// or the same compression and cipher for a block of another tool's kind (sameStoredMode), whose
// type bytes are read only where the flags differ.
bool storedInMode(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                  std::uint32_t given);

}  // namespace quentar::archive
