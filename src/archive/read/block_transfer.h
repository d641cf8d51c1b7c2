// A block's stored bytes handed on as they are, or with every cipher stream of it (the offset
// table under key - 1, sector k under key + k) decrypted with one key and encrypted with
// another: what moving a file whose key depends on its name or its position takes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/read/archive_reader.h"
#include "platform/job_pool.h"

namespace quentar::archive {

struct BlockKeys {
    bool rekey = false;      // false: the bytes as stored
    std::uint32_t from = 0;  // block keys (those of sector 0)
    std::uint32_t to = 0;
};

// Hands block `blockIndex`'s compressedSize stored bytes to `sink`, in pieces of up to
// TRANSFER_PIECE_BYTES read at once. A compressed block's offset table is decrypted and checked
// first; an uncompressed block is cut into sectors of the archive's sector size; a single unit
// is one stream. With `pool`, the sectors of a piece are encrypted again on its threads while
// the next pieces are read (up to TRANSFER_PIECES at once), else on the calling thread. A
// failure's message names the block; its code tells the block's fault (InvalidArchive, CutShort,
// Damaged), a read (ReadFailed), the sink's refusal (WriteFailed) or OutOfMemory.
// What a block handed on holds in memory at most: this many pieces of this many bytes (or of
// one stream, when that is longer).
inline constexpr std::uint32_t TRANSFER_PIECE_BYTES = 2u << 20;
inline constexpr std::uint32_t TRANSFER_PIECES = 4;

// The memory of the pieces, kept from one block to the next: a compaction of many blocks
// allocates (and the system maps) it once.
struct TransferRoom {
    std::unique_ptr<unsigned char[]> slots[TRANSFER_PIECES];
    std::uint32_t bytes[TRANSFER_PIECES] = {};  // of each slot
};

Status transferBlock(const Archive& archive, std::uint32_t blockIndex, const BlockKeys& keys,
                     const ByteSink& sink, platform::JobPool* pool = nullptr,
                     TransferRoom* kept = nullptr);

}  // namespace quentar::archive
