#include "archive/read/block_transfer.h"

#include <memory>
#include <new>
#include <vector>

#include "archive/format/text_format.h"
#include "cipher/block_cipher.h"

namespace quentar::archive {
namespace {

constexpr std::uint32_t PIECE_BYTES = 1u << 20;

bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

// One cipher stream of the block, `length` bytes at `at`, under the keys' addend.
bool moveStream(const Archive& archive, std::uint64_t at, std::uint32_t length,
                const BlockKeys& keys, std::uint32_t addend, unsigned char* buffer,
                const ByteSink& sink, const std::string& label, std::string& error) {
    if (!readAt(archive.source, at, buffer, length)) {
        return fail(error, label + ": cannot read the data at " + decimal(at));
    }
    if (keys.rekey) {
        cipher::decryptWithKey(keys.from + addend, buffer, length);
        cipher::encryptWithKey(keys.to + addend, buffer, length);
    }
    if (!sink(buffer, length)) return fail(error, label + ": the output took no more");
    return true;
}

}  // namespace

bool transferBlock(const Archive& archive, std::uint32_t blockIndex, const BlockKeys& keys,
                   const ByteSink& sink, std::string& error) {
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
    const bool sectored = keys.rekey;
    if (sectored && archive.sectorSize == 0) {
        return fail(error, label + ": the sector shift gives no usable sector size");
    }
    const std::uint32_t piece = sectored ? archive.sectorSize : PIECE_BYTES;
    const std::uint32_t largest = block.compressedSize < piece ? block.compressedSize : piece;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[largest + 1]);
    if (buffer == nullptr) return fail(error, label + ": no memory for " + decimal(largest));

    if (sectored && (block.flags & COMPRESSION_FLAGS) != 0) {
        std::vector<std::uint32_t> table;
        if (!readOffsetTable(archive, blockIndex, keys.from, table, error)) return false;
        std::vector<unsigned char> stored(table.size() * 4);
        for (std::size_t k = 0; k < table.size(); ++k) {
            archive::storeU32(stored.data() + 4 * k, table[k]);
        }
        cipher::encryptWithKey(keys.to - 1, stored.data(),
                               static_cast<std::uint32_t>(stored.size()));
        if (!sink(stored.data(), stored.size())) {
            return fail(error, label + ": the output took no more");
        }
        for (std::uint32_t k = 0; k + 1 < table.size(); ++k) {
            if (!moveStream(archive, start + table[k], table[k + 1] - table[k], keys, k,
                            buffer.get(), sink, label, error)) {
                return false;
            }
        }
        return true;
    }
    std::uint32_t sector = 0;
    for (std::uint64_t done = 0; done < block.compressedSize; done += piece, ++sector) {
        const std::uint64_t left = block.compressedSize - done;
        const auto length = static_cast<std::uint32_t>(left < piece ? left : piece);
        if (!moveStream(archive, start + done, length, keys, sector, buffer.get(), sink, label,
                        error)) {
            return false;
        }
    }
    return true;
}

}  // namespace quentar::archive
