#include "archive/safe_update.h"

#include <cstdio>
#include <cstring>

namespace quentar::archive {
namespace {

#ifdef QUENTAR_UNPROTECTED_UPDATE
// Only for the benchmark's baseline build: the update without its protection, to measure
// what the protection costs. The tool is never built this way.
constexpr bool kProtected = false;
#else
constexpr bool kProtected = true;
#endif

std::uint64_t safetyCopyStart(const RunState& state, const Layout& layout) {
    // Beyond every byte the update writes and every byte the file already holds.
    return layout.worstEnd > state.archiveFileLength ? layout.worstEnd : state.archiveFileLength;
}

bool sameBytesAt(platform::FileHandle handle, std::uint32_t position, const unsigned char* expected,
                 std::uint32_t count) {
    if (platform::setPosition(handle, position, platform::SeekOrigin::Begin) != position) {
        return false;
    }
    unsigned char buffer[64 * 1024];
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t step = count - done < sizeof buffer
                                       ? count - done
                                       : static_cast<std::uint32_t>(sizeof buffer);
        if (platform::readBytes(handle, buffer, step) != step ||
            std::memcmp(buffer, expected + done, step) != 0) {
            return false;
        }
        done += step;
    }
    return true;
}

bool durable(const RunState& state, bool written) { return written && makeDurable(state); }

std::uint64_t oldArchiveEnd(const RunState& state) {
    return std::uint64_t{state.archiveStart} + decodeHeader(state.storedHeader).archiveSize;
}

// Bytes of the file behind the archive that the new data may cover; they are kept with the
// tables' copy so that a failure can put them back too.
std::uint32_t trailingBytes(const RunState& state, const Layout& layout) {
    const std::uint64_t covered =
        layout.worstEnd < state.archiveFileLength ? layout.worstEnd : state.archiveFileLength;
    const std::uint64_t end = oldArchiveEnd(state);
    return covered > end ? static_cast<std::uint32_t>(covered - end) : 0;
}

// Copies `count` bytes of the file from `from` to `to` (the two ranges do not overlap).
bool copyWithin(platform::FileHandle handle, std::uint32_t from, std::uint32_t to,
                std::uint32_t count) {
    unsigned char buffer[64 * 1024];
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t step = count - done < sizeof buffer
                                       ? count - done
                                       : static_cast<std::uint32_t>(sizeof buffer);
        if (!readAt(handle, from + done, buffer, step) || !writeAt(handle, to + done, buffer, step)) {
            return false;
        }
        done += step;
    }
    return true;
}

}  // namespace

std::uint64_t safetyCopyEnd(const RunState& state, const Layout& layout) {
    return safetyCopyStart(state, layout) + state.hashBytes + state.blockBytes +
           trailingBytes(state, layout);
}

bool archiveUnchanged(const RunState& state) {
    const ArchiveHeader original = decodeHeader(state.storedHeader);
    return platform::fileSize(state.writeHandle) == state.archiveFileLength &&
           sameBytesAt(state.writeHandle, state.archiveStart, state.storedHeader, HEADER_SIZE) &&
           sameBytesAt(state.writeHandle, state.archiveStart + original.hashTablePos,
                       state.storedHashTable, state.hashBytes) &&
           sameBytesAt(state.writeHandle, state.archiveStart + original.blockTablePos,
                       state.storedBlockTable, state.blockBytes);
}

void startMakingDurable(const RunState& state) {
    if (kProtected) platform::startFlush(state.writeHandle);
}

bool makeDurable(const RunState& state) {
    return !kProtected || platform::flushFile(state.writeHandle);
}

// The original header with its tables read from the safety copy at `copyStart`.
void encodeInterimHeader(const RunState& state, std::uint32_t copyStart, unsigned char* bytes) {
    ArchiveHeader interim = decodeHeader(state.storedHeader);
    interim.hashTablePos = copyStart - state.archiveStart;
    interim.blockTablePos = interim.hashTablePos + state.hashBytes;
    interim.archiveSize = interim.blockTablePos + state.blockBytes;
    encodeHeader(interim, bytes);
}

bool protectOriginal(const RunState& state, const Layout& layout) {
    if (!kProtected) return true;
    const auto copyStart = static_cast<std::uint32_t>(safetyCopyStart(state, layout));
    const std::uint32_t trailingCopy = copyStart + state.hashBytes + state.blockBytes;
    const auto oldLength = static_cast<std::uint32_t>(state.archiveFileLength);
    const bool copied =
        writeAt(state.writeHandle, copyStart, state.storedHashTable, state.hashBytes) &&
        platform::writeBytes(state.writeHandle, state.storedBlockTable, state.blockBytes) ==
            state.blockBytes &&
        copyWithin(state.writeHandle, static_cast<std::uint32_t>(oldArchiveEnd(state)),
                   trailingCopy, trailingBytes(state, layout));
    if (!durable(state, copied)) {
        std::printf("Error while writing to %s\n", state.archivePath);
        // Nothing but bytes beyond the file's old end was written, and the copy may be
        // incomplete: it is only cut off, never copied back.
        platform::truncateFile(state.writeHandle, oldLength);
        return false;
    }
    // The same archive, its tables now read from the copy at its end.
    unsigned char headerBytes[HEADER_SIZE];
    encodeInterimHeader(state, copyStart, headerBytes);
    if (!durable(state, writeAt(state.writeHandle, state.archiveStart, headerBytes, HEADER_SIZE))) {
        std::printf("Error while writing mpq header to %s\n", state.archivePath);
        // The tables in place are still the original ones: the original header is put back
        // over whatever part of the new one was written, then the copy is cut off.
        if (durable(state, writeAt(state.writeHandle, state.archiveStart, state.storedHeader,
                                   HEADER_SIZE))) {
            platform::truncateFile(state.writeHandle, oldLength);
        }
        return false;
    }
    return true;
}

void restoreOriginal(const RunState& state, const Layout& layout, bool finalHeaderWritten) {
    if (!kProtected) return;
    const ArchiveHeader original = decodeHeader(state.storedHeader);
    const auto copyStart = static_cast<std::uint32_t>(safetyCopyStart(state, layout));
    if (finalHeaderWritten) {
        // The final header may be on the disk, naming the new data that the old tables are
        // about to cover: the header naming the copy goes back first.
        unsigned char headerBytes[HEADER_SIZE];
        encodeInterimHeader(state, copyStart, headerBytes);
        if (!durable(state, writeAt(state.writeHandle, state.archiveStart, headerBytes,
                                    HEADER_SIZE))) {
            return;
        }
    }
    // Tables first: while they are being put back the header still names the copy.
    const bool tables =
        writeAt(state.writeHandle, state.archiveStart + original.hashTablePos,
                state.storedHashTable, state.hashBytes) &&
        writeAt(state.writeHandle, state.archiveStart + original.blockTablePos,
                state.storedBlockTable, state.blockBytes) &&
        copyWithin(state.writeHandle, copyStart + state.hashBytes + state.blockBytes,
                   static_cast<std::uint32_t>(oldArchiveEnd(state)), trailingBytes(state, layout));
    if (!durable(state, tables)) return;
    if (!durable(state, writeAt(state.writeHandle, state.archiveStart, state.storedHeader,
                                HEADER_SIZE))) {
        return;
    }
    // Whether the cut itself reaches the disk does not matter: the copy behind the archive's
    // end is named by nothing.
    platform::truncateFile(state.writeHandle, static_cast<std::uint32_t>(state.archiveFileLength));
}

void finishUpdate(const RunState& state, std::uint32_t newEnd) {
    const std::uint64_t end = newEnd > state.archiveFileLength ? newEnd : state.archiveFileLength;
    platform::truncateFile(state.writeHandle, static_cast<std::uint32_t>(end));
}

}  // namespace quentar::archive
