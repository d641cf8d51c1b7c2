/*
 * Supplies the CRC32, MD5 and time values that a new (attributes) records for a list of sources.
 * One function loads what an archive already records and notes why it cannot be used. The other
 * starts from recorded and learnt values, works out which digests each source still lacks and
 * computes only those: bytes in memory at once, then files on disk, then blocks archive by
 * archive. Results find their way back through the index of the source, which the lists of pending
 * work carry along.
 */
#include "archive/read/archive_attributes.h"

#include <utility>

#include "archive/format/names.h"
#include "archive/format/storage_mode.h"
#include "archive/read/block_reading.h"
#include "archive/read/file_digests.h"
#include "platform/interrupts.h"

namespace quentar::archive {

// Null when nothing could be read, when the file does not carry this kind of value, or when the
// block lies past the recorded entries. The pointer leads into `read`, so it lasts only as long as
// that list is left alone.
const AttributeValues* RecordedAttributes::recorded(std::uint32_t index, std::uint32_t flag) const {
    if (!readable || (read.flags & flag) == 0 || index >= read.values.size()) return nullptr;
    return &read.values[index];
}

RecordedAttributes readRecordedAttributes(const Archive& archive) {
    RecordedAttributes attributes;
    const std::int64_t slot = findFileSlot(archive, ATTRIBUTES_NAME, 0);
    if (slot < 0) return attributes;
    // Set before any step that can fail, so a caller can tell a missing (attributes) from one that
    // is there but unusable.
    attributes.present = true;
    attributes.slot = static_cast<std::int32_t>(slot);
    attributes.block = archive.hashTable[static_cast<std::size_t>(slot)].blockIndex;
    // The block index comes from the stored hash table and may point past the block table; the
    // mode then stays 0.
    if (attributes.block < archive.blockTable.size()) {
        attributes.mode = modeOfBlockFlags(archive.blockTable[attributes.block].flags);
    }
    Bytes content;
    std::string error;
    if (!extractFile(archive, ATTRIBUTES_NAME, 0, content, error)) {
        attributes.problem = "cannot be read (" + error + ")";
        attributes.cannotRead = true;
        return attributes;
    }
    if (!decodeAttributes(content.data(), content.size(), attributes.read, error)) {
        attributes.problem = "is no such file: " + error;
        return attributes;
    }
    attributes.readable = true;
    return attributes;
}

namespace {

// The digests asked for that are neither learnt nor recorded. With CRC32 and MD5 wanted and only
// CRC32 recorded, MD5 is left. The time is not among them, since it cannot be worked out from a
// block's content.
std::uint32_t neededOf(const AttributeSource& source, std::uint32_t flags) {
    std::uint32_t needed = flags & (ATTRIBUTES_CRC32 | ATTRIBUTES_MD5);
    if (source.recorded == nullptr) return needed;
    for (const std::uint32_t flag : {ATTRIBUTES_CRC32, ATTRIBUTES_MD5}) {
        const auto learnt = source.recorded->learnt.find(source.blockIndex);
        if ((learnt != source.recorded->learnt.end() && (learnt->second.known & flag) != 0) ||
            source.recorded->recorded(source.blockIndex, flag) != nullptr) {
            needed &= ~flag;
        }
    }
    return needed;
}

// What is recorded and learnt of a block, under `flags`.
AttributeValues recordedOf(const AttributeSource& source, std::uint32_t flags) {
    AttributeValues values;
    if (source.recorded == nullptr) return values;
    const RecordedAttributes& recorded = *source.recorded;
    // Each kind is looked up by its own flag, because (attributes) may record one and not another;
    // a missing kind keeps its zero.
    if (const AttributeValues* old = recorded.recorded(source.blockIndex, ATTRIBUTES_CRC32)) {
        values.crc32 = old->crc32;
    }
    if (const AttributeValues* old = recorded.recorded(source.blockIndex, ATTRIBUTES_TIME)) {
        values.fileTime = old->fileTime;
    }
    if (const AttributeValues* old = recorded.recorded(source.blockIndex, ATTRIBUTES_MD5)) {
        values.md5 = old->md5;
    }
    // Comes after the recorded values so that it can replace them, but only for the kinds marked
    // as known.
    const auto learnt = recorded.learnt.find(source.blockIndex);
    if (learnt != recorded.learnt.end()) {
        const LearntValues& fresh = learnt->second;
        if ((fresh.known & ATTRIBUTES_CRC32) != 0) values.crc32 = fresh.values.crc32;
        if ((fresh.known & ATTRIBUTES_TIME) != 0) values.fileTime = fresh.values.fileTime;
        if ((fresh.known & ATTRIBUTES_MD5) != 0) values.md5 = fresh.values.md5;
    }
    // Kinds that were not asked for are put back to zero, whatever was recorded or learnt.
    if ((flags & ATTRIBUTES_CRC32) == 0) values.crc32 = 0;
    if ((flags & ATTRIBUTES_TIME) == 0) values.fileTime = 0;
    if ((flags & ATTRIBUTES_MD5) == 0) values.md5 = {};
    return values;
}

// Copies only the needed kinds, so a recorded value next to a freshly computed one is not
// overwritten.
void take(AttributeValues& values, digest::ContentDigest& digest, std::uint32_t needed) {
    if ((needed & ATTRIBUTES_CRC32) != 0) values.crc32 = digest.crc32;
    if ((needed & ATTRIBUTES_MD5) != 0) values.md5 = digestMd5(digest);
}

}  // namespace

bool attributeValuesOf(const std::vector<AttributeSource>& sources, std::uint32_t flags,
                       std::uint32_t threads, std::vector<AttributeValues>& values,
                       std::string& problem) {
    flags &= ATTRIBUTES_ALL;
    values.assign(sources.size(), AttributeValues{});
    // The blocks to read back, archive by archive; the files on disk to read.
    std::map<const Archive*, std::vector<std::size_t>> blocks;
    std::vector<FileDigest> files;
    // Runs parallel to `files`: entry f is the index of the source that files[f] was made for.
    std::vector<std::size_t> fileEntries;
    std::vector<std::uint32_t> neededFor(sources.size(), 0);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const AttributeSource& source = sources[i];
        switch (source.kind) {
            case AttributeSource::Kind::Nothing:
                break;
            case AttributeSource::Kind::Block: {
                values[i] = recordedOf(source, flags);
                neededFor[i] = neededOf(source, flags);
                // A block that cannot be decrypted is not queued: its recorded values stay and the
                // digests it lacks remain zero.
                if (neededFor[i] != 0 && source.keyKnown && source.archive != nullptr) {
                    blocks[source.archive].push_back(i);
                }
                break;
            }
            case AttributeSource::Kind::File: {
                const FileSource& file = *source.file;
                const std::uint32_t needed = flags & (ATTRIBUTES_CRC32 | ATTRIBUTES_MD5);
                if (file.content != nullptr) {
                    // Bytes in memory are digested on the spot and need no job.
                    digest::ContentDigest digest;
                    digest.crc = (needed & ATTRIBUTES_CRC32) != 0;
                    digest.md5 = (needed & ATTRIBUTES_MD5) != 0;
                    digestUpdate(digest, file.content, file.size);
                    take(values[i], digest, needed);
                    break;
                }
                if ((flags & ATTRIBUTES_TIME) != 0) {
                    values[i].fileTime = fileTimeOf(file.stamp.modifiedNanoseconds);
                }
                if (needed == 0) break;
                FileDigest& job = files.emplace_back();
                // The job keeps a pointer to the caller's file, so the sources must stay in place
                // until digestFiles returns.
                job.file = &file;
                job.digest.crc = (needed & ATTRIBUTES_CRC32) != 0;
                job.digest.md5 = (needed & ATTRIBUTES_MD5) != 0;
                fileEntries.push_back(i);
                neededFor[i] = needed;
                break;
            }
        }
    }
    if (!digestFiles(files, threads)) {
        problem = "interrupted";
        return false;
    }
    // Looked through in queue order, so the problem reported is that of the first failed file in
    // the list, whichever thread met it.
    for (std::size_t f = 0; f < files.size(); ++f) {
        if (!files[f].read) {
            problem = files[f].problem;
            return false;
        }
        take(values[fileEntries[f]], files[f].digest, neededFor[fileEntries[f]]);
    }
    if (blocks.empty()) return !platform::interruptRequested();
    // Started once and shared by the archives in the loop. If they do not start, readBlocks gets a
    // null pointer in their place.
    ReadingThreads reading;
    const bool threaded = startReadingThreads(reading, threads);
    for (const auto& [archive, entries] : blocks) {
        std::vector<digest::ContentDigest> digests(entries.size());
        std::vector<ByteSink> sinks;
        // The reads keep pointers into `sinks`, and the sinks into `digests`. Neither vector may
        // reallocate while they are in use, so one is reserved and the other made at full size
        // beforehand.
        sinks.reserve(entries.size());
        std::vector<BlockRead> reads(entries.size());
        for (std::size_t r = 0; r < entries.size(); ++r) {
            const AttributeSource& source = sources[entries[r]];
            digests[r].crc = (neededFor[entries[r]] & ATTRIBUTES_CRC32) != 0;
            digests[r].md5 = (neededFor[entries[r]] & ATTRIBUTES_MD5) != 0;
            digest::ContentDigest* digest = &digests[r];
            sinks.emplace_back([digest](const unsigned char* bytes, std::size_t count) {
                digestUpdate(*digest, bytes, count);
                return true;
            });
            reads[r].blockIndex = source.blockIndex;
            reads[r].key = source.key;
            reads[r].sink = &sinks[r];
        }
        readBlocks(*archive, reads.data(), reads.size(), threaded ? &reading : nullptr);
        for (std::size_t r = 0; r < entries.size(); ++r) {
            // A block that does not read back has no content to record.
            if (reads[r].done) take(values[entries[r]], digests[r], neededFor[entries[r]]);
        }
    }
    // A stop can leave reads undone that look just like blocks that do not read back. Without this
    // check their zeros would be passed off as finished values.
    if (platform::interruptRequested()) {
        problem = "interrupted";
        return false;
    }
    return true;
}

}  // namespace quentar::archive
