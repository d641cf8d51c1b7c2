#include "archive/read/block_transfer.h"

#include <memory>
#include <new>
#include <vector>

#include "archive/format/text_format.h"
#include "cipher/block_cipher.h"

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
    cipher::decryptWithKey(piece.keys.from + sector, at, length);
    cipher::encryptWithKey(piece.keys.to + sector, at, length);
}

}  // namespace

bool transferBlock(const Archive& archive, std::uint32_t blockIndex, const BlockKeys& keys,
                   const ByteSink& sink, std::string& error, platform::JobPool* pool) {
    const std::string label = "block " + decimal(blockIndex);
    if (blockIndex >= archive.blockTable.size()) {
        return fail(error, label + " is not in the block table");
    }
    const archive::BlockEntry& block = archive.blockTable[blockIndex];
    const std::uint64_t start = std::uint64_t{archive.archiveStart} + block.filePos;
    if (start + block.compressedSize > archive.source.size) {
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
    if (keys.rekey && (block.flags & COMPRESSION_FLAGS) != 0) {
        if (!readOffsetTable(archive, blockIndex, keys.from, bounds, error)) return false;
        std::vector<unsigned char> stored(bounds.size() * 4);
        for (std::size_t k = 0; k < bounds.size(); ++k) {
            archive::storeU32(stored.data() + 4 * k, bounds[k]);
        }
        cipher::encryptWithKey(keys.to - 1, stored.data(),
                               static_cast<std::uint32_t>(stored.size()));
        if (!sink(stored.data(), stored.size())) {
            return fail(error, label + ": the output took no more");
        }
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
    struct Slot {
        std::unique_ptr<unsigned char[]> buffer;
        RekeyPiece piece{};
        platform::JobBatch batch{};
        std::uint32_t length = 0;
        bool submitted = false;
    };
    Slot slots[TRANSFER_PIECES];
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        slots[i].buffer.reset(new (std::nothrow) unsigned char[room + 1]);
        if (slots[i].buffer == nullptr)
            return fail(error, label + ": no memory for " + decimal(room));
    }
    if (!keys.rekey) {
        // One stream of plain bytes, handed on a piece at a time.
        unsigned char* buffer = slots[0].buffer.get();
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
    std::size_t nextStream = 0;  // the first stream not read yet
    std::uint32_t oldest = 0;    // the slot handed on next
    // Every piece handed to the threads is waited for, in the order handed over, before its
    // buffer goes.
    struct Waiter {
        platform::JobPool* pool;
        Slot* slots;
        std::uint32_t count;
        const std::uint32_t& oldest;
        ~Waiter() {
            for (std::uint32_t i = 0; i < count; ++i) {
                Slot& slot = slots[(oldest + i) % count];
                if (slot.submitted) platform::waitForJobs(*pool, slot.batch);
            }
        }
    } waiter{pool, slots, slotCount, oldest};
    std::uint32_t held = 0;  // slots read and not handed on yet
    while (nextStream < streams || held > 0) {
        // The pieces after the one handed on next are read while the threads work.
        while (held < slotCount && nextStream < streams) {
            Slot& slot = slots[(oldest + held) % slotCount];
            const std::size_t k = nextStream;
            std::size_t m = k + 1;
            while (m < streams && bounds[m + 1] - bounds[k] <= room) ++m;
            slot.length = bounds[m] - bounds[k];
            if (!readAt(archive.source, start + bounds[k], slot.buffer.get(), slot.length)) {
                return fail(error,
                            label + ": cannot read the data at " + decimal(start + bounds[k]));
            }
            slot.piece = RekeyPiece{slot.buffer.get(), bounds.data() + k,
                                    static_cast<std::uint32_t>(k), keys};
            const auto count = static_cast<std::uint32_t>(m - k);
            if (pool != nullptr) {
                slot.batch = platform::JobBatch{rekeySector, &slot.piece, count};
                platform::submitJobs(*pool, slot.batch);
                slot.submitted = true;
            } else {
                for (std::uint32_t j = 0; j < count; ++j) rekeySector(&slot.piece, j, 0);
            }
            nextStream = m;
            ++held;
        }
        Slot& slot = slots[oldest];
        if (slot.submitted) {
            platform::waitForJobs(*pool, slot.batch);
            slot.submitted = false;
        }
        if (!sink(slot.buffer.get(), slot.length)) {
            return fail(error, label + ": the output took no more");
        }
        oldest = (oldest + 1) % slotCount;
        --held;
    }
    return true;
}

}  // namespace quentar::archive
