/*
 * Checks an opened archive and collects each fault as a line of text instead of stopping at the
 * first. The header and hash slots come first, then each distinct block's layout; blocks that pass
 * it are queued and decoded together by readBlocks, and overlaps are checked last. Entries that
 * repeat another are set aside by repeatedBlocks, which bytesToDecode uses too, so that both work
 * from the same choice of blocks. Harmless findings go to the optional notes.
 */
#include "archive/read/archive_verify.h"

#include <algorithm>
#include <utility>

#include "archive/format/header_checks.h"
#include "archive/format/text_format.h"
#include "archive/read/key_recovery.h"

namespace quentar::archive {
namespace {

using archive::BlockEntry;

void checkHeader(const Archive& archive, std::vector<std::string>& problems,
                 std::vector<std::string>* notes) {
    const archive::ArchiveHeader& h = archive.header;
    // The reference is not const so that each text can be moved out; without a notes list,
    // findings that are not invalid are dropped.
    for (HeaderFinding& finding : headerFindings(h, archive.archiveStart, archive.source.size)) {
        if (finding.verdict == HeaderVerdict::Invalid) {
            problems.push_back(std::move(finding.text));
        } else if (notes != nullptr) {
            notes->push_back(std::move(finding.text));
        }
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

// Goes by the slots loaded and skips empty and deleted ones, whose index is a marker and not a
// block number.
void checkHashEntries(const Archive& archive, std::vector<std::string>& problems) {
    for (std::size_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        std::uint32_t index = archive.hashTable[slot].blockIndex;
        if (index == archive::HASH_ENTRY_EMPTY || index == archive::HASH_ENTRY_DELETED) continue;
        std::string label = "hash slot " + decimal(slot) + ": ";
        // The header's count decides what is out of range, the loaded size what can be looked at.
        // With 100 entries promised and 60 loaded, index 120 is reported here, while 80 passes in
        // silence because checkHeader has already named the cut table.
        if (index >= archive.header.blockTableEntries) {
            problems.push_back(label + "block " + decimal(index) + " lies beyond the " +
                               decimal(archive.header.blockTableEntries) + " block entries");
        } else if (index < archive.blockTable.size() &&
                   (archive.blockTable[index].flags & archive::BLOCK_EXISTS) == 0) {
            problems.push_back(label + "block " + decimal(index) + " holds no file");
        }
    }
}

// The layout of block `index`; true when its sectors are to be decoded, with `key` the key they
// take.
bool checkBlock(const Archive& archive, std::uint32_t index, std::vector<std::string>& problems,
                std::uint32_t& key) {
    // The two position checks that follow only add a line and go on, so a block that overlaps the
    // header or the tables can still be decoded. The later faults return false, as nothing could
    // be decoded after them.
    const BlockEntry& block = archive.blockTable[index];
    std::string label = "block " + decimal(index) + ": ";
    const archive::ArchiveHeader& h = archive.header;
    // Counted from the archive's start, like the table positions it is compared with; archiveStart
    // is added only for the comparison with the file's size.
    std::uint64_t end = std::uint64_t{block.filePos} + block.compressedSize;
    std::uint32_t tablesStart = h.hashTablePos < h.blockTablePos ? h.hashTablePos : h.blockTablePos;
    if (block.filePos < archive::HEADER_SIZE) {
        problems.push_back(label + "data at " + decimal(block.filePos) + " overlaps the header");
    }
    // The end is exclusive, so data may stop exactly where the first table begins. Data lying
    // wholly behind the tables is reported as well.
    if (end > tablesStart) {
        problems.push_back(label + "data " + decimal(block.filePos) + ".." + decimal(end) +
                           " runs into the tables at " + decimal(tablesStart));
    }
    if (std::uint64_t{archive.archiveStart} + end > archive.source.size) {
        problems.push_back(label + "data reaches past the end of the file");
        return false;
    }
    if (archive.sectorSize == 0) return false;  // named once for the header
    if ((block.flags & COMPRESSION_FLAGS) == 0) {
        if (block.compressedSize != block.fileSize) {
            problems.push_back(label + "stored size " + decimal(block.compressedSize) +
                               " differs from the file size " + decimal(block.fileSize) +
                               " of an uncompressed block");
        }
        // An uncompressed block is never queued for decoding, even when its sizes agree.
        return false;
    }
    key = 0;
    // No file name is known here, so the key has to be recovered from the block itself;
    // unencrypted blocks keep the 0 set above.
    if ((block.flags & archive::BLOCK_ENCRYPTED) != 0 && !recoverFileKey(archive, index, key)) {
        problems.push_back(label + "the encrypted offset table is valid under no key");
        return false;
    }
    std::string error;
    std::vector<std::uint32_t> table;
    // The table is read only for its checks and then discarded. Its error already begins with the
    // block's label, so none is added.
    if (!readOffsetTable(archive, index, key, table, error)) {
        problems.push_back(std::move(error));
        return false;
    }
    return true;
}

// Blocks whose data overlap: no two files can own the same bytes, unless one block entry is a
// copy of the other (same place, size and flags), which reads the same file and is only noted.
void checkOverlaps(const Archive& archive, std::vector<std::string>& problems,
                   std::vector<std::string>* notes) {
    std::vector<std::uint32_t> order;
    for (std::uint32_t index = 0; index < archive.blockTable.size(); ++index) {
        const BlockEntry& block = archive.blockTable[index];
        // Empty blocks own no bytes and cannot overlap anything.
        if ((block.flags & archive::BLOCK_EXISTS) != 0 && block.compressedSize > 0) {
            order.push_back(index);
        }
    }
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const BlockEntry& x = archive.blockTable[a];
        const BlockEntry& y = archive.blockTable[b];
        // Equal places are ordered by index, which keeps the report the same from run to run and
        // names the later entry as the copy of the earlier.
        return x.filePos != y.filePos ? x.filePos < y.filePos : a < b;
    });
    const auto range = [](const BlockEntry& block) {
        return decimal(block.filePos) + ".." +
               decimal(std::uint64_t{block.filePos} + block.compressedSize);
    };
    // The block that reaches furthest among those seen so far.
    std::uint32_t reaching = 0;
    std::uint64_t reach = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const BlockEntry& block = archive.blockTable[order[i]];
        const std::uint64_t end = std::uint64_t{block.filePos} + block.compressedSize;
        // Comparing with the furthest reach finds what a comparison of neighbours would miss:
        // after 100..500 and 150..200, a block at 300..400 is clear of the second but lies within
        // the first. Starting exactly at the reach is no overlap.
        if (i > 0 && block.filePos < reach) {
            const BlockEntry& other = archive.blockTable[reaching];
            const bool copy = other.filePos == block.filePos &&
                              other.compressedSize == block.compressedSize &&
                              other.fileSize == block.fileSize && other.flags == block.flags;
            const std::string line = "block " + decimal(order[i]) + ": data " + range(block) +
                                     (copy ? " are the same as block " : " overlap block ") +
                                     decimal(reaching) + "'s " + range(other);
            if (!copy) {
                problems.push_back(line);
            } else if (notes != nullptr) {
                notes->push_back(line);
            }
        }
        // Only a strictly greater end takes over, so among copies the first stays the one that
        // later lines refer to.
        if (i == 0 || end > reach) {
            reach = end;
            reaching = order[i];
        }
    }
}

// Block entries that repeat an earlier one (same place, size and flags) read the same bytes the
// same way: their data are checked once, however many entries there are.
bool sameBlockAs(const BlockEntry& a, const BlockEntry& b) {
    return a.filePos == b.filePos && a.compressedSize == b.compressedSize &&
           a.fileSize == b.fileSize && a.flags == b.flags;
}

// For each block entry, whether it repeats one before it in the order of their places.
std::vector<bool> repeatedBlocks(const Archive& archive) {
    // Sorting by all four fields puts equal entries side by side, so comparing each with its
    // predecessor is enough and no pairwise search is needed.
    std::vector<std::uint32_t> byPlace(archive.blockTable.size());
    for (std::uint32_t index = 0; index < byPlace.size(); ++index) byPlace[index] = index;
    std::sort(byPlace.begin(), byPlace.end(), [&](std::uint32_t a, std::uint32_t b) {
        const BlockEntry& x = archive.blockTable[a];
        const BlockEntry& y = archive.blockTable[b];
        if (x.filePos != y.filePos) return x.filePos < y.filePos;
        if (x.compressedSize != y.compressedSize) return x.compressedSize < y.compressedSize;
        if (x.fileSize != y.fileSize) return x.fileSize < y.fileSize;
        if (x.flags != y.flags) return x.flags < y.flags;
        // The index comes last, so the lowest one of a group leads it and is the one checked: of
        // equal entries 2, 5 and 9, only 5 and 9 are marked as repeats.
        return a < b;
    });
    std::vector<bool> repeated(archive.blockTable.size(), false);
    // Starts at 1 because the first entry in the order has no predecessor; its flag stays false.
    for (std::size_t i = 1; i < byPlace.size(); ++i) {
        repeated[byPlace[i]] =
            sameBlockAs(archive.blockTable[byPlace[i]], archive.blockTable[byPlace[i - 1]]);
    }
    return repeated;
}

// Flags are part of the comparison, so a block that exists is only ever skipped in favour of one
// that exists too.
bool checked(const Archive& archive, const std::vector<bool>& repeated, std::uint32_t index) {
    return (archive.blockTable[index].flags & archive::BLOCK_EXISTS) != 0 && !repeated[index];
}

}  // namespace

// Sums unpacked sizes without checking any layout. A block that checkBlock would turn down still
// counts, so the total can exceed what verifyArchive decodes.
std::uint64_t bytesToDecode(const Archive& archive) {
    const std::vector<bool> repeated = repeatedBlocks(archive);
    std::uint64_t bytes = 0;
    for (std::uint32_t index = 0; index < archive.blockTable.size(); ++index) {
        const BlockEntry& block = archive.blockTable[index];
        if (checked(archive, repeated, index) && (block.flags & COMPRESSION_FLAGS) != 0) {
            bytes += block.fileSize;
        }
    }
    return bytes;
}

std::vector<std::string> verifyArchive(const Archive& archive, const VerifyOptions& options,
                                       std::vector<std::string>* notes) {
    std::vector<std::string> problems;
    checkHeader(archive, problems, notes);
    checkHashEntries(archive, problems);
    const std::vector<bool> repeated = repeatedBlocks(archive);
    // Each block's problems, in the order of the blocks: its layout's, then its sectors'.
    std::vector<std::vector<std::string>> blockProblems(archive.blockTable.size());
    // Layout checks run first and only gather work, so that all the decoding can be handed over in
    // one call.
    std::vector<BlockRead> reads;
    for (std::uint32_t index = 0; index < archive.blockTable.size(); ++index) {
        if (!checked(archive, repeated, index)) continue;
        std::uint32_t key = 0;
        // The layout is checked in any case, as it stands first in the condition; decodeFiles only
        // decides whether the block is queued.
        if (checkBlock(archive, index, blockProblems[index], key) && options.decodeFiles) {
            BlockRead read;
            read.blockIndex = index;
            read.key = key;
            reads.push_back(std::move(read));
        }
    }
    readBlocks(archive, reads.data(), reads.size(), options.reading, options.extract,
               options.progress);
    for (BlockRead& read : reads) {
        // Lines are filed under the block's own index, so the order of the report does not depend
        // on the order in which reads finish.
        if (!read.done) blockProblems[read.blockIndex].push_back(std::move(read.error));
    }
    for (std::vector<std::string>& lines : blockProblems) {
        for (std::string& line : lines) problems.push_back(std::move(line));
    }
    // Overlaps concern pairs of blocks and not a single one, so they follow the lines of all
    // blocks.
    checkOverlaps(archive, problems, notes);
    return problems;
}

}  // namespace quentar::archive
