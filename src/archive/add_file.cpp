#include "archive/add_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/hash_table.h"
#include "archive/sector_storage.h"
#include "cipher/block_cipher.h"
#include "platform/interrupts.h"

namespace quentar::archive {
namespace {

using platform::SeekOrigin;

// The file is read several sectors at a time: fewer system calls, the same bytes stored.
constexpr std::uint32_t kReadChunkBytes = 256 * 1024;
// The dots go out in batches, so that progress shows without a system call per sector.
constexpr std::uint32_t kDotsPerFlush = 256;

unsigned char* allocate(std::uint64_t bytes) {
    return static_cast<unsigned char*>(std::malloc(bytes == 0 ? 1 : static_cast<std::size_t>(bytes)));
}

bool report(const char* format, const char* path) {
    std::printf(format, path);
    return false;
}

bool readAt(platform::FileHandle handle, std::uint32_t position, unsigned char* bytes,
            std::uint32_t count) {
    return platform::setPosition(handle, position, SeekOrigin::Begin) == position &&
           platform::readBytes(handle, bytes, count) == count;
}

bool writeAt(platform::FileHandle handle, std::uint32_t position, const unsigned char* bytes,
             std::uint32_t count) {
    return platform::setPosition(handle, position, SeekOrigin::Begin) == position &&
           platform::writeBytes(handle, bytes, count) == count;
}

// Both tables, kept as stored and decrypted; then the archive's read handle is closed.
bool readTables(RunState& state) {
    state.hashTable = allocate(state.hashBytes);
    state.storedHashTable = allocate(state.hashBytes);
    state.blockTable = allocate(std::uint64_t{state.blockBytes} + TABLE_ENTRY_SIZE);
    state.storedBlockTable = allocate(state.blockBytes);
    if (!state.hashTable || !state.storedHashTable || !state.blockTable || !state.storedBlockTable) {
        return false;
    }
    // Tables that read back short are no archive the writer can update.
    if (!readAt(state.readHandle, state.archiveStart + state.header.hashTablePos,
                state.storedHashTable, state.hashBytes) ||
        !readAt(state.readHandle, state.archiveStart + state.header.blockTablePos,
                state.storedBlockTable, state.blockBytes)) {
        return report("Error: invalid mpq file %s\n", state.archivePath);
    }
    std::memcpy(state.hashTable, state.storedHashTable, state.hashBytes);
    std::memcpy(state.blockTable, state.storedBlockTable, state.blockBytes);
    cipher::decryptBlock(cipher::HASH_TABLE_NAME, state.hashTable, state.hashBytes, 0);
    if (state.blockBytes > 0) {
        cipher::decryptBlock(cipher::BLOCK_TABLE_NAME, state.blockTable, state.blockBytes, 0);
    }
    platform::closeFile(state.readHandle);
    state.readHandle = platform::kClosedFile;
    return true;
}

struct Layout {
    std::uint32_t dataStart;      // absolute: where the new data begins
    std::uint32_t filePos;        // relative to archiveStart
    std::uint32_t sectors;
    std::uint32_t offsetTableBytes;  // 0 without compression
};

Layout planLayout(const RunState& state) {
    Layout layout{};
    layout.dataStart = state.archiveStart + state.header.hashTablePos;
    layout.filePos = state.header.archiveSize - state.hashBytes - state.blockBytes;
    layout.sectors = sectorCount(state.fileSize, state.sectorSize);
    if (state.mode & MODE_COMPRESSION_BITS) layout.offsetTableBytes = (layout.sectors + 1) * 4;
    return layout;
}

// The largest end the new archive can reach: every sector stored as read.
std::uint64_t worstNewEnd(const RunState& state, const Layout& layout) {
    return std::uint64_t{layout.dataStart} + layout.offsetTableBytes + state.fileSize +
           state.hashBytes + state.blockBytes + TABLE_ENTRY_SIZE;
}

void printDot(std::uint32_t index) {
    std::fputs(".", stdout);
    if ((index + 1) % kDotsPerFlush == 0) std::fflush(stdout);
}

// Reads, stores and writes every sector; `compressedSize` ends as the bytes written.
bool writeSectors(RunState& state, const Layout& layout, std::uint32_t* compressedSize) {
    const bool compressing = (state.mode & MODE_COMPRESSION_BITS) != 0;
    const std::uint32_t perChunk =
        state.sectorSize >= kReadChunkBytes ? 1 : kReadChunkBytes / state.sectorSize;
    state.sectorBuffer = allocate(std::uint64_t{state.sectorSize} + 1);
    state.readBuffer = allocate(std::uint64_t{perChunk} * state.sectorSize);
    if (!state.sectorBuffer || !state.readBuffer) return false;

    std::uint32_t written = layout.offsetTableBytes;
    if (compressing) {
        state.offsetTable = allocate(layout.offsetTableBytes);
        if (!state.offsetTable) return false;
        std::memset(state.offsetTable, 0, layout.offsetTableBytes);
        storeU32(state.offsetTable, layout.offsetTableBytes);
        // A placeholder: the sectors follow right behind it as they are produced.
        if (!writeAt(state.writeHandle, layout.dataStart, state.offsetTable,
                     layout.offsetTableBytes)) {
            return report("Error while writing to %s\n", state.archivePath);
        }
    }

    for (std::uint32_t first = 0; first < layout.sectors; first += perChunk) {
        const std::uint32_t inChunk =
            layout.sectors - first < perChunk ? layout.sectors - first : perChunk;
        const std::uint32_t chunkStart = first * state.sectorSize;
        const std::uint64_t wanted = std::uint64_t{inChunk} * state.sectorSize;
        const std::uint32_t chunkBytes = static_cast<std::uint32_t>(
            wanted < state.fileSize - chunkStart ? wanted : state.fileSize - chunkStart);
        const std::uint32_t got = platform::readBytes(state.readHandle, state.readBuffer, chunkBytes);
        std::uint32_t complete = 0;  // bytes of whole sectors stored from this chunk
        for (std::uint32_t k = 0; k < inChunk; ++k) {
            const std::uint32_t index = first + k;
            const std::uint32_t offset = k * state.sectorSize;
            const std::uint32_t length =
                chunkBytes - offset < state.sectorSize ? chunkBytes - offset : state.sectorSize;
            if (got - complete < length) {
                // Store what arrived whole before saying so, as a sector-wise copy would.
                if (!compressing && complete > 0) {
                    platform::writeBytes(state.writeHandle, state.readBuffer, complete);
                }
                return report("Error while reading from %s\n", state.filePath);
            }
            if (platform::interruptRequested()) return false;
            unsigned char* raw = state.readBuffer + offset;
            StoredSector stored{raw, length};
            if (compressing) {
                stored = compressSector(state.mode, state.sectorBuffer, raw, length);
                storeU32(state.offsetTable + (index + 1) * 4, written + stored.length);
            }
            printDot(index);
            written += stored.length;
            encryptStored(state.mode, state.keyName, stored.bytes, stored.length, index,
                          state.fileSize, layout.dataStart);
            if (compressing &&
                platform::writeBytes(state.writeHandle, stored.bytes, stored.length) !=
                    stored.length) {
                return report("Error while writing to %s\n", state.archivePath);
            }
            complete += length;
        }
        if (!compressing &&
            platform::writeBytes(state.writeHandle, state.readBuffer, complete) != complete) {
            return report("Error while writing to %s\n", state.archivePath);
        }
    }

    if (compressing) {
        encryptStored(state.mode, state.keyName, state.offsetTable, layout.offsetTableBytes,
                      0xFFFFFFFF, state.fileSize, layout.dataStart);
        if (!writeAt(state.writeHandle, layout.dataStart, state.offsetTable,
                     layout.offsetTableBytes)) {
            return report("Error while writing to %s\n", state.archivePath);
        }
    }
    std::fputs("\n", stdout);
    *compressedSize = written;
    return true;
}

bool writeTablesAndHeader(RunState& state, const Layout& layout, std::int32_t slot,
                          std::uint32_t hashA, std::uint32_t hashB, std::uint32_t compressedSize) {
    const std::uint32_t newBlockBytes = state.blockBytes + TABLE_ENTRY_SIZE;
    const std::uint32_t hashTablePos =
        fillTableEntries(state.hashTable, state.blockTable, slot, hashA, hashB,
                         state.blockBytes / TABLE_ENTRY_SIZE, compressedSize, state.fileSize,
                         blockFlagsForMode(state.mode), layout.filePos);
    cipher::encryptBlock(cipher::HASH_TABLE_NAME, state.hashTable, state.hashBytes, 0);
    cipher::encryptBlock(cipher::BLOCK_TABLE_NAME, state.blockTable, newBlockBytes, 0);

    ArchiveHeader& header = state.header;
    header.hashTablePos = hashTablePos;
    header.blockTablePos = hashTablePos + state.hashBytes;
    header.archiveSize = hashTablePos + state.hashBytes + newBlockBytes;
    header.hashTableEntries = state.hashBytes / TABLE_ENTRY_SIZE;
    header.blockTableEntries = newBlockBytes / TABLE_ENTRY_SIZE;
    unsigned char headerBytes[HEADER_SIZE];
    encodeHeader(header, headerBytes);

    if (!writeAt(state.writeHandle, state.archiveStart, headerBytes, HEADER_SIZE)) {
        return report("Error while writing mpq header to %s\n", state.archivePath);
    }
    if (!writeAt(state.writeHandle, layout.dataStart + compressedSize, state.hashTable,
                 state.hashBytes)) {
        return report("Error while writing hash table to %s\n", state.archivePath);
    }
    if (platform::writeBytes(state.writeHandle, state.blockTable, newBlockBytes) != newBlockBytes) {
        return report("Error while writing block table to %s\n", state.archivePath);
    }
    return true;
}

}  // namespace

void addFile(RunState& state) {
    if (!readTables(state)) return;

    const std::int32_t existing = findHashEntry(state.filePath, state.hashTable, state.hashBytes);
    if (existing >= 0) releaseHashEntry(state.hashTable, existing);
    std::uint32_t hashA = 0;
    std::uint32_t hashB = 0;
    const std::int32_t slot =
        findFreeHashSlot(state.filePath, state.hashTable, state.hashBytes, &hashA, &hashB);
    if (slot < 0) {
        std::fputs("Error: out of hash space\n", stdout);
        return;
    }

    const Layout layout = planLayout(state);
    // Positions are 32 bits wide: an archive that would end beyond them cannot be written.
    if (worstNewEnd(state, layout) > UINT32_MAX) {
        report("Error: %s would grow beyond 4 GB\n", state.archivePath);
        return;
    }

    state.writeHandle = platform::openForWriting(state.archiveOpenPath);
    if (!platform::isOpen(state.writeHandle)) {
        report("Error: cannot open %s for write access\n", state.archivePath);
        return;
    }
    state.readHandle = platform::openForReading(state.fileOpenPath);
    if (!platform::isOpen(state.readHandle)) {
        report("Error: cannot open file : %s\n", state.filePath);
        return;
    }
    if (platform::setPosition(state.readHandle, 0, SeekOrigin::Begin) != 0 ||
        platform::setPosition(state.writeHandle, layout.dataStart, SeekOrigin::Begin) !=
            layout.dataStart) {
        report("Error while writing to %s\n", state.archivePath);
        return;
    }
    if (platform::interruptRequested()) return;
    std::printf("Adding %s to %s\n", state.filePath, state.archivePath);

    std::uint32_t compressedSize = 0;
    if (!writeSectors(state, layout, &compressedSize)) return;
    if (!writeTablesAndHeader(state, layout, slot, hashA, hashB, compressedSize)) return;
    state.failed = false;
}

}  // namespace quentar::archive
