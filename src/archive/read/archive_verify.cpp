#include "archive/read/archive_verify.h"

#include <algorithm>
#include <array>
#include <utility>

#include "archive/format/hash_table.h"
#include "archive/format/header_checks.h"
#include "archive/format/text_format.h"
#include "archive/read/archive_attributes.h"
#include "archive/read/key_recovery.h"
#include "digest/content_digest.h"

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

void checkHashEntries(const Archive& archive, std::vector<std::string>& problems) {
    for (std::size_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        if (!archive::isUsedSlot(archive.hashTable[slot])) continue;
        const std::uint32_t index = archive.hashTable[slot].blockIndex;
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

// The layout of block `index`; true when it is compressed, its data to be decoded (and its offset
// table checked, where it has one).
bool checkBlock(const Archive& archive, std::uint32_t index, std::vector<std::string>& problems) {
    const BlockEntry& block = archive.blockTable[index];
    std::string label = "block " + decimal(index) + ": ";
    const archive::ArchiveHeader& h = archive.header;
    std::uint64_t end = std::uint64_t{block.filePos} + block.compressedSize;
    std::uint32_t tablesStart = h.hashTablePos < h.blockTablePos ? h.hashTablePos : h.blockTablePos;
    // A deletion marker without data lies nowhere.
    const bool marker = isDeletionMarker(block.flags);
    if (block.filePos < archive::HEADER_SIZE && !(marker && block.compressedSize == 0)) {
        problems.push_back(label + "data at " + decimal(block.filePos) + " overlaps the header");
    }
    if (end > tablesStart) {
        problems.push_back(label + "data " + decimal(block.filePos) + ".." + decimal(end) +
                           " runs into the tables at " + decimal(tablesStart));
    }
    if (std::uint64_t{archive.archiveStart} + end > archive.source.size) {
        problems.push_back(label + "data reaches past the end of the file");
        return false;
    }
    if (marker) return false;                   // never read
    if (archive.sectorSize == 0) return false;  // named once for the header
    if ((block.flags & COMPRESSION_FLAGS) != 0 && (block.flags & BLOCK_SINGLE_UNIT) != 0 &&
        block.compressedSize > block.fileSize) {
        problems.push_back(label + "stored in " + decimal(block.compressedSize) +
                           " bytes, more than its " + decimal(block.fileSize) +
                           " as a single unit");
        return false;
    }
    if ((block.flags & COMPRESSION_FLAGS) == 0) {
        if (block.compressedSize != block.fileSize) {
            problems.push_back(label + "stored size " + decimal(block.compressedSize) +
                               " differs from the file size " + decimal(block.fileSize) +
                               " of an uncompressed block");
        }
        return false;
    }
    return true;
}

// An entry whose name is known, and the key that name gives its block.
struct NamedEntry {
    std::uint32_t slot = 0;
    std::uint32_t block = 0;
    std::uint32_t key = 0;
};

// The entries that reach a block, or one of the same (sameBlockAs), whose data are checked once.
struct Reach {
    std::vector<NamedEntry> named;  // in the order of their slots
    bool unnamed = false;           // an entry whose name is not known reaches it
};

// The keys under which the sectors of compressed block `index` are to be decoded, each once;
// none when its offset table holds under none. Under the key of each name that reaches it, as
// extract reads the entry: an entry whose name's key leaves the table unsound is a problem of
// its own. Only where no name's key holds and an entry without a known name (or none at all)
// reaches it is the key found from the table itself.
std::vector<std::uint32_t> keysToDecode(const Archive& archive, std::uint32_t index,
                                        const Reach& reach, const VerifyOptions& options,
                                        std::vector<std::string>& problems) {
    const BlockEntry& block = archive.blockTable[index];
    const bool encrypted = (block.flags & archive::BLOCK_ENCRYPTED) != 0;
    std::string error;
    Bytes stored;
    if (!readStoredOffsetTable(archive, index, stored, error)) {
        problems.push_back(encrypted ? blockLabel(index) +
                                           ": the encrypted offset table is valid under no key"
                                     : std::move(error));
        return {};
    }
    const auto holdsUnder = [&](std::uint32_t blockIndex, std::uint32_t key) {
        Bytes table = stored;
        std::vector<std::uint32_t> offsets;
        return decodeOffsetTable(archive, blockIndex, key, table.data(),
                                 static_cast<std::uint32_t>(table.size()), offsets, error);
    };
    // Unencrypted, the key is not consulted: one decode whatever the names.
    if (!encrypted) {
        if (holdsUnder(index, 0)) return {0};
        problems.push_back(std::move(error));
        return {};
    }
    std::vector<std::uint32_t> keys;
    for (const NamedEntry& entry : reach.named) {
        if (std::find(keys.begin(), keys.end(), entry.key) != keys.end()) continue;
        if (holdsUnder(entry.block, entry.key)) {
            keys.push_back(entry.key);
            continue;
        }
        const std::string& name = (*options.slotNames)[entry.slot];
        problems.push_back("hash slot " + decimal(entry.slot) + " (" +
                           (options.shownName ? options.shownName(name) : name) +
                           "): under the key its name gives, " + error);
    }
    // A key that holds is the one the table gives: finding it again would tell nothing more.
    if (keys.empty() && (reach.unnamed || reach.named.empty())) {
        std::uint32_t key = 0;
        if (recoverOffsetTableKey(stored, block.fileSize, archive.sectorSize, block.compressedSize,
                                  key, block.flags) != KeyRecovery::Found) {
            problems.push_back(blockLabel(index) +
                               ": the encrypted offset table is valid under no key");
        } else {
            keys.push_back(key);
        }
    }
    return keys;
}

// The keys under which a compressed single unit, which has no offset table to judge a key by, is
// decoded: those of the names that reach it, each once (any, when it is not encrypted). With
// none known it is not decoded, and a note says so.
std::vector<std::uint32_t> singleUnitKeys(const Archive& archive, std::uint32_t index,
                                          const Reach& reach, std::vector<std::string>* notes) {
    if ((archive.blockTable[index].flags & archive::BLOCK_ENCRYPTED) == 0) return {0};
    std::vector<std::uint32_t> keys;
    for (const NamedEntry& entry : reach.named) {
        if (std::find(keys.begin(), keys.end(), entry.key) == keys.end()) keys.push_back(entry.key);
    }
    if (keys.empty() && notes != nullptr) {
        notes->push_back(blockLabel(index) +
                         ": encrypted as a single unit under the key of a name no listfile "
                         "gives; not decoded");
    }
    return keys;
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

// For each block entry, the first of those it repeats in the order of their places: itself
// when it repeats none.
std::vector<std::uint32_t> firstOfSame(const Archive& archive) {
    std::vector<std::uint32_t> byPlace(archive.blockTable.size());
    for (std::uint32_t index = 0; index < byPlace.size(); ++index) byPlace[index] = index;
    std::sort(byPlace.begin(), byPlace.end(), [&](std::uint32_t a, std::uint32_t b) {
        const BlockEntry& x = archive.blockTable[a];
        const BlockEntry& y = archive.blockTable[b];
        if (x.filePos != y.filePos) return x.filePos < y.filePos;
        if (x.compressedSize != y.compressedSize) return x.compressedSize < y.compressedSize;
        if (x.fileSize != y.fileSize) return x.fileSize < y.fileSize;
        if (x.flags != y.flags) return x.flags < y.flags;
        return a < b;
    });
    std::vector<std::uint32_t> first(archive.blockTable.size());
    for (std::size_t i = 0; i < byPlace.size(); ++i) {
        const bool repeats = i > 0 && sameBlockAs(archive.blockTable[byPlace[i]],
                                                  archive.blockTable[byPlace[i - 1]]);
        first[byPlace[i]] = repeats ? first[byPlace[i - 1]] : byPlace[i];
    }
    return first;
}

bool checked(const Archive& archive, const std::vector<std::uint32_t>& first, std::uint32_t index) {
    return (archive.blockTable[index].flags & archive::BLOCK_EXISTS) != 0 && first[index] == index;
}

// Who reaches each checked block: the used slots that name a block entry holding a file.
std::vector<Reach> reachOf(const Archive& archive, const std::vector<std::uint32_t>& first,
                           const VerifyOptions& options) {
    std::vector<Reach> reach(archive.blockTable.size());
    for (std::uint32_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        const std::uint32_t index = archive.hashTable[slot].blockIndex;
        if (index >= archive.blockTable.size() ||
            (archive.blockTable[index].flags & archive::BLOCK_EXISTS) == 0) {
            continue;  // also the empty and deleted slots
        }
        Reach& to = reach[first[index]];
        const bool named = options.slotNames != nullptr && slot < options.slotNames->size() &&
                           !(*options.slotNames)[slot].empty();
        if (named) {
            to.named.push_back(
                NamedEntry{slot, index, entryKeyOf(archive, index, (*options.slotNames)[slot])});
        } else {
            to.unnamed = true;
        }
    }
    return reach;
}

// What an entry is called in a line about (attributes): the name of the first slot that
// reaches its block, else the block's number.
std::string blockCalled(std::uint32_t index, const Reach& reach, const VerifyOptions& options) {
    if (reach.named.empty()) return "block " + decimal(index);
    const std::string& name = (*options.slotNames)[reach.named.front().slot];
    return (options.shownName ? options.shownName(name) : name) + " (block " + decimal(index) + ")";
}

// (attributes) against the block table and the blocks read: one that cannot be read, one that
// does not cover every entry that holds a file (naming them), and each recorded digest that is
// not the content's. Its own entry records nothing.
void checkAttributes(const Archive& archive, const RecordedAttributes& attributes,
                     const std::vector<Reach>& reach, const VerifyOptions& options,
                     std::vector<BlockRead>& reads, std::vector<digest::ContentDigest>& digests,
                     std::vector<std::string>& problems) {
    if (!attributes.present) return;
    if (!attributes.readable) {
        problems.push_back(std::string(ATTRIBUTES_NAME) + " " + attributes.problem);
        return;
    }
    const std::size_t covered = attributes.read.values.size();
    const std::size_t blocks = archive.blockTable.size();
    if (covered != blocks) {
        std::string line = std::string(ATTRIBUTES_NAME) + " covers " + decimal(covered) +
                           " of the " + decimal(blocks) + " block entries";
        std::vector<std::string> uncovered;
        for (std::size_t index = covered; index < blocks; ++index) {
            // What no entry reaches is no file: what (attributes) records of it tells nothing.
            if ((archive.blockTable[index].flags & BLOCK_EXISTS) == 0 ||
                (reach[index].named.empty() && !reach[index].unnamed)) {
                continue;
            }
            uncovered.push_back(
                blockCalled(static_cast<std::uint32_t>(index), reach[index], options));
        }
        constexpr std::size_t kNamed = 10;
        for (std::size_t i = 0; i < uncovered.size() && i < kNamed; ++i) {
            line += (i == 0 ? ": not " : ", ") + uncovered[i];
        }
        if (uncovered.size() > kNamed)
            line += ", and " + decimal(uncovered.size() - kNamed) + " more";
        problems.push_back(line + "; the next sync makes it exact");
    }
    for (std::size_t r = 0; r < digests.size(); ++r) {
        const std::uint32_t index = reads[r].blockIndex;
        if (!reads[r].done || reads[r].sink == nullptr || index >= covered) continue;
        if ((attributes.present && index == attributes.block) ||
            (reach[index].named.empty() && !reach[index].unnamed)) {
            continue;
        }
        const AttributeValues& recorded = attributes.read.values[index];
        const std::string called = blockCalled(index, reach[index], options);
        if (digests[r].crc && digests[r].crc32 != recorded.crc32) {
            problems.push_back(std::string(ATTRIBUTES_NAME) + " records the CRC-32 " +
                               hex(recorded.crc32, 8) + " for " + called + ", whose data give " +
                               hex(digests[r].crc32, 8));
        }
        if (digests[r].md5) {
            const digest::Md5Digest md5 = digestMd5(digests[r]);
            if (md5 != recorded.md5) {
                problems.push_back(std::string(ATTRIBUTES_NAME) + " records the MD5 " +
                                   hexDigits(recorded.md5) + " for " + called +
                                   ", whose data give " + hexDigits(md5));
            }
        }
    }
}

}  // namespace

std::uint64_t bytesToDecode(const Archive& archive) {
    const std::vector<std::uint32_t> first = firstOfSame(archive);
    std::uint64_t bytes = 0;
    for (std::uint32_t index = 0; index < archive.blockTable.size(); ++index) {
        const BlockEntry& block = archive.blockTable[index];
        if (checked(archive, first, index) && (block.flags & COMPRESSION_FLAGS) != 0 &&
            !isDeletionMarker(block.flags)) {
            bytes += block.fileSize;
        }
    }
    return bytes;
}

std::vector<std::string> verifyArchive(const Archive& archive, const VerifyOptions& options,
                                       std::vector<std::string>* notes,
                                       std::vector<std::string>* unreadable) {
    std::vector<std::string> problems;
    checkHeader(archive, problems, notes);
    checkHashEntries(archive, problems);
    const std::vector<std::uint32_t> first = firstOfSame(archive);
    const std::vector<Reach> reach = reachOf(archive, first, options);
    // Each block's problems, in the order of the blocks: its layout's and its entries', then
    // its sectors'.
    std::vector<std::vector<std::string>> blockProblems(archive.blockTable.size());
    std::vector<BlockRead> reads;
    // Where (attributes) records digests, each block's content is digested as it is read (once,
    // under its first key); a block stored uncompressed is read for them too.
    const RecordedAttributes attributes = readRecordedAttributes(archive);
    const std::uint32_t digested =
        attributes.readable ? attributes.read.flags & (ATTRIBUTES_CRC32 | ATTRIBUTES_MD5) : 0;
    std::uint32_t withChecksums = 0;
    for (std::uint32_t index = 0; index < archive.blockTable.size(); ++index) {
        if (!checked(archive, first, index)) continue;
        if (!checkBlock(archive, index, blockProblems[index])) {
            const BlockEntry& block = archive.blockTable[index];
            const bool encrypted = (block.flags & BLOCK_ENCRYPTED) != 0;
            if (digested != 0 && options.decodeFiles && blockProblems[index].empty() &&
                (block.flags & COMPRESSION_FLAGS) == 0 && !isDeletionMarker(block.flags) &&
                index < attributes.read.values.size() && blockWithinFile(archive, block) &&
                (!encrypted || !reach[index].named.empty())) {
                BlockRead read;
                read.blockIndex = index;
                read.key = encrypted ? reach[index].named.front().key : 0;
                reads.push_back(std::move(read));
            }
            continue;
        }
        const std::uint32_t flags = archive.blockTable[index].flags;
        if (blockHasOffsetTable(flags) && (flags & BLOCK_SECTOR_CHECKSUMS) != 0) ++withChecksums;
        const std::vector<std::uint32_t> keys =
            blockHasOffsetTable(flags)
                ? keysToDecode(archive, index, reach[index], options, blockProblems[index])
                : singleUnitKeys(archive, index, reach[index], notes);
        if (!options.decodeFiles) continue;
        for (std::uint32_t key : keys) {
            BlockRead read;
            read.blockIndex = index;
            read.key = key;
            reads.push_back(std::move(read));
        }
    }
    std::vector<digest::ContentDigest> digests(digested != 0 ? reads.size() : 0);
    std::vector<ByteSink> sinks;
    sinks.reserve(digests.size());
    for (std::size_t r = 0; r < digests.size(); ++r) {
        if (r > 0 && reads[r - 1].blockIndex == reads[r].blockIndex) continue;
        if (reads[r].blockIndex >= attributes.read.values.size()) continue;
        digests[r].crc = (digested & ATTRIBUTES_CRC32) != 0;
        digests[r].md5 = (digested & ATTRIBUTES_MD5) != 0;
        digest::ContentDigest* digest = &digests[r];
        sinks.emplace_back([digest](const unsigned char* bytes, std::size_t count) {
            digestUpdate(*digest, bytes, count);
            return true;
        });
        reads[r].sink = &sinks.back();
    }
    readBlocks(archive, reads.data(), reads.size(), options.reading, options.extract,
               options.progress);
    for (BlockRead& read : reads) {
        if (read.done) continue;
        if (!read.unsupported) {
            blockProblems[read.blockIndex].push_back(std::move(read.error));
        } else if (unreadable != nullptr) {
            // No damage: told apart, by the entry's name where one is known.
            const Reach& by = reach[read.blockIndex];
            std::string line = std::move(read.error);
            if (!by.named.empty()) {
                const std::string& name = (*options.slotNames)[by.named.front().slot];
                line = (options.shownName ? options.shownName(name) : name) + ": " + line;
            }
            unreadable->push_back(std::move(line));
        }
    }
    // The other tools' checksums are theirs to check.
    if (withChecksums != 0 && notes != nullptr) {
        notes->push_back(decimal(withChecksums) +
                         (withChecksums == 1 ? " block holds" : " blocks hold") +
                         " sector checksums of other tools, which were passed over, not checked");
    }
    for (std::vector<std::string>& lines : blockProblems) {
        for (std::string& line : lines) problems.push_back(std::move(line));
    }
    checkOverlaps(archive, problems, notes);
    checkAttributes(archive, attributes, reach, options, reads, digests, problems);
    return problems;
}

}  // namespace quentar::archive
