#include "archive/update/safety_copy.h"

#include <cstring>

#include "archive/format/table_codec.h"
#include "archive/update/positioned_io.h"

namespace quentar::archive {
namespace {

std::uint64_t safetyCopyStart(const ArchiveSnapshot& archive, std::uint64_t worstEnd) {
    // Beyond every byte the update writes and every byte the file already holds.
    return worstEnd > archive.fileLength ? worstEnd : archive.fileLength;
}

bool durable(const ArchiveSnapshot& archive, bool written) {
    return written && makeDurable(archive.writeHandle);
}

std::uint64_t oldArchiveEnd(const ArchiveSnapshot& archive) {
    return std::uint64_t{archive.archiveStart} + decodeHeader(archive.headerAsRead).archiveSize;
}

// Bytes of the file behind the archive that the new data may cover; they are kept with the
// tables' copy so that a failure can put them back too.
std::uint32_t trailingBytes(const ArchiveSnapshot& archive, std::uint64_t worstEnd) {
    const std::uint64_t covered = worstEnd < archive.fileLength ? worstEnd : archive.fileLength;
    const std::uint64_t end = oldArchiveEnd(archive);
    return covered > end ? static_cast<std::uint32_t>(covered - end) : 0;
}

// Copies `count` bytes of the file from `from` to `to` (the two ranges do not overlap).
bool copyWithin(platform::FileHandle handle, std::uint32_t from, std::uint32_t to,
                std::uint32_t count) {
    unsigned char buffer[64 * 1024];
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t step =
            count - done < sizeof buffer ? count - done : static_cast<std::uint32_t>(sizeof buffer);
        if (!readAt(handle, from + done, buffer, step) ||
            !writeAt(handle, to + done, buffer, step)) {
            return false;
        }
        done += step;
    }
    return true;
}

}  // namespace

std::uint64_t safetyCopyEnd(const ArchiveSnapshot& archive, std::uint64_t worstEnd) {
    return safetyCopyStart(archive, worstEnd) + archive.hashBytes + archive.blockBytes +
           trailingBytes(archive, worstEnd);
}

void startMakingDurable(platform::FileHandle written) {
    platform::startFlush(written);
}

bool makeDurable(platform::FileHandle written) {
    return platform::flushFile(written);
}

namespace {

// The original header with its tables read from the safety copy at `copyStart`.
void encodeInterimHeader(const ArchiveSnapshot& archive, std::uint32_t copyStart,
                         unsigned char* bytes) {
    const ArchiveHeader original = decodeHeader(archive.headerAsRead);
    encodeHeader(headerWithTablesAt(original, copyStart - archive.archiveStart,
                                    original.hashTableEntries, original.blockTableEntries),
                 bytes);
}

}  // namespace

UpdateStatus protectOriginal(const ArchiveSnapshot& archive, std::uint64_t worstEnd) {
    const auto copyStart = static_cast<std::uint32_t>(safetyCopyStart(archive, worstEnd));
    const std::uint32_t trailingCopy = copyStart + archive.hashBytes + archive.blockBytes;
    const auto oldLength = static_cast<std::uint32_t>(archive.fileLength);
    const bool copied =
        writeAt(archive.writeHandle, copyStart, archive.hashTableAsRead, archive.hashBytes) &&
        platform::writeBytes(archive.writeHandle, archive.blockTableAsRead, archive.blockBytes) ==
            archive.blockBytes &&
        copyWithin(archive.writeHandle, static_cast<std::uint32_t>(oldArchiveEnd(archive)),
                   trailingCopy, trailingBytes(archive, worstEnd));
    if (!durable(archive, copied)) {
        // Nothing but bytes beyond the file's old end was written, and the copy may be
        // incomplete: it is only cut off, never copied back. A cut that fails leaves bytes that
        // nothing names.
        (void)platform::truncateFile(archive.writeHandle, oldLength);
        return UpdateStatus::WriteFailed;
    }
    // The same archive, its tables now read from the copy at its end.
    unsigned char headerBytes[HEADER_SIZE];
    encodeInterimHeader(archive, copyStart, headerBytes);
    if (!durable(archive,
                 writeAt(archive.writeHandle, archive.archiveStart, headerBytes, HEADER_SIZE))) {
        // The tables in place are still the original ones: the original header is put back
        // over whatever part of the new one was written, then the copy is cut off.
        if (durable(archive, writeAt(archive.writeHandle, archive.archiveStart,
                                     archive.headerAsRead, HEADER_SIZE))) {
            (void)platform::truncateFile(archive.writeHandle, oldLength);  // as above
        }
        return UpdateStatus::HeaderWriteFailed;
    }
    return UpdateStatus::Ok;
}

void restoreOriginal(const ArchiveSnapshot& archive, std::uint64_t worstEnd,
                     bool finalHeaderWritten) {
    const ArchiveHeader original = decodeHeader(archive.headerAsRead);
    const auto copyStart = static_cast<std::uint32_t>(safetyCopyStart(archive, worstEnd));
    if (finalHeaderWritten) {
        // The final header may be on the disk, naming the new data that the old tables are
        // about to cover: the header naming the copy goes back first.
        unsigned char headerBytes[HEADER_SIZE];
        encodeInterimHeader(archive, copyStart, headerBytes);
        if (!durable(archive, writeAt(archive.writeHandle, archive.archiveStart, headerBytes,
                                      HEADER_SIZE))) {
            return;
        }
    }
    // Tables first: while they are being put back the header still names the copy. They come
    // from the copy, which is durable: the memory that held them takes the new tables.
    const bool tables =
        copyWithin(archive.writeHandle, copyStart, archive.archiveStart + original.hashTablePos,
                   archive.hashBytes) &&
        copyWithin(archive.writeHandle, copyStart + archive.hashBytes,
                   archive.archiveStart + original.blockTablePos, archive.blockBytes) &&
        copyWithin(archive.writeHandle, copyStart + archive.hashBytes + archive.blockBytes,
                   static_cast<std::uint32_t>(oldArchiveEnd(archive)),
                   trailingBytes(archive, worstEnd));
    if (!durable(archive, tables)) return;
    if (!durable(archive, writeAt(archive.writeHandle, archive.archiveStart, archive.headerAsRead,
                                  HEADER_SIZE))) {
        return;
    }
    // Whether the cut itself reaches the disk does not matter: the copy behind the archive's
    // end is named by nothing.
    (void)platform::truncateFile(archive.writeHandle,
                                 static_cast<std::uint32_t>(archive.fileLength));
}

}  // namespace quentar::archive
