#include "archive/update/file_data.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "archive/format/archive_format.h"
#include "archive/format/block_key.h"
#include "archive/format/offset_table.h"
#include "archive/update/positioned_io.h"
#include "archive/update/safety_copy.h"
#include "archive/update/sector_storage.h"
#include "archive/update/update_events.h"
#include "platform/interrupts.h"
#include "platform/ordered_pipeline.h"
#include "platform/threads.h"

namespace quentar::archive {
namespace {

// The file is read several sectors at a time: fewer system calls, the same bytes stored.
constexpr std::uint32_t kReadChunkBytes = 256 * 1024;
// With several threads a piece gives each of them this many sectors, within a byte bound.
constexpr std::uint32_t kSectorsPerThread = 16;
constexpr std::uint32_t kPieceBytesBound = 16 * 1024 * 1024;
// Sectors stored as read and not encrypted are copied file to file, in larger steps, from files
// of this size on.
constexpr std::uint32_t kCopyChunkBytes = 8 * 1024 * 1024;
constexpr std::uint32_t kCopyFromBytes = 1024 * 1024;
// Written data is handed to the disk every so often, so the flush before the header is short.
constexpr std::uint32_t kStartFlushBytes = 8 * 1024 * 1024;
// What the reader may hold ahead of the writer: the bytes of the pieces read and not written
// yet (with their room for compressed forms), and their count. Enough that the threads rarely
// wait while the writer writes (their work on a piece varies with its data), and that many
// small files are worked on at once.
constexpr std::uint64_t kReadAheadBytes = 16 * 1024 * 1024;
constexpr std::uint32_t kMostPieces = 4096;
// Small files' data are gathered and written together, in writes of up to this many bytes.
constexpr std::uint32_t kGatherBytes = 1024 * 1024;
constexpr std::uint32_t kGatheredPieceBytes = 64 * 1024;

// A malloc'ed block, freed when it goes out of scope.
struct Buffer {
    unsigned char* bytes = nullptr;
    Buffer() = default;
    explicit Buffer(std::uint64_t size) { allocate(size); }
    ~Buffer() { std::free(bytes); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    bool allocate(std::uint64_t size) {
        std::free(bytes);
        bytes = static_cast<unsigned char*>(
            std::malloc(size == 0 ? 1 : static_cast<std::size_t>(size)));
        return bytes != nullptr;
    }
};

std::uint32_t smaller(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>(a < b ? a : b);
}

std::uint64_t roundUp16(std::uint64_t bytes) {
    return (bytes + 15) / 16 * 16;
}

// Whole sectors of the file in one read: how many sectors a piece holds.
std::uint32_t sectorsPerPiece(std::uint32_t sectorSize, std::uint32_t threads) {
    std::uint32_t count = sectorSize >= kReadChunkBytes ? 1 : kReadChunkBytes / sectorSize;
    if (threads > 1 && count < threads * kSectorsPerThread) {
        const std::uint32_t bound =
            sectorSize >= kPieceBytesBound ? 1 : kPieceBytesBound / sectorSize;
        count = smaller(std::uint64_t{threads} * kSectorsPerThread, bound);
    }
    return count;
}

// What a call writes and where.
struct Work {
    const DataWriter& to;
    const FileSource* files;
    AddedFile* added;
    std::uint32_t count;
};

struct FileLayout {
    StorageMode mode;
    std::uint32_t sectors;
    std::uint32_t offsetTableBytes;  // 0 when the mode does not compress
    bool onDisk;
    bool copied;  // stored as read from a large file on disk: copied file to file
};

FileLayout layoutOf(const Work& work, const FileSource& file) {
    FileLayout layout{};
    layout.mode = storageOf(file.mode, file.size);
    layout.sectors = sectorCount(file.size, work.to.sectorSize);
    if (hasOffsetTable(layout.mode)) {
        layout.offsetTableBytes = static_cast<std::uint32_t>(offsetTableBytes(layout.sectors));
    }
    layout.onDisk = file.content == nullptr;
    // A small file is read and gathered with others like any: a copy inside the system pays
    // only for many bytes.
    layout.copied = storedAsRead(layout.mode) && layout.onDisk && file.size >= kCopyFromBytes;
    return layout;
}

enum class PieceKind {
    Sectors,  // sectors read and handed to the threads
    Copy,     // a file copied as it is: the writer copies it from `handle`
    Made,     // a file whose stored bytes a maker makes
    Failed,   // the reader failed: `failure`, for the file `file`
};

// What the reader hands the writer, in the order the data go out.
struct Piece {
    PieceKind kind = PieceKind::Sectors;
    std::uint32_t file = 0;   // its index in the update's files
    std::uint32_t first = 0;  // its first sector
    bool last = false;        // the file's last piece
    bool whole = false;       // the file's only piece: its offset table goes out with it
    SectorBatch batch{};
    unsigned char* bytes = nullptr;  // the sectors as read, the offset table's room before them
    bool threads = false;            // its sectors are stored on the pipeline's threads
    platform::FileHandle handle = platform::kClosedFile;
    UpdateStatus failure = UpdateStatus::Ok;  // of Failed; of a Sectors piece, after it is written
    platform::OpenProblem problem = platform::OpenProblem::None;
};

// The reader's place in the files.
struct ReadState {
    std::uint32_t file = 0;
    std::uint32_t nextSector = 0;
    platform::FileHandle handle = platform::kClosedFile;
    bool done = false;
};

// Between the reader and the writer: the pieces in order (an ordered pipeline over the sector
// pipeline's threads), and a ring of bytes that the reader takes from and the writer gives back
// to in the same order. A piece weighs the ring bytes it takes, those skipped at the ring's end
// before it among them, so that the pipeline's bound is the ring's room.
struct Handoff {
    const Work& work;
    SectorPipeline& pipeline;
    std::uint32_t perPiece = 0;  // sectors
    bool threaded = false;       // the reader is a thread of its own

    Buffer ring;
    std::uint64_t ringBytes = 0;
    std::uint64_t allocated = 0;  // ring bytes ever taken, by the reader
    platform::OrderedPipeline<Piece> pieces;

    // Files whose data start the writer knows (the AddedFile's dataStart): the first this many.
    std::atomic<std::uint32_t> startsKnown{1};

    Handoff(const Work& w, SectorPipeline& p) : work(w), pipeline(p) {}
};

std::uint32_t threadsOf(const SectorPipeline& pipeline) {
    return platform::highestJobThread(pipeline.pool) + 1;
}

// The ring bytes a piece of `count` sectors from `first` of the file takes: its jobs, the offset
// table's room when it is the file's only piece, the sectors, and room for their compressed forms.
std::uint64_t areaOf(const Handoff& handoff, const FileSource& file, const FileLayout& layout,
                     std::uint32_t first, std::uint32_t count) {
    const std::uint32_t sectorSize = handoff.work.to.sectorSize;
    const std::uint64_t start = std::uint64_t{first} * sectorSize;
    const std::uint64_t bytes = std::uint64_t{count} * sectorSize < file.size - start
                                    ? std::uint64_t{count} * sectorSize
                                    : file.size - start;
    const bool whole = first == 0 && count == layout.sectors;
    const std::uint64_t compressed =
        hasOffsetTable(layout.mode) ? std::uint64_t{count} * (smaller(sectorSize, file.size) + 1)
                                    : 0;
    return roundUp16(std::uint64_t{count} * sizeof(SectorJob)) +
           roundUp16((whole ? layout.offsetTableBytes : 0) + bytes) + roundUp16(compressed);
}

// The size of the ring: what every piece of the update takes, at most the read-ahead bound,
// and at least the largest piece.
std::uint64_t ringBytesFor(const Handoff& handoff) {
    const Work& work = handoff.work;
    std::uint64_t total = 0;
    std::uint64_t largest = 0;
    for (std::uint32_t i = 0; i < work.count; ++i) {
        const FileSource& file = work.files[i];
        if (file.maker != nullptr) continue;
        const FileLayout layout = layoutOf(work, file);
        if (layout.copied) continue;
        // A file's first piece is its largest.
        for (std::uint32_t first = 0; first < layout.sectors && total <= kReadAheadBytes;
             first += handoff.perPiece) {
            const std::uint32_t count = smaller(handoff.perPiece, layout.sectors - first);
            const std::uint64_t area = areaOf(handoff, file, layout, first, count);
            total += area;
            if (area > largest) largest = area;
        }
        if (largest == 0 || total <= kReadAheadBytes) continue;
        const std::uint64_t area =
            areaOf(handoff, file, layout, 0, smaller(handoff.perPiece, layout.sectors));
        if (area > largest) largest = area;
    }
    const std::uint64_t bound = total < kReadAheadBytes ? total : kReadAheadBytes;
    // Never empty: pieces that take none of it still count their place in it.
    const std::uint64_t bytes = bound > largest ? bound : largest;
    return bytes == 0 ? 16 : bytes;
}

// ---- The reader ------------------------------------------------------------------------------

// What the reader's next piece is and the ring bytes it takes; false when there is none.
bool nextArea(const Handoff& handoff, const ReadState& state, std::uint64_t* area) {
    if (state.done || state.file >= handoff.work.count) return false;
    const FileSource& file = handoff.work.files[state.file];
    *area = 0;
    if (file.maker != nullptr) return true;
    const FileLayout layout = layoutOf(handoff.work, file);
    if (layout.copied) return true;
    const std::uint32_t count = smaller(handoff.perPiece, layout.sectors - state.nextSector);
    *area = areaOf(handoff, file, layout, state.nextSector, count);
    return true;
}

void closeReadHandle(ReadState& state) {
    if (platform::isOpen(state.handle)) platform::closeFile(state.handle);
    state.handle = platform::kClosedFile;
}

void fail(Piece& piece, ReadState& state, UpdateStatus status,
          platform::OpenProblem problem = platform::OpenProblem::None) {
    piece.kind = PieceKind::Failed;
    piece.failure = status;
    piece.problem = problem;
    state.done = true;
    closeReadHandle(state);
}

// Makes the reader's next piece in `piece`, with `area` (the bytes nextArea gave) of the ring:
// the file opened when it starts, its sectors read and handed to the threads, the file looked
// at once more behind its last sector.
void makePiece(Handoff& handoff, ReadState& state, unsigned char* area, Piece& piece) {
    const Work& work = handoff.work;
    const FileSource& file = work.files[state.file];
    piece = Piece{};
    piece.file = state.file;
    if (file.maker != nullptr) {
        piece.kind = PieceKind::Made;
        piece.last = true;
        ++state.file;
        return;
    }
    const FileLayout layout = layoutOf(work, file);
    if (layout.onDisk && !platform::isOpen(state.handle)) {
        platform::FileHandle* kept = work.to.firstFileOpen;
        if (state.file == 0 && kept != nullptr && platform::isOpen(*kept)) {
            // The single file of an update stays open from its check before the first write.
            state.handle = *kept;
            *kept = platform::kClosedFile;
        } else {
            state.handle = platform::openForReading(file.openPath);
            if (!platform::isOpen(state.handle)) {
                fail(piece, state, UpdateStatus::CannotReopenFile, platform::lastOpenProblem());
                return;
            }
        }
    }
    if (layout.copied) {
        piece.kind = PieceKind::Copy;
        piece.last = true;
        piece.handle = state.handle;
        state.handle = platform::kClosedFile;
        ++state.file;
        return;
    }

    const std::uint32_t sectorSize = work.to.sectorSize;
    const std::uint32_t first = state.nextSector;
    const std::uint32_t count = smaller(handoff.perPiece, layout.sectors - first);
    const std::uint64_t start = std::uint64_t{first} * sectorSize;
    const std::uint32_t bytes = smaller(std::uint64_t{count} * sectorSize, file.size - start);
    piece.first = first;
    piece.whole = first == 0 && count == layout.sectors;
    piece.last = first + count == layout.sectors;
    auto* jobs = reinterpret_cast<SectorJob*>(area);
    unsigned char* tableRoom = area + roundUp16(std::uint64_t{count} * sizeof(SectorJob));
    piece.bytes = tableRoom + (piece.whole ? layout.offsetTableBytes : 0);
    unsigned char* compressedRoom =
        tableRoom + roundUp16((piece.whole ? layout.offsetTableBytes : 0) + std::uint64_t{bytes});
    // An empty file has nothing to read: only its identity is looked at, behind.
    if (layout.onDisk && bytes != 0) {
        if (platform::readBytesAt(state.handle, start, piece.bytes, bytes) != bytes) {
            fail(piece, state, UpdateStatus::ReadFailed);
            return;
        }
    } else if (!layout.onDisk) {
        std::memcpy(piece.bytes, file.content + start, bytes);
    }
    const std::uint32_t sectorBytes = smaller(sectorSize, file.size);
    for (std::uint32_t j = 0, done = 0; j < count; ++j) {
        const std::uint32_t length = smaller(sectorSize, bytes - done);
        unsigned char* compressed = hasOffsetTable(layout.mode)
                                        ? compressedRoom + std::uint64_t{j} * (sectorBytes + 1)
                                        : nullptr;
        jobs[j] = SectorJob{piece.bytes + done, length, first + j, compressed,
                            StoredSector{piece.bytes + done, length}};
        done += length;
    }
    // The key follows from where the data begin only under the adjusted key; the writer
    // publishes each file's start once the files before it are written.
    const bool startKnown = state.file < handoff.startsKnown.load(std::memory_order_acquire);
    const bool encrypting = startKnown || layout.mode.encryption != SectorEncryption::AdjustedKey;
    const std::uint32_t dataStart = startKnown ? work.added[state.file].dataStart : 0;
    piece.batch = SectorBatch{
        layout.mode.compression,
        layout.mode.encryption,
        encrypting ? blockKeyOf(file.keyName, layout.mode.blockFlags, dataStart, file.size) : 0,
        encrypting,
        jobs,
        count,
        {},
        nullptr};
    // Sectors stored as read need no thread: they are what was read.
    piece.threads = !storedAsRead(layout.mode);
    state.nextSector += count;
    if (!piece.last) return;
    // What was read is the file as it was when its size was taken only if it has not changed
    // meanwhile: a file that grew or was written to while it was read is refused.
    if (layout.onDisk) {
        platform::FileStamp after{};
        if (!platform::fileStamp(state.handle, &after) ||
            !platform::sameFileUnchanged(after, file.stamp)) {
            piece.failure = UpdateStatus::ReadFailed;
            state.done = true;
        }
        closeReadHandle(state);
    }
    state.nextSector = 0;
    ++state.file;
}

// The ring bytes a piece of `area` bytes takes where the ring stands: a piece that would reach
// past the ring's end goes to its start, and the bytes skipped count with it.
std::uint64_t ringWeight(const Handoff& handoff, std::uint64_t area) {
    const std::uint64_t at = handoff.allocated % handoff.ringBytes;
    return (at + area > handoff.ringBytes ? handoff.ringBytes - at : 0) + area;
}

// Takes `area` bytes of the ring; the pipeline has seen that they fit (or that no piece is in
// flight: the ring is at least the largest piece).
unsigned char* takeRing(Handoff& handoff, std::uint64_t area) {
    std::uint64_t at = handoff.allocated % handoff.ringBytes;
    std::uint64_t skipped = 0;
    if (at + area > handoff.ringBytes) {
        skipped = handoff.ringBytes - at;
        at = 0;
    }
    handoff.allocated += skipped + area;
    return handoff.ring.bytes + at;
}

// One piece made and handed over; false when the reader has no more.
bool readPiece(Handoff& handoff, ReadState& state) {
    std::uint64_t area = 0;
    if (!nextArea(handoff, state, &area)) return false;
    const std::uint64_t weight = ringWeight(handoff, area);
    unsigned char* bytes = takeRing(handoff, area);
    Piece& piece = handoff.pieces.next();
    makePiece(handoff, state, bytes, piece);
    handoff.pieces.hand(weight,
                        piece.threads ? &sectorJobs(handoff.pipeline, piece.batch) : nullptr);
    return true;
}

// A writer that waits is woken once this many pieces are ready, or a piece of this many bytes,
// or when the reader has to wait itself: waking a thread costs about as much as a small file.
constexpr std::uint32_t kPiecesToWakeWriter = 32;
constexpr std::uint64_t kAreaToWakeWriter = 256 * 1024;

void runReader(void* context) {
    auto& handoff = *static_cast<Handoff*>(context);
    ReadState state;
    for (;;) {
        std::uint64_t area = 0;
        if (!nextArea(handoff, state, &area)) break;
        if (!handoff.pieces.waitForRoom(ringWeight(handoff, area))) break;
        readPiece(handoff, state);
    }
    closeReadHandle(state);
    handoff.pieces.finish();
}

// ---- The writer ------------------------------------------------------------------------------

struct PendingReport {
    std::uint32_t file;
    std::uint32_t sectors;
};

struct Writer {
    Handoff& handoff;
    const Work& work;
    std::uint32_t position = 0;  // absolute: where the next byte of data goes
    std::uint32_t sinceStartFlush = 0;
    // The file being written.
    std::uint32_t fileStart = 0;
    std::uint32_t written = 0;  // its bytes so far, the offset table's among them
    Buffer offsetTable;         // of a file of several pieces, until its last
    // Small files gathered for one write, with the sectors to report once it is done.
    Buffer gather;
    std::uint32_t gathered = 0;
    std::uint32_t gatherBytes = 0;
    std::unique_ptr<PendingReport[]> reports;
    std::uint32_t reportCount = 0;
    Writer(Handoff& h, const Work& w) : handoff(h), work(w) {}
};

void noteWritten(Writer& writer, std::uint32_t bytes) {
    writer.sinceStartFlush += bytes;
    if (writer.sinceStartFlush >= kStartFlushBytes) {
        startMakingDurable(writer.work.to.destination);
        writer.sinceStartFlush = 0;
    }
}

UpdateStatus flushGathered(Writer& writer) {
    if (writer.gathered == 0) return UpdateStatus::Ok;
    const std::uint32_t count = writer.gathered;
    writer.gathered = 0;
    if (platform::writeBytes(writer.work.to.destination, writer.gather.bytes, count) != count) {
        return reportFailure(writer.work.to.events, UpdateStatus::WriteFailed,
                             writer.work.to.destinationPath);
    }
    for (std::uint32_t i = 0; i < writer.reportCount; ++i) {
        const PendingReport& report = writer.reports[i];
        reportSectors(writer.work.to.events, writer.work.files[report.file], report.sectors);
    }
    writer.reportCount = 0;
    noteWritten(writer, count);
    return UpdateStatus::Ok;
}

// Puts `count` bytes of file `file` behind what was written, `sectors` of its sectors among them:
// gathered with others when they are few, else written at once.
UpdateStatus putData(Writer& writer, std::uint32_t file, const unsigned char* bytes,
                     std::uint32_t count, std::uint32_t sectors) {
    writer.position += count;
    if (count < kGatheredPieceBytes && writer.gatherBytes != 0) {
        if (writer.gathered + count > writer.gatherBytes || writer.reportCount == kMostPieces) {
            const UpdateStatus flushed = flushGathered(writer);
            if (flushed != UpdateStatus::Ok) return flushed;
        }
        std::memcpy(writer.gather.bytes + writer.gathered, bytes, count);
        writer.gathered += count;
        if (sectors != 0) writer.reports[writer.reportCount++] = PendingReport{file, sectors};
        return UpdateStatus::Ok;
    }
    const UpdateStatus flushed = flushGathered(writer);
    if (flushed != UpdateStatus::Ok) return flushed;
    if (platform::writeBytes(writer.work.to.destination, bytes, count) != count) {
        return reportFailure(writer.work.to.events, UpdateStatus::WriteFailed,
                             writer.work.to.destinationPath);
    }
    reportSectors(writer.work.to.events, writer.work.files[file], sectors);
    noteWritten(writer, count);
    return UpdateStatus::Ok;
}

// Sectors stored exactly as read: the file's bytes go to the archive unchanged.
UpdateStatus copySectors(Writer& writer, const FileSource& file, platform::FileHandle source) {
    const Work& work = writer.work;
    const std::uint32_t sectorSize = work.to.sectorSize;
    const std::uint32_t sectors = sectorCount(file.size, sectorSize);
    const std::uint32_t perChunk = sectorSize >= kCopyChunkBytes ? 1 : kCopyChunkBytes / sectorSize;
    for (std::uint32_t first = 0; first < sectors; first += perChunk) {
        if (platform::interruptRequested()) return UpdateStatus::Interrupted;
        const std::uint32_t chunkStart = first * sectorSize;
        const std::uint32_t chunkBytes =
            smaller(std::uint64_t{perChunk} * sectorSize, file.size - chunkStart);
        const platform::CopyOutcome copy =
            platform::copyFileBytesFrom(source, chunkStart, work.to.destination, chunkBytes);
        // The data must be durable before the header names it: let the disk work meanwhile.
        noteWritten(writer, copy.copied);
        std::uint32_t whole = 0;
        for (std::uint32_t done = 0; done < chunkBytes; ++whole) {
            const std::uint32_t length = smaller(sectorSize, chunkBytes - done);
            if (copy.copied - done < length) break;
            done += length;
        }
        reportSectors(work.to.events, file, whole);
        if (copy.copied < chunkBytes) {
            return copy.sourceEnded
                       ? reportFailure(work.to.events, UpdateStatus::ReadFailed, file.name)
                       : reportFailure(work.to.events, UpdateStatus::WriteFailed,
                                       work.to.destinationPath);
        }
    }
    platform::FileStamp after{};
    if (!platform::fileStamp(source, &after) || !platform::sameFileUnchanged(after, file.stamp)) {
        return reportFailure(work.to.events, UpdateStatus::ReadFailed, file.name);
    }
    writer.position += file.size;
    writer.written = file.size;
    return UpdateStatus::Ok;
}

UpdateStatus makeStoredBytes(Writer& writer, const FileSource& file) {
    const Work& work = writer.work;
    const StoredBytesMaker& maker = *file.maker;
    Buffer stored(maker.storedLength);
    if (!stored.bytes) return UpdateStatus::OutOfMemory;
    if (!maker.make(maker.context, work.to.destination, writer.position, stored.bytes)) {
        return reportFailure(work.to.events, UpdateStatus::ReadFailed, work.to.destinationPath);
    }
    if (!writeAt(work.to.destination, writer.position, stored.bytes, maker.storedLength)) {
        return reportFailure(work.to.events, UpdateStatus::WriteFailed, work.to.destinationPath);
    }
    reportSectors(work.to.events, file, sectorCount(file.size, work.to.sectorSize));
    writer.position += maker.storedLength;
    writer.written = maker.storedLength;
    return UpdateStatus::Ok;
}

// A piece of sectors, once the threads are done with it: each stored sector's end in the offset
// table, the sectors packed behind each other in place (a stored sector is never longer than
// the sector), and out.
UpdateStatus writeSectors(Writer& writer, Piece& piece) {
    const Work& work = writer.work;
    const FileSource& file = work.files[piece.file];
    const FileLayout layout = layoutOf(work, file);
    const bool compressing = hasOffsetTable(layout.mode);
    SectorBatch& batch = piece.batch;
    if (piece.first == 0 && compressing && !piece.whole) {
        if (!writer.offsetTable.allocate(layout.offsetTableBytes)) return UpdateStatus::OutOfMemory;
        std::memset(writer.offsetTable.bytes, 0, layout.offsetTableBytes);
        storeU32(writer.offsetTable.bytes, layout.offsetTableBytes);
        // A placeholder: the sectors follow right behind it as they are produced.
        const UpdateStatus put =
            putData(writer, piece.file, writer.offsetTable.bytes, layout.offsetTableBytes, 0);
        if (put != UpdateStatus::Ok) return put;
        writer.written = layout.offsetTableBytes;
    }
    if (piece.whole) writer.written = layout.offsetTableBytes;
    const std::uint32_t keyBase =
        batch.encrypting
            ? batch.keyBase
            : blockKeyOf(file.keyName, layout.mode.blockFlags, writer.fileStart, file.size);
    unsigned char* table =
        piece.whole ? piece.bytes - layout.offsetTableBytes : writer.offsetTable.bytes;
    if (piece.whole && compressing) storeU32(table, layout.offsetTableBytes);
    std::uint32_t packed = 0;  // bytes of stored sectors at the start of the piece's bytes
    for (std::uint32_t i = 0; i < batch.count; ++i) {
        const StoredSector stored = batch.jobs[i].stored;
        if (!batch.encrypting) {
            encryptStored(batch.encryption, keyBase, stored.bytes, stored.length,
                          batch.jobs[i].index);
        }
        writer.written += stored.length;
        if (compressing)
            storeU32(table + (std::uint64_t{batch.jobs[i].index} + 1) * 4, writer.written);
        unsigned char* place = piece.bytes + packed;
        if (stored.bytes != place) std::memmove(place, stored.bytes, stored.length);
        packed += stored.length;
    }
    if (piece.whole && compressing) {
        encryptStored(layout.mode.encryption, keyBase, table, layout.offsetTableBytes,
                      OFFSET_TABLE_KEY_ADDEND);
        return putData(writer, piece.file, table, layout.offsetTableBytes + packed, batch.count);
    }
    const UpdateStatus put = putData(writer, piece.file, piece.bytes, packed, batch.count);
    if (put != UpdateStatus::Ok || !piece.last || !compressing) return put;
    // The file's last piece: its offset table in place of the placeholder.
    const UpdateStatus flushed = flushGathered(writer);
    if (flushed != UpdateStatus::Ok) return flushed;
    encryptStored(layout.mode.encryption, keyBase, table, layout.offsetTableBytes,
                  OFFSET_TABLE_KEY_ADDEND);
    if (!writeAt(work.to.destination, writer.fileStart, table, layout.offsetTableBytes) ||
        platform::setPosition(work.to.destination, writer.position, platform::SeekOrigin::Begin) !=
            writer.position) {
        return reportFailure(work.to.events, UpdateStatus::WriteFailed, work.to.destinationPath);
    }
    return UpdateStatus::Ok;
}

// The next piece, its sectors stored; null when the reader has no more.
Piece* takePiece(Handoff& handoff, ReadState& inlineReader) {
    if (handoff.threaded) return handoff.pieces.take();
    // The writer reads ahead itself: the threads work on the pieces read meanwhile.
    const bool ahead = threadsOf(handoff.pipeline) > 1;
    for (;;) {
        std::uint64_t area = 0;
        if (!nextArea(handoff, inlineReader, &area)) break;
        const bool pending = handoff.pieces.inFlight() > 0;
        if ((pending && !ahead) || !handoff.pieces.fits(ringWeight(handoff, area))) break;
        if (pending && platform::interruptRequested()) break;
        readPiece(handoff, inlineReader);
    }
    return handoff.pieces.oldest();
}

// One piece out; `status` tells how it went.
UpdateStatus writePiece(Writer& writer, Piece& piece) {
    const Work& work = writer.work;
    const FileSource& file = work.files[piece.file];
    if (platform::interruptRequested()) return UpdateStatus::Interrupted;
    if ((piece.kind == PieceKind::Sectors && piece.first == 0) ||
        piece.kind != PieceKind::Sectors) {
        writer.fileStart = writer.position;
        writer.written = 0;
    }
    switch (piece.kind) {
        case PieceKind::Failed:
            if (work.to.openProblem != nullptr) *work.to.openProblem = piece.problem;
            return reportFailure(work.to.events, piece.failure, file.name);
        case PieceKind::Made: {
            const UpdateStatus flushed = flushGathered(writer);
            if (flushed != UpdateStatus::Ok) return flushed;
            const UpdateStatus made = makeStoredBytes(writer, file);
            if (made != UpdateStatus::Ok) return made;
            break;
        }
        case PieceKind::Copy: {
            const UpdateStatus flushed = flushGathered(writer);
            if (flushed != UpdateStatus::Ok) return flushed;
            const UpdateStatus copied = copySectors(writer, file, piece.handle);
            platform::closeFile(piece.handle);
            piece.handle = platform::kClosedFile;
            if (copied != UpdateStatus::Ok) return copied;
            break;
        }
        case PieceKind::Sectors: {
            const UpdateStatus written = writeSectors(writer, piece);
            if (written != UpdateStatus::Ok) return written;
            if (piece.failure != UpdateStatus::Ok) {
                const UpdateStatus flushed = flushGathered(writer);
                if (flushed != UpdateStatus::Ok) return flushed;
                return reportFailure(work.to.events, piece.failure, file.name);
            }
            break;
        }
    }
    if (!piece.last) return UpdateStatus::Ok;
    // Its dataStart was set when the file before it was done (the reader may be reading it).
    AddedFile& added = work.added[piece.file];
    added.compressedSize = writer.written;
    // The next file's data begin here: its key can be had now.
    if (piece.file + 1 < work.count) {
        work.added[piece.file + 1].dataStart = writer.position;
        writer.handoff.startsKnown.store(piece.file + 2, std::memory_order_release);
    }
    if (work.to.events != nullptr && work.to.events->fileWritten != nullptr) {
        work.to.events->fileWritten(work.to.events->context, file, added);
    }
    return UpdateStatus::Ok;
}

// Whether a reader of its own pays: more than one piece of reading to overlap with the writing.
bool wantsReaderThread(const Handoff& handoff) {
    const Work& work = handoff.work;
    if (work.to.threads <= 1) return false;
    bool reads = false;
    std::uint64_t pieces = 0;
    for (std::uint32_t i = 0; i < work.count; ++i) {
        const FileSource& file = work.files[i];
        if (file.maker != nullptr) continue;
        const FileLayout layout = layoutOf(work, file);
        reads = reads || layout.onDisk;
        pieces += layout.copied ? 1 : (layout.sectors + handoff.perPiece - 1) / handoff.perPiece;
    }
    return reads && pieces > 1;
}

// Every piece the reader handed over and the writer did not write is waited for, and every file
// it left open closed, before the ring goes.
void retireRest(Handoff& handoff) {
    while (Piece* piece = handoff.pieces.oldest()) {
        if (platform::isOpen(piece->handle)) platform::closeFile(piece->handle);
        piece->handle = platform::kClosedFile;
        handoff.pieces.giveBack();
    }
}

}  // namespace

UpdateStatus writeFilesData(const DataWriter& to, const FileSource* files, AddedFile* added,
                            std::uint32_t count, std::uint32_t dataStart) {
    if (count == 0) return UpdateStatus::Ok;
    SectorPipeline& pipeline = *to.pipeline;
    const Work work{to, files, added, count};
    Handoff handoff(work, pipeline);
    handoff.perPiece = sectorsPerPiece(to.sectorSize, threadsOf(pipeline));
    handoff.ringBytes = ringBytesFor(handoff);
    const bool opened = handoff.pieces.open(
        pipeline.pool, platform::PipelineBounds{handoff.ringBytes, kMostPieces, kPiecesToWakeWriter,
                                                kAreaToWakeWriter});
    Writer writer(handoff, work);
    writer.gatherBytes = work.count > 1 ? kGatherBytes : 0;
    writer.reports.reset(new (std::nothrow) PendingReport[work.count > 1 ? kMostPieces : 1]);
    if (!handoff.ring.allocate(handoff.ringBytes) || !opened || writer.reports == nullptr ||
        !writer.gather.allocate(writer.gatherBytes)) {
        return UpdateStatus::OutOfMemory;
    }
    added[0].dataStart = dataStart;
    writer.position = dataStart;
    if (platform::setPosition(to.destination, dataStart, platform::SeekOrigin::Begin) !=
        dataStart) {
        return reportFailure(work.to.events, UpdateStatus::WriteFailed, work.to.destinationPath);
    }

    platform::Thread reader;
    ReadState inlineReader;
    if (wantsReaderThread(handoff)) {
        reader.run = runReader;
        reader.argument = &handoff;
        // Without a thread for it the writer reads, as it would for a single piece.
        handoff.threaded = platform::startThread(reader);
    }
    UpdateStatus status = UpdateStatus::Ok;
    for (;;) {
        Piece* piece = takePiece(handoff, inlineReader);
        if (piece == nullptr) break;
        status = writePiece(writer, *piece);
        if (status != UpdateStatus::Ok) break;
        handoff.pieces.giveBack();
    }
    if (status == UpdateStatus::Ok) status = flushGathered(writer);
    if (handoff.threaded) {
        handoff.pieces.cancel();
        platform::joinThread(reader);
    }
    closeReadHandle(inlineReader);
    retireRest(handoff);
    if (status == UpdateStatus::Ok && platform::interruptRequested())
        return UpdateStatus::Interrupted;
    return status;
}

}  // namespace quentar::archive
