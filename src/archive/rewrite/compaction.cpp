#include "archive/rewrite/compaction.h"

#include <memory>
#include <new>
#include <utility>

#include "archive/format/block_key.h"
#include "archive/format/names.h"
#include "archive/format/table_codec.h"
#include "archive/format/text_format.h"
#include "archive/read/key_recovery.h"
#include "archive/update/file_data.h"
#include "archive/update/sector_pipeline.h"
#include "cipher/block_cipher.h"
#include "platform/file_api.h"
#include "platform/interrupts.h"
#include "platform/job_pool.h"
#include "platform/replacement_file.h"
#include "platform/threads.h"
#include "platform/write_problem.h"

namespace quentar::archive {
namespace {

using archive::BlockEntry;
using archive::TABLE_ENTRY_SIZE;

// Also the limit between the two ways of put: smaller pieces are gathered, pieces of this size or
// more are written directly.
constexpr std::uint32_t OUTPUT_BUFFER_BYTES = 1u << 20;
// Bytes kept as they are go file to file inside the system, this many at a time: between two
// pieces a stop request is looked at.
constexpr std::uint32_t COPY_PIECE_BYTES = 8u << 20;
// Written data is handed to the disk every so often, so the flush before the rename is short.
constexpr std::uint64_t START_FLUSH_BYTES = 32u << 20;

// Returns false so that a caller can set the text and give up in one return statement.
bool refuse(std::string& problem, std::string text) {
    problem = std::move(text);
    return false;
}

// The new file, written front to back: small things through a buffer, large ones at once, and
// bytes kept as they are copied inside the system.
struct Output {
    // Borrowed from the ReplacementFile in writeCompaction; nothing here closes it.
    platform::FileHandle handle = platform::kClosedFile;
    // Accepted by put but not yet in the file. The file's own position lags by this many bytes, so
    // whoever writes to the handle directly must drain first.
    Bytes pending;
    // Tells a stop request from a failed write, since both come back as a plain false.
    bool interrupted = false;
    bool readFailed = false;  // a copy found the old file short of the bytes
    // A position in the old file, the first byte that was not copied.
    std::uint64_t failedAt = 0;
    // Bytes written since the disk was last told to start; back to 0 at each start.
    std::uint64_t sinceStartFlush = 0;
};

// Lets the disk work on what was written meanwhile.
void noteWritten(Output& out, std::uint64_t count) {
    // Four full copy pieces of 8 MiB reach the 32 MiB limit, so the fourth starts a flush and the
    // count begins again.
    out.sinceStartFlush += count;
    if (out.sinceStartFlush >= START_FLUSH_BYTES) {
        platform::startFlush(out.handle);
        out.sinceStartFlush = 0;
    }
}

// The buffer is emptied even when the write fails, so a false is final: the bytes are gone and the
// new file has to be given up. The count fits 32 bits because put never lets the buffer grow past
// OUTPUT_BUFFER_BYTES.
bool drain(Output& out) {
    const auto count = static_cast<std::uint32_t>(out.pending.size());
    const bool written = platform::writeBytes(out.handle, out.pending.data(), count) == count;
    out.pending.clear();
    noteWritten(out, count);
    return written;
}

// Once seen, the request stays noted in the Output, so the callers further up can still tell why
// the writing ended.
bool stopRequested(Output& out) {
    if (platform::interruptRequested()) out.interrupted = true;
    return out.interrupted;
}

// Keeps the order of the bytes: whatever is pending goes out before a piece that would overfill
// the buffer. With 1,000,000 bytes pending, 100,000 more would make 1,100,000, above 1,048,576, so
// the buffer is drained and then holds just the 100,000.
bool put(Output& out, const unsigned char* bytes, std::size_t count) {
    if (stopRequested(out)) return false;
    if (out.pending.size() + count > OUTPUT_BUFFER_BYTES && !drain(out)) return false;
    // The buffer is empty here: with even one byte pending, a piece this large would have passed
    // the limit above and caused a drain.
    if (count >= OUTPUT_BUFFER_BYTES) {
        const bool written =
            platform::writeBytes(out.handle, bytes, static_cast<std::uint32_t>(count)) == count;
        noteWritten(out, count);
        return written;
    }
    out.pending.insert(out.pending.end(), bytes, bytes + count);
    return true;
}

// Bytes of the old file, `count` of them from `position`, as they are: file to file inside the
// system where it can (platform::copyFileBytesFrom), a piece at a time.
bool copyRange(const Archive& archive, std::uint64_t position, std::uint64_t count, Output& out) {
    if (count == 0) return true;
    // Without an open handle the old archive lies in memory, as the empty one does from which a
    // new archive is made.
    if (!platform::isOpen(archive.source.file.handle)) {
        // The position is compared first, so the subtraction after it cannot wrap below zero.
        if (position > archive.source.memory.size() ||
            count > archive.source.memory.size() - position) {
            return false;
        }
        return put(out, archive.source.memory.data() + position, static_cast<std::size_t>(count));
    }
    // The system copies straight to the handle. Bytes still in the buffer would otherwise land
    // behind the copied ones.
    if (!drain(out)) return false;
    for (std::uint64_t done = 0; done < count;) {
        if (stopRequested(out)) return false;
        // The smaller of the rest and one piece, so it fits 32 bits: 20 MiB go as 8, 8 and 4.
        const auto step = static_cast<std::uint32_t>(
            count - done < COPY_PIECE_BYTES ? count - done : COPY_PIECE_BYTES);
        const platform::CopyOutcome copied = platform::copyFileBytesFrom(
            archive.source.file.handle, position + done, out.handle, step);
        // A short copy has two causes, an old file that ended or an output that took no more;
        // sourceEnded tells them apart for the message in writeAll.
        if (copied.copied != step) {
            out.readFailed = copied.sourceEnded;
            out.failedAt = position + done + copied.copied;
            return false;
        }
        noteWritten(out, step);
        done += step;
    }
    return true;
}

// Counted from the start of the file, not of the archive, so it compares directly with
// source.size.
std::uint64_t oldArchiveEnd(const Archive& archive) {
    return archiveEndOf(archive.header, archive.archiveStart);
}

std::uint64_t trailingBytes(const Archive& archive) {
    // An archive that ends at or beyond the end of the file has nothing behind it; the comparison
    // also keeps the subtraction from wrapping.
    const std::uint64_t end = oldArchiveEnd(archive);
    return end < archive.source.size ? archive.source.size - end : 0;
}

// The key a kept block needs, when its bytes cannot stay as they are.
bool keysOf(const Archive& archive, const KeptBlock& block, BlockKeys& keys,
            std::uint32_t& recovered, std::string& problem) {
    keys = BlockKeys{};
    const BlockEntry& old = archive.blockTable[block.oldIndex];
    const bool adjusted = (old.flags & archive::BLOCK_ENCRYPTED) != 0 &&
                          (old.flags & archive::BLOCK_KEY_ADJUSTED) != 0;
    // Without data there is nothing to encrypt again.
    if (!adjusted || old.filePos == block.entry.filePos || old.compressedSize == 0) return true;
    const std::uint32_t oldPosition = archive.archiveStart + old.filePos;
    const std::uint32_t newPosition = archive.archiveStart + block.entry.filePos;
    keys.rekey = true;
    if (!block.name.empty()) {
        keys.from = entryKeyOf(archive, block.oldIndex, block.name);
        keys.to = movedBlockKey(keys.from, oldPosition, newPosition, old.fileSize);
        return true;
    }
    // Only an offset table has known words to find the key by.
    if (!blockHasOffsetTable(old.flags)) {
        const bool single = (old.flags & BLOCK_SINGLE_UNIT) != 0;
        return refuse(problem, blockLabel(block.oldIndex, block.firstSlot) +
                                   " is encrypted with a key adjusted to its position and stored " +
                                   (single ? "as a single unit" : "without compression") +
                                   ": its name is needed to move it (give a listfile that names "
                                   "it)");
    }
    Bytes stored;
    std::string error;
    if (!readStoredOffsetTable(archive, block.oldIndex, stored, error)) {
        return refuse(problem, error);
    }
    const KeyRecovery found = recoverOffsetTableKey(stored, old.fileSize, archive.sectorSize,
                                                    old.compressedSize, keys.from, old.flags);
    if (found != KeyRecovery::Found) {
        return refuse(problem,
                      blockLabel(block.oldIndex, block.firstSlot) +
                          " is encrypted with a key adjusted to its position, and its "
                          "offset table gives " +
                          (found == KeyRecovery::Ambiguous ? "more than one key" : "no key") +
                          ": its name is needed to move it (give a listfile that names "
                          "it)");
    }
    keys.to = movedBlockKey(keys.from, oldPosition, newPosition, old.fileSize);
    ++recovered;
    return true;
}

// Both tables as stored: the plan's hash table, then `blocks`.
Bytes encodedTables(const CompactionPlan& plan, const std::vector<BlockEntry>& blocks) {
    // The block table follows the hash table without a gap, and the header's table positions rely
    // on that. With 16 hash entries and 5 blocks the buffer holds 21 entries, and the blocks start
    // at the 17th.
    const auto hashEntries = static_cast<std::uint32_t>(plan.hashTable.size());
    const auto blockEntries = static_cast<std::uint32_t>(blocks.size());
    Bytes bytes((std::size_t{hashEntries} + blockEntries) * TABLE_ENTRY_SIZE);
    encodeHashTable(plan.hashTable.data(), hashEntries, bytes.data());
    encodeBlockTable(blocks.data(), blockEntries,
                     bytes.data() + std::size_t{hashEntries} * TABLE_ENTRY_SIZE);
    return bytes;
}

// The header of the new archive, its data ending at `dataEnd`.
void newHeader(const Archive& archive, const CompactionPlan& plan, std::uint32_t dataEnd,
               std::size_t blockCount, unsigned char* bytes) {
    // dataEnd counts from the header, not from the start of the file. The old header supplies the
    // fields that do not describe the tables.
    encodeHeader(headerWithTablesAt(archive.header, dataEnd,
                                    static_cast<std::uint32_t>(plan.hashTable.size()),
                                    static_cast<std::uint32_t>(blockCount)),
                 bytes);
}

// The additions, one behind the other from `dataEnd` on, written by the update's own writer of a
// file's data straight into the new file (whose buffer is drained); `dataEnd` then lies behind
// them, and so does the file's position. Failures are told through the changes' events.
bool writeAdditions(const Archive& archive, Compaction& compaction, Output& out,
                    const std::string& temporary, std::uint32_t& dataEnd) {
    const CompactionChanges& changes = compaction.changes;
    bool compressing = false;
    for (const FileSource& file : changes.additions) {
        compressing = compressing ||
                      (file.maker == nullptr && hasOffsetTable(storageOf(file.mode, file.size)));
    }
    SectorPipeline pipeline;
    UpdateStatus status = startSectorPipeline(pipeline, changes.threads, compressing)
                              ? UpdateStatus::Ok
                              : UpdateStatus::OutOfMemory;
    // Into the new file, named by its temporary name: all in one pass of the writer, as an
    // update writes its files (each file's data start told on from the one before), not one
    // writer per file, whose setup 100,000 small files would each pay. Its reading stays on this
    // thread: the rewrite's file operations keep their order.
    DataWriter writer;
    writer.destination = out.handle;
    writer.destinationPath = temporary.c_str();
    writer.sectorSize = archive.sectorSize;
    writer.pipeline = &pipeline;
    writer.events = changes.events;
    std::uint32_t position = archive.archiveStart + dataEnd;
    compaction.added.assign(changes.additions.size(), AddedFile{});
    if (status == UpdateStatus::Ok && !changes.additions.empty()) {
        status = writeFilesData(writer, changes.additions.data(), compaction.added.data(),
                                static_cast<std::uint32_t>(changes.additions.size()), position);
        const AddedFile& last = compaction.added.back();
        position = last.dataStart + last.compressedSize;
    }
    out.interrupted = status == UpdateStatus::Interrupted;
    if (status != UpdateStatus::Ok) return false;
    dataEnd = position - archive.archiveStart;
    // The writer puts each offset table in place last: the tables follow behind the data.
    return platform::setPosition(out.handle, position, platform::SeekOrigin::Begin) == position;
}

// Everything of the new file, front to back; with additions the header, whose tables lie behind
// them, is written last once more.
bool writeAll(const Archive& archive, Compaction& compaction, Output& out,
              const std::string& temporary, std::string& error) {
    const CompactionPlan& plan = compaction.plan;
    if (!copyRange(archive, 0, archive.archiveStart, out)) return false;
    const std::size_t blockCount = plan.blocks.size() + plan.additions.size();
    unsigned char header[archive::HEADER_SIZE];
    newHeader(archive, plan, plan.dataEnd, blockCount, header);
    if (!put(out, header, sizeof header)) return false;
    const ByteSink sink = [&out](const unsigned char* bytes, std::size_t count) {
        return put(out, bytes, count);
    };
    // Blocks encrypted again for their new place go through memory, a piece at a time, their
    // sectors on every processor; the others are copied as they are, runs of blocks that lie
    // behind each other in the old file with one copy.
    std::unique_ptr<platform::JobPool> pool;
    TransferRoom room;
    for (std::size_t i = 0; i < plan.blocks.size();) {
        const BlockEntry& old = archive.blockTable[plan.blocks[i].oldIndex];
        if (compaction.keys[i].rekey) {
            if (pool == nullptr) {
                pool.reset(new (std::nothrow) platform::JobPool);
                if (pool != nullptr &&
                    !platform::openJobPool(*pool, platform::processorCount() - 1)) {
                    pool.reset();
                }
            }
            if (Status moved = transferBlock(archive, plan.blocks[i].oldIndex, compaction.keys[i],
                                             sink, pool.get(), &room);
                !moved) {
                error = moved.message();
                return false;
            }
            ++i;
            continue;
        }
        const std::uint64_t from = std::uint64_t{archive.archiveStart} + old.filePos;
        std::uint64_t end = from + old.compressedSize;
        std::size_t next = i + 1;
        while (next < plan.blocks.size() && !compaction.keys[next].rekey) {
            const BlockEntry& following = archive.blockTable[plan.blocks[next].oldIndex];
            if (std::uint64_t{archive.archiveStart} + following.filePos != end) break;
            end += following.compressedSize;
            ++next;
        }
        if (!copyRange(archive, from, end - from, out)) {
            // Told as the block's own transfer tells it.
            const std::string label = "block " + decimal(plan.blocks[i].oldIndex);
            if (!out.interrupted) {
                error = out.readFailed
                            ? label + ": cannot read the data at " + decimal(out.failedAt)
                            : label + ": the output took no more";
            }
            return false;
        }
        i = next;
    }
    std::vector<BlockEntry> blocks;
    blocks.reserve(blockCount);
    for (const KeptBlock& block : plan.blocks) blocks.push_back(block.entry);
    std::uint32_t dataEnd = plan.dataEnd;
    const std::vector<FileSource>& additions = compaction.changes.additions;
    if (!additions.empty()) {
        if (!drain(out)) return false;
        if (!writeAdditions(archive, compaction, out, temporary, dataEnd)) {
            if (!out.interrupted) error = "the new archive " + temporary + " was not finished";
            return false;
        }
        for (std::size_t i = 0; i < additions.size(); ++i) {
            const FileSource& file = additions[i];
            const AddedFile& added = compaction.added[i];
            blocks.push_back(BlockEntry{added.dataStart - archive.archiveStart,
                                        added.compressedSize, file.size, blockFlagsOf(file)});
        }
    }
    const Bytes tables = encodedTables(plan, blocks);
    if (!put(out, tables.data(), tables.size()) ||
        !copyRange(archive, oldArchiveEnd(archive), trailingBytes(archive), out) || !drain(out)) {
        return false;
    }
    compaction.newFileLength =
        std::uint64_t{archive.archiveStart} + dataEnd + tables.size() + trailingBytes(archive);
    if (additions.empty()) return true;
    newHeader(archive, plan, dataEnd, blockCount, header);
    return platform::setPosition(out.handle, archive.archiveStart, platform::SeekOrigin::Begin) ==
               archive.archiveStart &&
           platform::writeBytes(out.handle, header, sizeof header) == sizeof header;
}

}  // namespace

Status holdArchive(const char* path, Archive& archive, const char* parted) {
    archive = Archive{};
    // Tables cut short are judged by the plan (prepareCompaction).
    ArchiveOpening opening(CutShortTables::Kept, READER_WAIT_MS, platform::FileAccess::Exclusive);
    // The compacted archive is a new file put in the old one's place (see partsNames).
    opening.check = [&](const ArchiveSource& source, std::string& problem) {
        platform::FileStamp stamp{};
        if (!platform::fileStamp(source.file.handle, &stamp)) {
            return refuse(problem, std::string("cannot look at ") + path);
        }
        if (partsNames(stamp)) {
            return refuse(problem, std::string(path) + " has " + decimal(stamp.links) +
                                       " names (hard links)" + parted);
        }
        return true;
    };
    return openArchiveFile(path, archive, opening);
}

bool partsNames(const platform::FileStamp& stamp) {
    return stamp.links > 1;
}

bool removeLeftoverTemporary(const char* archivePath, std::string& removed) {
    return platform::removeLeftoverReplacement(archivePath, &removed);
}

namespace {

// The (attributes) of the archive the compaction writes: each kept block's values (as recorded,
// else read back under the key of the name that reaches it), each addition's, zeros for its own
// entry; set as the bytes of its addition.
bool makeRewriteAttributes(const Archive& archive, Compaction& compaction, std::string& problem) {
    RewriteAttributes& attributes = compaction.changes.attributes;
    std::vector<FileSource>& additions = compaction.changes.additions;
    std::vector<AttributeSource> sources;
    for (const KeptBlock& block : compaction.plan.blocks) {
        AttributeSource& source = sources.emplace_back();
        source.kind = AttributeSource::Kind::Block;
        source.archive = &archive;
        source.recorded = attributes.recorded;
        source.blockIndex = block.oldIndex;
        const bool encrypted = (archive.blockTable[block.oldIndex].flags & BLOCK_ENCRYPTED) != 0;
        source.keyKnown = !encrypted || !block.name.empty();
        if (encrypted && !block.name.empty()) {
            source.key = entryKeyOf(archive, block.oldIndex, block.name);
        } else if (encrypted &&
                   (archive.blockTable[block.oldIndex].flags & COMPRESSION_FLAGS) != 0) {
            source.keyKnown = recoverFileKey(archive, block.oldIndex, source.key);
        }
    }
    for (std::size_t i = 0; i < additions.size(); ++i) {
        AttributeSource& source = sources.emplace_back();
        const ContentOrigin origin =
            i < attributes.origins.size() ? attributes.origins[i] : ContentOrigin{};
        if (i == attributes.addition) continue;  // its own entry: zeros
        if (origin.archive != nullptr) {
            source.kind = AttributeSource::Kind::Block;
            source.archive = origin.archive;
            source.recorded = origin.archive == &archive ? attributes.recorded : nullptr;
            source.blockIndex = origin.blockIndex;
            source.key = origin.key;
        } else {
            source.kind = AttributeSource::Kind::File;
            source.file = &additions[i];
        }
    }
    std::vector<AttributeValues> values;
    if (!attributeValuesOf(sources, attributes.flags, compaction.changes.threads, values,
                           problem)) {
        return false;
    }
    attributes.content = encodeAttributes(attributes.flags, values);
    FileSource& file = additions[attributes.addition];
    file.size = static_cast<std::uint32_t>(attributes.content.size());
    file.content = attributes.content.data();
    return true;
}

// The plan and the keys; false, with `problem`, when the archive cannot be compacted.
bool planAll(const Archive& archive, const std::vector<std::string>& slotNames,
             std::uint32_t entries, Compaction& compaction, std::string& problem,
             CompactionChanges changes) {
    compaction = Compaction{};
    compaction.changes = std::move(changes);
    const std::vector<HashEntry>& hashTable =
        compaction.changes.hashTable.empty() ? archive.hashTable : compaction.changes.hashTable;
    if (archive.sectorSize == 0) {
        return refuse(problem, "sector shift " + hex(archive.header.sectorShift) +
                                   " gives no usable sector size");
    }
    if (archive.header.hashTableEntries == 0) return refuse(problem, "the hash table is empty");
    if (!archive.hashTableComplete || !archive.blockTableComplete) {
        const std::uint64_t end = oldArchiveEnd(archive);
        return refuse(problem, end > archive.source.size
                                   ? "the archive's tables reach past the end of the file"
                                   : "the archive's tables cannot be read");
    }
    if (hashTable.size() != archive.hashTable.size()) {
        return refuse(problem, "the hash table to compact is not the archive's");
    }
    if (!planCompaction(hashTable, archive.blockTable, slotNames, entries, compaction.plan,
                        problem)) {
        return false;
    }
    std::vector<NameInLocale> added;
    std::uint64_t addedBytes = 0;
    for (const FileSource& file : compaction.changes.additions) {
        added.push_back(NameInLocale{file.name, file.locale});
        addedBytes += worstStoredLength(file, archive.sectorSize);
    }
    if (!added.empty() && !planAdditions(compaction.plan, added, problem)) return false;
    if (compaction.changes.attributes.flags != 0) {
        const std::uint64_t before =
            worstStoredLength(compaction.changes.additions[compaction.changes.attributes.addition],
                              archive.sectorSize);
        if (!makeRewriteAttributes(archive, compaction, problem)) return false;
        addedBytes =
            addedBytes - before +
            worstStoredLength(compaction.changes.additions[compaction.changes.attributes.addition],
                              archive.sectorSize);
    }
    const CompactionPlan& plan = compaction.plan;
    for (const KeptBlock& block : plan.blocks) {
        if (!checkBlockWithinFile(archive, archive.blockTable[block.oldIndex],
                                  blockLabel(block.oldIndex, block.firstSlot), problem)) {
            return false;
        }
    }
    compaction.keys.resize(plan.blocks.size());
    for (std::size_t i = 0; i < plan.blocks.size(); ++i) {
        if (!keysOf(archive, plan.blocks[i], compaction.keys[i], compaction.keysRecovered,
                    problem)) {
            return false;
        }
    }
    const std::uint64_t archiveBytes =
        std::uint64_t{plan.dataEnd} + addedBytes +
        (plan.hashTable.size() + plan.blocks.size() + plan.additions.size()) * TABLE_ENTRY_SIZE;
    compaction.oldFileLength = archive.source.size;
    compaction.newFileLength = archive.archiveStart + archiveBytes + trailingBytes(archive);
    if (compaction.newFileLength > UINT32_MAX) {
        return refuse(problem, "the compacted archive would reach beyond 32-bit positions");
    }
    return true;
}

}  // namespace

Status prepareCompaction(const Archive& archive, const std::vector<std::string>& slotNames,
                         std::uint32_t entries, Compaction& compaction, CompactionChanges changes) {
    std::string problem;
    if (!planAll(archive, slotNames, entries, compaction, problem, std::move(changes))) {
        return Status(ErrorCode::Refused, std::move(problem));
    }
    return {};
}

ReclaimableSpace reclaimableSpaceOf(const Archive& archive, const Compaction& compaction) {
    ReclaimableSpace space;
    // A compaction with additions can make the file longer; from 900 to 1000 bytes the gain is 0,
    // not a wrapped number.
    space.bytes = compaction.oldFileLength > compaction.newFileLength
                      ? compaction.oldFileLength - compaction.newFileLength
                      : 0;
    // Marked by old index, so every entry not marked is one that the new block table leaves out.
    std::vector<bool> kept(archive.blockTable.size(), false);
    for (const KeptBlock& block : compaction.plan.blocks) kept[block.oldIndex] = true;
    for (std::size_t index = 0; index < archive.blockTable.size(); ++index) {
        if (kept[index]) continue;
        const bool holdsFile = (archive.blockTable[index].flags & BLOCK_EXISTS) != 0;
        ++(holdsFile ? space.unreachableBlocks : space.freeBlockEntries);
    }
    std::uint32_t deleted = 0;
    for (const HashEntry& entry : archive.hashTable) {
        if (entry.blockIndex == HASH_ENTRY_DELETED) ++deleted;
    }
    // The new table may need marks where the old one had used slots, so more can be left than
    // there were: 3 deleted and 1 left give 2, while 1 deleted and 2 left give 0.
    space.deletedSlots =
        deleted > compaction.plan.deletedLeft ? deleted - compaction.plan.deletedLeft : 0;
    return space;
}

bool reclaimableSpaceOf(const Archive& archive, const std::vector<std::string>& slotNames,
                        ReclaimableSpace& space, std::string& problem) {
    Compaction compaction;
    Status prepared = prepareCompaction(archive, slotNames, 0, compaction);
    if (!prepared) {
        problem = prepared.message();
        return false;
    }
    space = reclaimableSpaceOf(archive, compaction);
    return true;
}

namespace {

std::string unchangedText(const char* path, platform::Placement placement) {
    return std::string("; ") + path +
           (placement == platform::Placement::New ? " was not made" : " is unchanged");
}

}  // namespace

Status writeCompaction(Archive& archive, const char* path, Compaction& compaction,
                       platform::Placement placement) {
    platform::ReplacementFile file;
    if (!platform::createReplacement(path, placement, file)) {
        return Status(ErrorCode::WriteFailed, file.error + unchangedText(path, placement));
    }
    return writeCompaction(archive, path, compaction, file);
}

Status writeCompaction(Archive& archive, const char* path, Compaction& compaction,
                       platform::ReplacementFile& file) {
    const platform::Placement placement = file.placement;
    const std::string unchanged = unchangedText(path, placement);
    // A full disk or a file size limit is told as the system's reason of the write that failed.
    platform::noteWriteProblem(platform::WriteProblem::None);
    Output out;
    out.handle = file.handle;
    out.pending.reserve(OUTPUT_BUFFER_BYTES);
    std::string failure;
    if (!writeAll(archive, compaction, out, file.temporary, failure)) {
        platform::discardReplacement(file);
        if (out.interrupted) return Status(ErrorCode::Interrupted, {});
        return Status(ErrorCode::WriteFailed,
                      (failure.empty() ? "cannot write " + file.temporary : failure) +
                          platform::lastWriteReason() + unchanged);
    }
    // The archive stays held up to the replacement where the system allows it.
    switch (platform::finishReplacement(file, &archive.source.file.handle)) {
        case platform::Finish::Placed:
            return {};
        case platform::Finish::Interrupted:
            return Status(ErrorCode::Interrupted, {});
        case platform::Finish::Failed:
            return Status(ErrorCode::WriteFailed, file.error + unchanged);
        case platform::Finish::NotDurable:
            return Status(ErrorCode::WriteFailed,
                          std::string(path) +
                              (placement == platform::Placement::New
                                   ? " was made"
                                   : " was replaced by the compacted archive") +
                              ", but that may not have reached the disk yet");
    }
    return Status(ErrorCode::WriteFailed, file.error + unchanged);
}

}  // namespace quentar::archive
