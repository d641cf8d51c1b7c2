#include "archive/read/archive_verify.h"

#include <utility>

#include "archive/read/key_recovery.h"
#include "archive/format/text_format.h"

namespace quentar::archive {
namespace {

using archive::BlockEntry;


void checkHeader(const Archive& archive, std::vector<std::string>& problems) {
    const archive::ArchiveHeader& h = archive.header;
    if (archive.sectorSize == 0) {
        problems.push_back("header: sector shift " + hex(h.sectorShift) +
                           " gives no usable sector size");
    }
    if (h.hashTableEntries == 0) problems.push_back("header: the hash table has no entries");
    std::uint64_t hashEnd = std::uint64_t{h.hashTablePos} + std::uint64_t{h.hashTableEntries} * 16;
    std::uint64_t blockEnd =
        std::uint64_t{h.blockTablePos} + std::uint64_t{h.blockTableEntries} * 16;
    if (hashEnd > h.archiveSize) {
        problems.push_back("header: the hash table ends at " + decimal(hashEnd) +
                           ", past the archive size " + decimal(h.archiveSize));
    }
    if (blockEnd > h.archiveSize) {
        problems.push_back("header: the block table ends at " + decimal(blockEnd) +
                           ", past the archive size " + decimal(h.archiveSize));
    }
    // The tool appends new data where the hash table begins, so the tables must close the
    // archive: the hash table, the block table right behind it, and nothing after them.
    if (h.blockTablePos != hashEnd) {
        problems.push_back("layout: the block table at " + decimal(h.blockTablePos) +
                           " does not follow the hash table's end at " + decimal(hashEnd));
    }
    if (h.archiveSize != blockEnd) {
        problems.push_back("layout: the archive size " + decimal(h.archiveSize) +
                           " is not the block table's end " + decimal(blockEnd));
    }
    std::uint64_t archiveEnd = std::uint64_t{archive.archiveStart} + h.archiveSize;
    if (archiveEnd > archive.source.size) {
        problems.push_back("layout: the archive ends at " + decimal(archiveEnd) +
                           ", past the end of the file at " + decimal(archive.source.size));
    }
    if (!archive.hashTableComplete) {
        problems.push_back("hash table: reaches past the end of the file (" +
                           decimal(archive.hashTable.size()) + " of " +
                           decimal(h.hashTableEntries) + " entries present)");
    }
    if (!archive.blockTableComplete) {
        problems.push_back("block table: reaches past the end of the file (" +
                           decimal(archive.blockTable.size()) + " of " +
                           decimal(h.blockTableEntries) + " entries present)");
    }
}

void checkHashEntries(const Archive& archive, std::vector<std::string>& problems) {
    for (std::size_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        std::uint32_t index = archive.hashTable[slot].blockIndex;
        if (index == archive::HASH_ENTRY_EMPTY || index == archive::HASH_ENTRY_DELETED) continue;
        std::string label = "hash slot " + decimal(slot) + ": ";
        if (index >= archive.header.blockTableEntries) {
            problems.push_back(label + "block " + decimal(index) + " lies beyond the " +
                               decimal(archive.header.blockTableEntries) + " block entries");
        } else if (index < archive.blockTable.size() &&
                   (archive.blockTable[index].flags & archive::BLOCK_EXISTS) == 0) {
            problems.push_back(label + "block " + decimal(index) + " holds no file");
        }
    }
}

void checkBlock(const Archive& archive, std::uint32_t index, const VerifyOptions& options,
                std::vector<std::string>& problems) {
    const BlockEntry& block = archive.blockTable[index];
    std::string label = "block " + decimal(index) + ": ";
    const archive::ArchiveHeader& h = archive.header;
    std::uint64_t end = std::uint64_t{block.filePos} + block.compressedSize;
    std::uint32_t tablesStart = h.hashTablePos < h.blockTablePos ? h.hashTablePos : h.blockTablePos;
    if (block.filePos < archive::HEADER_SIZE) {
        problems.push_back(label + "data at " + decimal(block.filePos) + " overlaps the header");
    }
    if (end > tablesStart) {
        problems.push_back(label + "data " + decimal(block.filePos) + ".." + decimal(end) +
                           " runs into the tables at " + decimal(tablesStart));
    }
    if (std::uint64_t{archive.archiveStart} + end > archive.source.size) {
        problems.push_back(label + "data reaches past the end of the file");
        return;
    }
    if (archive.sectorSize == 0) return;  // named once for the header
    if ((block.flags & COMPRESSION_FLAGS) == 0) {
        if (block.compressedSize != block.fileSize) {
            problems.push_back(label + "stored size " + decimal(block.compressedSize) +
                               " differs from the file size " + decimal(block.fileSize) +
                               " of an uncompressed block");
        }
        return;
    }
    std::uint32_t key = 0;
    if ((block.flags & archive::BLOCK_ENCRYPTED) != 0 && !recoverFileKey(archive, index, key)) {
        problems.push_back(label + "the encrypted offset table is valid under no key");
        return;
    }
    std::string error;
    std::vector<std::uint32_t> table;
    if (!readOffsetTable(archive, index, key, table, error)) {
        problems.push_back(std::move(error));
        return;
    }
    if (options.decodeFiles) {
        const ByteSink discard = [](const unsigned char*, std::size_t) { return true; };
        if (!extractBlockTo(archive, index, key, discard, error, options.extract)) {
            problems.push_back(std::move(error));
        }
    }
}

}  // namespace

std::vector<std::string> verifyArchive(const Archive& archive, const VerifyOptions& options) {
    std::vector<std::string> problems;
    checkHeader(archive, problems);
    checkHashEntries(archive, problems);
    for (std::uint32_t index = 0; index < archive.blockTable.size(); ++index) {
        if ((archive.blockTable[index].flags & archive::BLOCK_EXISTS) != 0) {
            checkBlock(archive, index, options, problems);
        }
    }
    return problems;
}

std::vector<std::string> verifyArchiveBytes(Bytes file, const VerifyOptions& options) {
    Archive archive;
    if (!openArchive(std::move(file), archive)) {
        return {"no archive header on a 256-byte boundary"};
    }
    return verifyArchive(archive, options);
}

}  // namespace quentar::archive
