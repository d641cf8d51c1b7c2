#include "archive/update/safety_copy.h"

#include <cstring>

#include "archive/format/table_codec.h"
#include "archive/update/positioned_io.h"

namespace quentar::archive {
namespace {

std::uint64_t safetyCopyStart(const ArchiveUpdate& update) {
    // Beyond every byte the update writes and every byte the file already holds.
    return update.worstEnd > update.archive.fileLength ? update.worstEnd
                                                       : update.archive.fileLength;
}

bool durable(const ArchiveUpdate& update, bool written) {
    return written && makeDurable(update);
}

std::uint64_t oldArchiveEnd(const ArchiveUpdate& update) {
    return std::uint64_t{update.archive.archiveStart} +
           decodeHeader(update.archive.headerAsRead).archiveSize;
}

// Bytes of the file behind the archive that the new data may cover; they are kept with the
// tables' copy so that a failure can put them back too.
std::uint32_t trailingBytes(const ArchiveUpdate& update) {
    const std::uint64_t covered =
        update.worstEnd < update.archive.fileLength ? update.worstEnd : update.archive.fileLength;
    const std::uint64_t end = oldArchiveEnd(update);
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

std::uint64_t safetyCopyEnd(const ArchiveUpdate& update) {
    return safetyCopyStart(update) + update.archive.hashBytes + update.archive.blockBytes +
           trailingBytes(update);
}

void startMakingDurable(platform::FileHandle written) {
    platform::startFlush(written);
}

bool makeDurable(const ArchiveUpdate& update) {
    return platform::flushFile(update.archive.writeHandle);
}

namespace {

// The original header with its tables read from the safety copy at `copyStart`.
void encodeInterimHeader(const ArchiveUpdate& update, std::uint32_t copyStart,
                         unsigned char* bytes) {
    const ArchiveHeader original = decodeHeader(update.archive.headerAsRead);
    encodeHeader(headerWithTablesAt(original, copyStart - update.archive.archiveStart,
                                    original.hashTableEntries, original.blockTableEntries),
                 bytes);
}

}  // namespace

UpdateStatus protectOriginal(const ArchiveUpdate& update) {
    const auto copyStart = static_cast<std::uint32_t>(safetyCopyStart(update));
    const std::uint32_t trailingCopy =
        copyStart + update.archive.hashBytes + update.archive.blockBytes;
    const auto oldLength = static_cast<std::uint32_t>(update.archive.fileLength);
    const bool copied =
        writeAt(update.archive.writeHandle, copyStart, update.archive.hashTableAsRead,
                update.archive.hashBytes) &&
        platform::writeBytes(update.archive.writeHandle, update.archive.blockTableAsRead,
                             update.archive.blockBytes) == update.archive.blockBytes &&
        copyWithin(update.archive.writeHandle, static_cast<std::uint32_t>(oldArchiveEnd(update)),
                   trailingCopy, trailingBytes(update));
    if (!durable(update, copied)) {
        // Nothing but bytes beyond the file's old end was written, and the copy may be
        // incomplete: it is only cut off, never copied back. A cut that fails leaves bytes that
        // nothing names.
        (void)platform::truncateFile(update.archive.writeHandle, oldLength);
        return UpdateStatus::WriteFailed;
    }
    // The same archive, its tables now read from the copy at its end.
    unsigned char headerBytes[HEADER_SIZE];
    encodeInterimHeader(update, copyStart, headerBytes);
    if (!durable(update, writeAt(update.archive.writeHandle, update.archive.archiveStart,
                                 headerBytes, HEADER_SIZE))) {
        // The tables in place are still the original ones: the original header is put back
        // over whatever part of the new one was written, then the copy is cut off.
        if (durable(update, writeAt(update.archive.writeHandle, update.archive.archiveStart,
                                    update.archive.headerAsRead, HEADER_SIZE))) {
            (void)platform::truncateFile(update.archive.writeHandle, oldLength);  // as above
        }
        return UpdateStatus::HeaderWriteFailed;
    }
    return UpdateStatus::Ok;
}

void restoreOriginal(const ArchiveUpdate& update, bool finalHeaderWritten) {
    const ArchiveHeader original = decodeHeader(update.archive.headerAsRead);
    const auto copyStart = static_cast<std::uint32_t>(safetyCopyStart(update));
    if (finalHeaderWritten) {
        // The final header may be on the disk, naming the new data that the old tables are
        // about to cover: the header naming the copy goes back first.
        unsigned char headerBytes[HEADER_SIZE];
        encodeInterimHeader(update, copyStart, headerBytes);
        if (!durable(update, writeAt(update.archive.writeHandle, update.archive.archiveStart,
                                     headerBytes, HEADER_SIZE))) {
            return;
        }
    }
    // Tables first: while they are being put back the header still names the copy. They come
    // from the copy, which is durable: the memory that held them takes the new tables.
    const bool tables =
        copyWithin(update.archive.writeHandle, copyStart,
                   update.archive.archiveStart + original.hashTablePos, update.archive.hashBytes) &&
        copyWithin(update.archive.writeHandle, copyStart + update.archive.hashBytes,
                   update.archive.archiveStart + original.blockTablePos,
                   update.archive.blockBytes) &&
        copyWithin(update.archive.writeHandle,
                   copyStart + update.archive.hashBytes + update.archive.blockBytes,
                   static_cast<std::uint32_t>(oldArchiveEnd(update)), trailingBytes(update));
    if (!durable(update, tables)) return;
    if (!durable(update, writeAt(update.archive.writeHandle, update.archive.archiveStart,
                                 update.archive.headerAsRead, HEADER_SIZE))) {
        return;
    }
    // Whether the cut itself reaches the disk does not matter: the copy behind the archive's
    // end is named by nothing.
    (void)platform::truncateFile(update.archive.writeHandle,
                                 static_cast<std::uint32_t>(update.archive.fileLength));
}

}  // namespace quentar::archive
