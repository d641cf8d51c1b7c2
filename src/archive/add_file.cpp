#include "archive/add_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/hash_table.h"
#include "archive/safe_update.h"
#include "archive/update_layout.h"
#include "archive/sector_storage.h"
#include "cipher/block_cipher.h"
#include "platform/interrupts.h"

namespace quentar::archive {
namespace {

using platform::SeekOrigin;

// The file is read several sectors at a time: fewer system calls, the same bytes stored.
constexpr std::uint32_t kReadChunkBytes = 256 * 1024;
// Sectors stored as read and not encrypted are copied file to file, in larger steps.
constexpr std::uint32_t kCopyChunkBytes = 8 * 1024 * 1024;
// Written data is handed to the disk every so often, so the flush before the header is short.
constexpr std::uint32_t kChunksPerStartFlush = kCopyChunkBytes / kReadChunkBytes;
// The dots go out in batches, so that progress shows without a system call per sector.
constexpr std::uint32_t kDotsPerFlush = 256;

unsigned char* allocate(std::uint64_t bytes) {
    return static_cast<unsigned char*>(std::malloc(bytes == 0 ? 1 : static_cast<std::size_t>(bytes)));
}

bool report(const char* format, const char* path) {
    std::printf(format, path);
    return false;
}

std::uint32_t smaller(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>(a < b ? a : b);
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

Layout planLayout(const RunState& state) {
    Layout layout{};
    layout.dataStart = state.archiveStart + state.header.hashTablePos;
    layout.filePos = state.header.archiveSize - state.hashBytes - state.blockBytes;
    layout.sectors = sectorCount(state.fileSize, state.sectorSize);
    if (state.mode & MODE_COMPRESSION_BITS) layout.offsetTableBytes = (layout.sectors + 1) * 4;
    // The largest end the new archive can reach: every sector stored as read.
    layout.worstEnd = std::uint64_t{layout.dataStart} + layout.offsetTableBytes + state.fileSize +
                      state.hashBytes + state.blockBytes + TABLE_ENTRY_SIZE;
    return layout;
}

void printDot(std::uint32_t index) {
    std::fputs(".", stdout);
    if ((index + 1) % kDotsPerFlush == 0) std::fflush(stdout);
}

// Sectors stored exactly as read: the file's bytes go to the archive unchanged.
bool copySectors(RunState& state, const Layout& layout) {
    const std::uint32_t perChunk =
        state.sectorSize >= kCopyChunkBytes ? 1 : kCopyChunkBytes / state.sectorSize;
    for (std::uint32_t first = 0; first < layout.sectors; first += perChunk) {
        if (platform::interruptRequested()) return false;
        const std::uint32_t chunkStart = first * state.sectorSize;
        const std::uint32_t chunkBytes =
            smaller(std::uint64_t{perChunk} * state.sectorSize, state.fileSize - chunkStart);
        const platform::CopyOutcome copy =
            platform::copyFileBytes(state.readHandle, state.writeHandle, chunkBytes);
        const std::uint32_t moved = copy.copied;
        // The data must be durable before the header names it: let the disk work meanwhile.
        startMakingDurable(state);
        for (std::uint32_t done = 0, index = first; done < chunkBytes; ++index) {
            const std::uint32_t length = smaller(state.sectorSize, chunkBytes - done);
            if (moved - done < length) break;
            printDot(index);
            done += length;
        }
        if (moved < chunkBytes) {
            return copy.sourceEnded ? report("Error while reading from %s\n", state.filePath)
                                    : report("Error while writing to %s\n", state.archivePath);
        }
    }
    return true;
}

// Sectors read a chunk at a time, each stored (compressed when it pays) and encrypted as
// the mode asks; `written` grows by each stored length. A stored sector is never longer than
// the sector, so the chunk's stored sectors are packed in place in the read buffer, behind
// each other, and written with one call.
bool storeSectors(RunState& state, const Layout& layout, std::uint32_t* written) {
    const bool compressing = (state.mode & MODE_COMPRESSION_BITS) != 0;
    const std::uint32_t perChunk =
        state.sectorSize >= kReadChunkBytes ? 1 : kReadChunkBytes / state.sectorSize;
    // No buffer needs more than the file: a huge sector size costs no memory of its own.
    state.sectorBuffer = allocate(std::uint64_t{smaller(state.sectorSize, state.fileSize)} + 1);
    state.readBuffer = allocate(smaller(std::uint64_t{perChunk} * state.sectorSize, state.fileSize));
    if (!state.sectorBuffer || !state.readBuffer) return false;

    for (std::uint32_t first = 0; first < layout.sectors; first += perChunk) {
        const std::uint32_t chunkStart = first * state.sectorSize;
        const std::uint32_t chunkBytes =
            smaller(std::uint64_t{perChunk} * state.sectorSize, state.fileSize - chunkStart);
        const std::uint32_t got = platform::readBytes(state.readHandle, state.readBuffer, chunkBytes);
        std::uint32_t done = 0;    // bytes of whole sectors taken from this chunk
        std::uint32_t packed = 0;  // bytes of stored sectors at the start of the buffer
        for (std::uint32_t index = first; done < chunkBytes; ++index) {
            const std::uint32_t length = smaller(state.sectorSize, chunkBytes - done);
            if (got - done < length) return report("Error while reading from %s\n", state.filePath);
            if (platform::interruptRequested()) return false;
            unsigned char* raw = state.readBuffer + done;
            StoredSector stored{raw, length};
            if (compressing) {
                stored = compressSector(state.mode, state.sectorBuffer, raw, length);
                storeU32(state.offsetTable + (std::uint64_t{index} + 1) * 4, *written + stored.length);
            }
            printDot(index);
            *written += stored.length;
            unsigned char* place = state.readBuffer + packed;
            if (stored.bytes != place) std::memmove(place, stored.bytes, stored.length);
            encryptStored(state.mode, state.keyName, place, stored.length, index, state.fileSize,
                          layout.dataStart);
            packed += stored.length;
            done += length;
        }
        if (platform::writeBytes(state.writeHandle, state.readBuffer, packed) != packed) {
            return report("Error while writing to %s\n", state.archivePath);
        }
        if ((first / perChunk + 1) % kChunksPerStartFlush == 0) startMakingDurable(state);
    }
    return true;
}

// The file's data at dataStart: the offset table when the mode compresses, then the sectors.
bool writeData(RunState& state, const Layout& layout, std::uint32_t* compressedSize) {
    const bool compressing = (state.mode & MODE_COMPRESSION_BITS) != 0;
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
    } else if (platform::setPosition(state.writeHandle, layout.dataStart, SeekOrigin::Begin) !=
               layout.dataStart) {
        return report("Error while writing to %s\n", state.archivePath);
    }

    std::uint32_t written = layout.offsetTableBytes;
    const bool asRead = !compressing && (state.mode & (MODE_ENCRYPT | MODE_ENCRYPT_ADJUSTED)) == 0;
    if (asRead) {
        if (!copySectors(state, layout)) return false;
        written = state.fileSize;
    } else if (!storeSectors(state, layout, &written)) {
        return false;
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

// Fills and encrypts both tables and the header for a file of `compressedSize` stored bytes.
void completeTables(RunState& state, const Layout& layout, std::int32_t slot, std::uint32_t hashA,
                    std::uint32_t hashB, std::uint32_t compressedSize,
                    unsigned char* headerBytes) {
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
    encodeHeader(header, headerBytes);
}

// The new tables behind the data, made durable, then the header that names them: until that
// header is in place the archive reads as it was. `headerWritten` tells a failure of the
// header's own write or flush.
bool writeTablesAndHeader(RunState& state, const Layout& layout, std::uint32_t compressedSize,
                          const unsigned char* headerBytes, bool* headerWritten) {
    const std::uint32_t newBlockBytes = state.blockBytes + TABLE_ENTRY_SIZE;
    if (!writeAt(state.writeHandle, layout.dataStart + compressedSize, state.hashTable,
                 state.hashBytes)) {
        return report("Error while writing hash table to %s\n", state.archivePath);
    }
    if (platform::writeBytes(state.writeHandle, state.blockTable, newBlockBytes) != newBlockBytes) {
        return report("Error while writing block table to %s\n", state.archivePath);
    }
    if (!makeDurable(state)) return report("Error while writing to %s\n", state.archivePath);
    if (platform::interruptRequested()) return false;
    *headerWritten = true;
    if (!writeAt(state.writeHandle, state.archiveStart, headerBytes, HEADER_SIZE) ||
        !makeDurable(state)) {
        return report("Error while writing mpq header to %s\n", state.archivePath);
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
    // Positions are 32 bits wide: an archive that would end beyond them, the safety copy of
    // the old tables included, cannot be written.
    if (safetyCopyEnd(state, layout) > UINT32_MAX) {
        report("Error: %s would grow beyond 4 GB\n", state.archivePath);
        return;
    }

    state.writeHandle = platform::openForWriting(state.archiveOpenPath);
    if (!platform::isOpen(state.writeHandle)) {
        report("Error: cannot open %s for write access\n", state.archivePath);
        return;
    }
    // Nothing held the archive between the two opens: another run may have updated it.
    if (!archiveUnchanged(state)) {
        report("Error: %s was changed by another program\n", state.archivePath);
        return;
    }
    state.readHandle = platform::openForReading(state.fileOpenPath);
    if (!platform::isOpen(state.readHandle)) {
        report("Error: cannot open file : %s\n", state.filePath);
        return;
    }
    if (platform::setPosition(state.readHandle, 0, SeekOrigin::Begin) != 0) {
        report("Error while reading from %s\n", state.filePath);
        return;
    }
    if (platform::interruptRequested()) return;

    // From the first write on, every failure puts the archive back as it was.
    if (!protectOriginal(state, layout)) return;
    std::printf("Adding %s to %s\n", state.filePath, state.archivePath);
    std::uint32_t compressedSize = 0;
    unsigned char headerBytes[HEADER_SIZE];
    if (!writeData(state, layout, &compressedSize)) {
        restoreOriginal(state, layout, false);
        return;
    }
    completeTables(state, layout, slot, hashA, hashB, compressedSize, headerBytes);
    bool headerWritten = false;
    if (!writeTablesAndHeader(state, layout, compressedSize, headerBytes, &headerWritten)) {
        restoreOriginal(state, layout, headerWritten);
        return;
    }
    // The new archive is complete; cutting off the safety copy only gives the space back.
    finishUpdate(state, layout.dataStart + compressedSize + state.hashBytes + state.blockBytes +
                            TABLE_ENTRY_SIZE);
    state.failed = false;
}

}  // namespace quentar::archive
