#include "archive/read/block_transfer.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "archive/format/offset_table.h"
#include "archive/format/text_format.h"
#include "cipher/block_cipher.h"
#include "platform/threads.h"

namespace quentar::archive {
namespace {

bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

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
    unsigned char* buffer = nullptr;
    RekeyPiece piece{};
    platform::JobBatch batch{};
    std::uint32_t length = 0;
    bool submitted = false;
};

// The pieces of a block encrypted again, read one behind the other into a ring of slots, handed
// to the pool and handed on in order. With more than one piece and a pool, a thread of its own
// reads, so that the reading goes on while the pieces are handed on (written).
struct Pieces {
    const Archive& archive;
    std::uint64_t start;
    const std::vector<std::uint32_t>& bounds;
    std::uint32_t room;
    BlockKeys keys;
    platform::JobPool* pool;
    const std::string& label;
    Slot* slots;
    std::uint32_t slotCount;

    std::size_t nextStream = 0;  // the first stream not read yet, the reader's
    std::mutex mutex;
    std::condition_variable ready;  // a piece was read, or the reader stopped
    std::condition_variable freed;  // a slot was handed on, or the reading is called off
    std::uint64_t read = 0;         // pieces read
    std::uint64_t handed = 0;       // pieces handed on
    bool readerDone = false;
    bool canceled = false;
    bool failed = false;
    std::uint64_t failedAt = 0;

    Pieces(const Archive& a, std::uint64_t s, const std::vector<std::uint32_t>& b, std::uint32_t r,
           BlockKeys k, platform::JobPool* p, const std::string& l, Slot* slotsIn,
           std::uint32_t count)
        : archive(a),
          start(s),
          bounds(b),
          room(r),
          keys(k),
          pool(p),
          label(l),
          slots(slotsIn),
          slotCount(count) {}
};

std::size_t streamsOf(const Pieces& pieces) {
    return pieces.bounds.size() - 1;
}

// Reads the next piece into its slot and hands its sectors to the pool; false when the read
// failed.
bool readPiece(Pieces& pieces, std::uint64_t index) {
    Slot& slot = pieces.slots[index % pieces.slotCount];
    const std::vector<std::uint32_t>& bounds = pieces.bounds;
    const std::size_t k = pieces.nextStream;
    std::size_t m = k + 1;
    while (m < streamsOf(pieces) && bounds[m + 1] - bounds[k] <= pieces.room) ++m;
    slot.length = bounds[m] - bounds[k];
    if (!readAt(pieces.archive.source, pieces.start + bounds[k], slot.buffer, slot.length)) {
        pieces.failedAt = pieces.start + bounds[k];
        return false;
    }
    slot.piece =
        RekeyPiece{slot.buffer, bounds.data() + k, static_cast<std::uint32_t>(k), pieces.keys};
    const auto count = static_cast<std::uint32_t>(m - k);
    if (pieces.pool != nullptr) {
        slot.batch = platform::JobBatch{rekeySector, &slot.piece, count};
        platform::submitJobs(*pieces.pool, slot.batch);
        slot.submitted = true;
    } else {
        for (std::uint32_t j = 0; j < count; ++j) rekeySector(&slot.piece, j, 0);
    }
    pieces.nextStream = m;
    return true;
}

void runPieceReader(void* context) {
    auto& pieces = *static_cast<Pieces*>(context);
    std::uint64_t index = 0;
    while (pieces.nextStream < streamsOf(pieces)) {
        {
            std::unique_lock<std::mutex> lock(pieces.mutex);
            pieces.freed.wait(
                lock, [&] { return pieces.canceled || index - pieces.handed < pieces.slotCount; });
            if (pieces.canceled) break;
        }
        const bool ok = readPiece(pieces, index);
        std::lock_guard<std::mutex> lock(pieces.mutex);
        if (!ok) {
            pieces.failed = true;
            break;
        }
        pieces.read = ++index;
        pieces.ready.notify_one();
    }
    std::lock_guard<std::mutex> lock(pieces.mutex);
    pieces.readerDone = true;
    pieces.ready.notify_one();
}

bool handPiecesOn(Pieces& pieces, const ByteSink& sink, std::string& error) {
    const bool threaded =
        pieces.pool != nullptr && pieces.bounds[streamsOf(pieces)] - pieces.bounds[0] > pieces.room;
    platform::Thread reader;
    bool started = false;
    if (threaded) {
        reader.run = runPieceReader;
        reader.argument = &pieces;
        started = platform::startThread(reader);
    }
    bool ok = true;
    for (std::uint64_t index = 0;; ++index) {
        if (started) {
            std::unique_lock<std::mutex> lock(pieces.mutex);
            pieces.ready.wait(lock, [&] { return pieces.read > index || pieces.readerDone; });
            if (pieces.read <= index) {
                if (pieces.failed) {
                    ok = fail(error, pieces.label + ": cannot read the data at " +
                                         decimal(pieces.failedAt));
                }
                break;
            }
        } else {
            // The pieces after the one handed on next are read while the threads work.
            while (pieces.read - pieces.handed < pieces.slotCount &&
                   pieces.nextStream < streamsOf(pieces)) {
                if (!readPiece(pieces, pieces.read)) {
                    ok = fail(error, pieces.label + ": cannot read the data at " +
                                         decimal(pieces.failedAt));
                    break;
                }
                ++pieces.read;
            }
            if (!ok || pieces.read <= index) break;
        }
        Slot& slot = pieces.slots[index % pieces.slotCount];
        if (slot.submitted) {
            platform::waitForJobs(*pieces.pool, slot.batch);
            slot.submitted = false;
        }
        if (!sink(slot.buffer, slot.length)) {
            ok = fail(error, pieces.label + ": the output took no more");
            break;
        }
        std::lock_guard<std::mutex> lock(pieces.mutex);
        pieces.handed = index + 1;
        pieces.freed.notify_one();
    }
    if (started) {
        {
            std::lock_guard<std::mutex> lock(pieces.mutex);
            pieces.canceled = true;
        }
        pieces.freed.notify_one();
        platform::joinThread(reader);
    }
    // Every piece handed to the threads is waited for, in the order handed over, before its
    // buffer goes.
    for (std::uint64_t index = pieces.handed; index < pieces.read; ++index) {
        Slot& slot = pieces.slots[index % pieces.slotCount];
        if (slot.submitted) platform::waitForJobs(*pieces.pool, slot.batch);
        slot.submitted = false;
    }
    return ok;
}

}  // namespace

bool transferBlock(const Archive& archive, std::uint32_t blockIndex, const BlockKeys& keys,
                   const ByteSink& sink, std::string& error, platform::JobPool* pool,
                   TransferRoom* kept) {
    TransferRoom own;
    TransferRoom& memoryRoom = kept != nullptr ? *kept : own;
    const std::string label = "block " + decimal(blockIndex);
    if (blockIndex >= archive.blockTable.size()) {
        return fail(error, label + " is not in the block table");
    }
    const archive::BlockEntry& block = archive.blockTable[blockIndex];
    const std::uint64_t start = std::uint64_t{archive.archiveStart} + block.filePos;
    if (!blockWithinFile(archive, block)) {
        return fail(error, label + ": data " + decimal(start) + ".." +
                               decimal(start + block.compressedSize) +
                               " reaches past the end of the file");
    }
    if (keys.rekey && archive.sectorSize == 0) {
        return fail(error, label + ": the sector shift gives no usable sector size");
    }

    // Where each cipher stream begins within the block, and where the last one ends. Bytes
    // handed on as they are form one stream.
    std::vector<std::uint32_t> bounds;
    if (keys.rekey && blockHasOffsetTable(block.flags)) {
        // Under sector checksums the checksum table is the stream behind the last sector,
        // encrypted as one more sector would be.
        if (!readOffsetTable(archive, blockIndex, keys.from, bounds, error)) return false;
        // Only an encrypted block has a key to change.
        std::vector<unsigned char> stored(bounds.size() * 4);
        encodeOffsetTableWords(bounds, true, keys.to, stored.data());
        if (!sink(stored.data(), stored.size())) {
            return fail(error, label + ": the output took no more");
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
    if (bounds.size() < 2) return true;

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
    Slot slots[TRANSFER_PIECES];
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        std::unique_ptr<unsigned char[]>& memory = memoryRoom.slots[i];
        if (memoryRoom.bytes[i] < room + 1) {
            memory.reset(new (std::nothrow) unsigned char[room + 1]);
            memoryRoom.bytes[i] = memory != nullptr ? room + 1 : 0;
        }
        slots[i].buffer = memory.get();
        if (slots[i].buffer == nullptr)
            return fail(error, label + ": no memory for " + decimal(room));
    }
    if (!keys.rekey) {
        // One stream of plain bytes, handed on a piece at a time.
        unsigned char* buffer = slots[0].buffer;
        for (std::uint32_t done = 0; done < total;) {
            const std::uint32_t length = total - done < room ? total - done : room;
            if (!readAt(archive.source, start + done, buffer, length)) {
                return fail(error, label + ": cannot read the data at " + decimal(start + done));
            }
            if (!sink(buffer, length)) return fail(error, label + ": the output took no more");
            done += length;
        }
        return true;
    }
    Pieces pieces(archive, start, bounds, room, keys, pool, label, slots, slotCount);
    return handPiecesOn(pieces, sink, error);
}

}  // namespace quentar::archive
