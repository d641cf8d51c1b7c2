#include "archive/read/block_transfer.h"

#include <memory>
#include <new>
#include <vector>

#include "archive/format/offset_table.h"
#include "archive/format/text_format.h"
#include "cipher/block_cipher.h"
#include "platform/ordered_pipeline.h"
#include "platform/threads.h"

namespace quentar::archive {
namespace {

// The sectors of one piece: sector `first + j` is bytes[bounds[j] - bounds[0], bounds[j + 1] -
// bounds[0]).
struct RekeyPiece {
    unsigned char* bytes;
    const std::uint32_t* bounds;
    std::uint32_t first;
    BlockKeys keys;
};

void rekeySector(void* context, std::uint32_t job, std::uint32_t) {
    const auto& piece = *static_cast<const RekeyPiece*>(context);
    unsigned char* at = piece.bytes + (piece.bounds[job] - piece.bounds[0]);
    const std::uint32_t length = piece.bounds[job + 1] - piece.bounds[job];
    const std::uint32_t sector = piece.first + job;
    cipher::reencryptWithKeys(piece.keys.from + sector, piece.keys.to + sector, at, length);
}

struct Slot {
    unsigned char* buffer = nullptr;  // room for a piece, set up once
    RekeyPiece piece{};
    platform::JobBatch batch{};
    std::uint32_t length = 0;
};

// The pieces of a block encrypted again, read one behind the other into the pipeline's records,
// their sectors handed to the pool, and handed on in order. With more than one piece and a
// pool, a thread of its own reads, so that the reading goes on while the pieces are handed
// on (written).
struct Pieces {
    const Archive& archive;
    std::uint64_t start;
    const std::vector<std::uint32_t>& bounds;
    std::uint32_t room;
    BlockKeys keys;
    const std::string& label;
    platform::OrderedPipeline<Slot>& pipe;

    std::size_t nextStream = 0;  // the first stream not read yet, the reader's
    // Set by the reader before it finishes.
    bool failed = false;
    std::uint64_t failedAt = 0;
};

std::size_t streamsOf(const Pieces& pieces) {
    return pieces.bounds.size() - 1;
}

// The streams of the next piece: from nextStream up to `*end`; its bytes are the piece's weight.
std::uint32_t nextPieceLength(const Pieces& pieces, std::size_t* end) {
    const std::vector<std::uint32_t>& bounds = pieces.bounds;
    const std::size_t k = pieces.nextStream;
    std::size_t m = k + 1;
    while (m < streamsOf(pieces) && bounds[m + 1] - bounds[k] <= pieces.room) ++m;
    *end = m;
    return bounds[m] - bounds[k];
}

// Reads the next piece into the next record and hands it over, its sectors to the pool; false
// when the read failed.
bool readPiece(Pieces& pieces) {
    Slot& slot = pieces.pipe.next();
    const std::size_t k = pieces.nextStream;
    std::size_t m = 0;
    slot.length = nextPieceLength(pieces, &m);
    if (!readAt(pieces.archive.source, pieces.start + pieces.bounds[k], slot.buffer, slot.length)) {
        pieces.failed = true;
        pieces.failedAt = pieces.start + pieces.bounds[k];
        return false;
    }
    slot.piece = RekeyPiece{slot.buffer, pieces.bounds.data() + k, static_cast<std::uint32_t>(k),
                            pieces.keys};
    slot.batch = platform::JobBatch{rekeySector, &slot.piece, static_cast<std::uint32_t>(m - k)};
    pieces.pipe.hand(slot.length, &slot.batch);
    pieces.nextStream = m;
    return true;
}

void runPieceReader(void* context) {
    auto& pieces = *static_cast<Pieces*>(context);
    while (pieces.nextStream < streamsOf(pieces)) {
        std::size_t end = 0;
        if (!pieces.pipe.waitForRoom(nextPieceLength(pieces, &end)) || !readPiece(pieces)) break;
    }
    pieces.pipe.finish();
}

Status handPiecesOn(Pieces& pieces, bool pooled, const ByteSink& sink) {
    const bool threaded =
        pooled && pieces.bounds[streamsOf(pieces)] - pieces.bounds[0] > pieces.room;
    platform::Thread reader;
    bool started = false;
    if (threaded) {
        reader.run = runPieceReader;
        reader.argument = &pieces;
        started = platform::startThread(reader);
    }
    Status outcome;
    for (;;) {
        Slot* slot = nullptr;
        if (started) {
            slot = pieces.pipe.take();
        } else {
            // The pieces after the one handed on next are read while the threads work.
            std::size_t end = 0;
            while (pieces.nextStream < streamsOf(pieces) &&
                   pieces.pipe.fits(nextPieceLength(pieces, &end))) {
                if (!readPiece(pieces)) break;
            }
            slot = pieces.failed ? nullptr : pieces.pipe.oldest();
        }
        if (slot == nullptr) {
            if (pieces.failed) {
                outcome =
                    Status(ErrorCode::ReadFailed,
                           pieces.label + ": cannot read the data at " + decimal(pieces.failedAt));
            }
            break;
        }
        if (!sink(slot->buffer, slot->length)) {
            outcome = Status(ErrorCode::WriteFailed, pieces.label + ": the output took no more");
            break;
        }
        pieces.pipe.giveBack();
    }
    if (started) {
        pieces.pipe.cancel();
        platform::joinThread(reader);
    }
    // Every piece handed to the threads is waited for, in the order handed over, before its
    // buffer goes.
    while (pieces.pipe.oldest() != nullptr) pieces.pipe.giveBack();
    return outcome;
}

}  // namespace

Status transferBlock(const Archive& archive, std::uint32_t blockIndex, const BlockKeys& keys,
                     const ByteSink& sink, platform::JobPool* pool, TransferRoom* kept) {
    TransferRoom own;
    TransferRoom& memoryRoom = kept != nullptr ? *kept : own;
    const std::string label = "block " + decimal(blockIndex);
    if (blockIndex >= archive.blockTable.size()) {
        return Status(ErrorCode::InvalidArchive, label + " is not in the block table");
    }
    const archive::BlockEntry& block = archive.blockTable[blockIndex];
    const std::uint64_t start = std::uint64_t{archive.archiveStart} + block.filePos;
    if (!blockWithinFile(archive, block)) {
        return Status(ErrorCode::CutShort, label + ": data " + decimal(start) + ".." +
                                               decimal(start + block.compressedSize) +
                                               " reaches past the end of the file");
    }
    if (keys.rekey && archive.sectorSize == 0) {
        return Status(ErrorCode::InvalidArchive,
                      label + ": the sector shift gives no usable sector size");
    }

    // Where each cipher stream begins within the block, and where the last one ends. Bytes
    // handed on as they are form one stream.
    std::vector<std::uint32_t> bounds;
    if (keys.rekey && blockHasOffsetTable(block.flags)) {
        // Under sector checksums the checksum table is the stream behind the last sector,
        // encrypted as one more sector would be.
        std::string error;
        if (!readOffsetTable(archive, blockIndex, keys.from, bounds, error)) {
            return Status(ErrorCode::Damaged, std::move(error));
        }
        // Only an encrypted block has a key to change.
        std::vector<unsigned char> stored(bounds.size() * 4);
        encodeOffsetTableWords(bounds, true, keys.to, stored.data());
        if (!sink(stored.data(), stored.size())) {
            return Status(ErrorCode::WriteFailed, label + ": the output took no more");
        }
    } else if (keys.rekey && (block.flags & BLOCK_SINGLE_UNIT) != 0) {
        // One piece, one stream under the key of sector 0.
        bounds = {0, block.compressedSize};
    } else if (keys.rekey) {
        for (std::uint64_t at = 0; at < block.compressedSize; at += archive.sectorSize) {
            bounds.push_back(static_cast<std::uint32_t>(at));
        }
        bounds.push_back(block.compressedSize);
    } else {
        bounds = {0, block.compressedSize};
    }
    if (bounds.size() < 2) return {};

    // Pieces of whole streams, each read at once; a stream longer than a piece is a piece.
    const std::size_t streams = bounds.size() - 1;
    std::uint32_t largest = 0;
    for (std::size_t k = 0; k < streams; ++k) {
        const std::uint32_t length = bounds[k + 1] - bounds[k];
        if (length > largest) largest = length;
    }
    const std::uint32_t total = bounds[streams] - bounds[0];
    std::uint32_t room = total < TRANSFER_PIECE_BYTES ? total : TRANSFER_PIECE_BYTES;
    if (room < largest) room = largest;
    const std::uint32_t slotCount = keys.rekey && pool != nullptr ? TRANSFER_PIECES : 1;
    std::unique_ptr<unsigned char[]>* buffers = memoryRoom.slots;
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        std::unique_ptr<unsigned char[]>& memory = buffers[i];
        if (memoryRoom.bytes[i] < room + 1) {
            memory.reset(new (std::nothrow) unsigned char[room + 1]);
            memoryRoom.bytes[i] = memory != nullptr ? room + 1 : 0;
        }
        if (memory == nullptr)
            return Status(ErrorCode::OutOfMemory, label + ": no memory for " + decimal(room));
    }
    if (!keys.rekey) {
        // One stream of plain bytes, handed on a piece at a time.
        unsigned char* buffer = buffers[0].get();
        for (std::uint32_t done = 0; done < total;) {
            const std::uint32_t length = total - done < room ? total - done : room;
            if (!readAt(archive.source, start + done, buffer, length)) {
                return Status(ErrorCode::ReadFailed,
                              label + ": cannot read the data at " + decimal(start + done));
            }
            if (!sink(buffer, length)) {
                return Status(ErrorCode::WriteFailed, label + ": the output took no more");
            }
            done += length;
        }
        return {};
    }
    // Without a pool the sectors are encrypted again on this thread, as each piece is handed on.
    platform::JobPool alone;
    if (pool == nullptr && !platform::openJobPool(alone, 0)) {
        return Status(ErrorCode::OutOfMemory,
                      label + ": no memory for " + decimal(room));  // not reached
    }
    // The pieces in flight: as many as there are buffers, each at most `room` bytes.
    platform::OrderedPipeline<Slot> pipe;
    if (!pipe.open(pool != nullptr ? *pool : alone,
                   platform::PipelineBounds{std::uint64_t{slotCount} * room, slotCount})) {
        return Status(ErrorCode::OutOfMemory, label + ": no memory for " + decimal(room));
    }
    for (std::uint32_t i = 0; i < slotCount; ++i) pipe.record(i).buffer = buffers[i].get();
    Pieces pieces{archive, start, bounds, room, keys, label, pipe};
    return handPiecesOn(pieces, pool != nullptr, sink);
}

}  // namespace quentar::archive
