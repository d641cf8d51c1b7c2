/*
 * Turns a recipe into the bytes of an MPQ archive. buildArchive leaves room for the header, lets
 * writeFileData append each file's data and return its block entry, then fills the hash table with
 * the block indices and appends both tables. The header goes in last, because it names positions
 * and sizes known only by then. Positions in the archive count from the header, not from the start
 * of the bytes, so the functions pass archiveStart along. interruptedArchive works on finished
 * bytes instead and moves their tables further on.
 */
#include "tests/archive/builder/archive_builder.h"

#include <cstring>

#include "cipher/block_cipher.h"
#include "cipher/hash_string.h"

namespace quentar::archive {
namespace {

// The format's rules written out a second time, apart from the library's: the stored layout of
// the header and the tables, little-endian words, the flags, upper-cased names, the key of a
// block and of each table. Only the word cipher and the name hash are the library's.
constexpr std::uint32_t kHeaderBytes = 32;
// Hash and block entries alike are four 32-bit words.
constexpr std::uint32_t kEntryBytes = 16;
constexpr unsigned char kMagic[4] = {'M', 'P', 'Q', 0x1A};
// Both values stand in a hash entry's block index. Either marks a slot that probeFreeSlot may hand
// out.
constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;
constexpr std::uint32_t kDeletedSlot = 0xFFFFFFFE;
constexpr std::uint32_t kEncrypted = 0x00010000;
constexpr std::uint32_t kKeyAdjusted = 0x00020000;
constexpr std::uint32_t kInSectors = 0x00000100 | 0x00000200;  // imploded or compressed
constexpr std::uint32_t kSingleUnit = 0x01000000;
constexpr std::uint32_t kSectorChecksums = 0x04000000;
// The second argument of the name hash selects one of four hashes of the same name: 0 gives the
// home slot, 1 and 2 are stored in the hash entry to tell names apart, 3 gives a key.
constexpr std::uint32_t kNameHashIndex = 0;
constexpr std::uint32_t kNameHashA = 1;
constexpr std::uint32_t kNameHashB = 2;
constexpr std::uint32_t kKeyHash = 3;

void putU16(unsigned char* at, std::uint16_t value) {
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>(value >> 8);
}

// Written byte by byte, so the result does not depend on the host's byte order: 0x11223344 becomes
// 44 33 22 11.
void putU32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t getU32(const unsigned char* at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

void appendU32(Bytes& bytes, std::uint32_t value) {
    unsigned char word[4];
    putU32(word, value);
    bytes.insert(bytes.end(), word, word + 4);
}

// Names are hashed and keyed upper-cased, a to z only.
std::string upperName(const std::string& name) {
    std::string upper = name;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// A block's key: the key hash of the name's part behind its last backslash, and under the
// adjusted key that plus the data's position in the file (from its very start), xor the size.
std::uint32_t blockKey(const std::string& name, std::uint32_t flags, std::uint32_t position,
                       std::uint32_t fileSize) {
    const std::string upper = upperName(name);
    // Only a backslash splits the name: dir\c.txt is keyed as C.TXT, while dir/c.txt would be
    // keyed whole. Recipes have to write their names with backslashes.
    const std::size_t slash = upper.rfind('\\');
    const std::string last = slash == std::string::npos ? upper : upper.substr(slash + 1);
    const std::uint32_t key = cipher::hashString(last.c_str(), kKeyHash);
    // Unsigned arithmetic, so the sum wraps at 32 bits. With key 0x10, position 0x20 and size 5
    // the adjusted key is 0x30 ^ 5 = 0x35.
    return (flags & kKeyAdjusted) != 0 ? (key + position) ^ fileSize : key;
}

// A table is encrypted as one stream under the key hash of its fixed name.
void encryptTable(Bytes& table, const char* name) {
    cipher::encryptWithKey(cipher::hashString(name, kKeyHash), table.data(),
                           static_cast<std::uint32_t>(table.size()));
}

// The position the next appended byte will have, counted from the header. Taken before an append
// it is the start of what follows; taken after, the end.
std::uint32_t relative(const Bytes& bytes, std::uint32_t archiveStart) {
    return static_cast<std::uint32_t>(bytes.size() - archiveStart);
}

// Takes the data by value because the cipher works in place: the copy is encrypted and the
// recipe's own sectors stay plain.
void appendEncrypted(Bytes& bytes, Bytes data, bool encrypted, std::uint32_t key) {
    if (encrypted)
        cipher::encryptWithKey(key, data.data(), static_cast<std::uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
}

// Lays out one file's data at the end of `bytes`: the sector offset table under the key less
// one, sector k under the key plus k. Returns its block entry.
BlockEntry writeFileData(Bytes& bytes, std::uint32_t archiveStart, std::uint64_t sectorSize,
                         const FileRecipe& file) {
    const std::uint32_t filePos = relative(bytes, archiveStart);
    const std::uint32_t fileSize = static_cast<std::uint32_t>(file.content.size());
    const bool encrypted = (file.flags & kEncrypted) != 0;
    const bool singleUnit = (file.flags & kSingleUnit) != 0;
    // A single unit has no offset table, compressed or not.
    const bool inSectors = (file.flags & kInSectors) != 0 && !singleUnit;
    // The checksum flag counts only where there is an offset table to name the checksums' end;
    // elsewhere the recipe's checksum bytes are not written.
    const bool checksums = inSectors && (file.flags & kSectorChecksums) != 0;
    // The position here includes the prefix, so the same file behind a longer prefix gets another
    // adjusted key. The size is that of `content`, even when storedSectors supplies the bytes, so
    // a recipe with ready sectors must still carry the plain content.
    const std::uint32_t key = blockKey(file.name, file.flags, archiveStart + filePos, fileSize);

    std::vector<Bytes> sectors = file.storedSectors;
    if (sectors.empty() && singleUnit) {
        if (!file.content.empty()) sectors.push_back(file.content);
    } else if (sectors.empty()) {
        // Plain files are cut up too, since each sector is encrypted under its own key. With
        // 4096-byte sectors, 9000 bytes give 4096, 4096 and 808. Empty content gives no sector.
        for (std::uint64_t at = 0; at < file.content.size(); at += sectorSize) {
            std::uint64_t end =
                at + sectorSize < file.content.size() ? at + sectorSize : file.content.size();
            sectors.emplace_back(file.content.begin() + static_cast<std::ptrdiff_t>(at),
                                 file.content.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    if (inSectors) {
        // A table given by the recipe is written as it stands, whether or not it fits the sectors.
        std::vector<std::uint32_t> table = file.offsetTable;
        if (table.empty()) {
            std::uint32_t offset =
                static_cast<std::uint32_t>((sectors.size() + (checksums ? 2 : 1)) * 4);
            // Offsets count from the table's own start, so the first is the table's length.
            // Sectors of 4096, 4096 and 808 bytes give 16, 4112, 8208, 9016. With 12 checksum
            // bytes the table is one word longer: 20, 4116, 8212, 9020, 9032. No sectors at all
            // leave the single word 4.
            table.push_back(offset);
            for (const Bytes& sector : sectors) {
                offset += static_cast<std::uint32_t>(sector.size());
                table.push_back(offset);
            }
            if (checksums)
                table.push_back(offset + static_cast<std::uint32_t>(file.checksums.size()));
        }
        Bytes tableBytes;
        for (std::uint32_t word : table) appendU32(tableBytes, word);
        appendEncrypted(bytes, std::move(tableBytes), encrypted, key - 1);
    }
    for (std::size_t k = 0; k < sectors.size(); ++k) {
        appendEncrypted(bytes, sectors[k], encrypted, key + static_cast<std::uint32_t>(k));
    }
    if (checksums) {
        // Keyed as the sector behind the last: with three sectors under key, key + 1 and key + 2,
        // the checksums take key + 3.
        appendEncrypted(bytes, file.checksums, encrypted,
                        key + static_cast<std::uint32_t>(sectors.size()));
    }
    // The stored size covers the offset table and the checksums as well as the sectors. An
    // override replaces only this entry; the key and the layout above were made without it.
    BlockEntry block{filePos, relative(bytes, archiveStart) - filePos, fileSize, file.flags};
    return file.blockOverride ? *file.blockOverride : block;
}

std::uint32_t nameHash(const std::string& name, std::uint32_t type) {
    return cipher::hashString(upperName(name).c_str(), type);
}

// The first empty or deleted slot from the home slot on, or -1 after a full cycle.
std::int64_t probeFreeSlot(const std::vector<HashEntry>& table, std::uint32_t home) {
    // The table must not be empty. In 16 slots, slot 15 is followed by 16 & 15 = 0. In 12 the mask
    // is 11, so slot 3 is followed by 4 & 11 = 0 and the walk sees only part of the table. It
    // still comes back to `home`, which homeSlot masked the same way.
    std::uint32_t mask = static_cast<std::uint32_t>(table.size()) - 1;
    std::uint32_t i = home;
    do {
        std::uint32_t state = table[i].blockIndex;
        if (state == kEmptySlot || state == kDeletedSlot) return i;
        i = (i + 1) & mask;
    } while (i != home);
    return -1;
}

// Each entry four words in the order the format stores them, before encryption.
Bytes tableBytes(const std::vector<HashEntry>& hashes) {
    Bytes bytes;
    for (const HashEntry& entry : hashes) {
        for (std::uint32_t word : {entry.hashA, entry.hashB, entry.locale, entry.blockIndex}) {
            appendU32(bytes, word);
        }
    }
    return bytes;
}

Bytes tableBytes(const std::vector<BlockEntry>& blocks) {
    Bytes bytes;
    for (const BlockEntry& entry : blocks) {
        for (std::uint32_t word :
             {entry.filePos, entry.compressedSize, entry.fileSize, entry.flags}) {
            appendU32(bytes, word);
        }
    }
    return bytes;
}

// interruptedArchive reads and rewrites some of these fields at the same offsets, so the two have
// to agree.
void writeHeader(const ArchiveHeader& header, unsigned char* at) {
    std::memcpy(at, header.magic, 4);
    putU32(at + 4, header.headerSize);
    putU32(at + 8, header.archiveSize);
    putU16(at + 12, header.formatVersion);
    putU16(at + 14, header.sectorShift);
    putU32(at + 16, header.hashTablePos);
    putU32(at + 20, header.blockTablePos);
    putU32(at + 24, header.hashTableEntries);
    putU32(at + 28, header.blockTableEntries);
}

}  // namespace

std::uint32_t homeSlot(const std::string& name, std::uint32_t entries) {
    // Without the test for zero, entries - 1 would wrap to a mask of all ones and give a slot far
    // outside the table.
    return entries == 0 ? 0 : nameHash(name, kNameHashIndex) & (entries - 1);
}

BuiltArchive buildArchive(const ArchiveRecipe& recipe) {
    BuiltArchive out;
    Bytes& bytes = out.bytes;
    bytes = recipe.prefix;
    out.archiveStart = static_cast<std::uint32_t>(bytes.size());
    // Reserved before any data is appended, so that the first file starts at position 32.
    bytes.resize(bytes.size() + kHeaderBytes);

    // 512 << the shift's low byte; a shift that gives no 32-bit size leaves every file in one
    // sector.
    const std::uint32_t shift = recipe.sectorShift & 0xFFu;
    // Shift 3 gives 4096 and shift 22 gives 2 GiB, the largest that fits 32 bits. Beyond that 4
    // GiB stands in, more than any 32-bit file size. The 64-bit type keeps the shift and the sums
    // made with it from wrapping.
    const std::uint64_t sectorSize =
        shift <= 22 ? std::uint64_t{512} << shift : std::uint64_t{1} << 32;

    std::vector<BlockEntry> blocks;
    for (const FileRecipe& file : recipe.files) {
        out.fileBlocks.push_back(static_cast<std::uint32_t>(blocks.size()));
        blocks.push_back(writeFileData(bytes, out.archiveStart, sectorSize, file));
    }
    // Behind the files' blocks, so that the indices in fileBlocks stay right.
    blocks.insert(blocks.end(), recipe.extraBlocks.begin(), recipe.extraBlocks.end());

    std::vector<HashEntry> hashes(recipe.hashTableEntries,
                                  HashEntry{kEmptySlot, kEmptySlot, kEmptySlot, kEmptySlot});
    for (std::uint32_t slot : recipe.deletedSlots) {
        if (slot < hashes.size()) hashes[slot] = {kEmptySlot, kEmptySlot, kEmptySlot, kDeletedSlot};
    }
    out.fileSlots.assign(recipe.files.size(), -1);
    // Files with a slot of their own first, so that probing ones do not take those slots.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < recipe.files.size(); ++i) {
            const FileRecipe& file = recipe.files[i];
            // Pass 0 takes the files with a chosen slot, pass 1 those that probe. An empty table
            // is left out here because probing would read a slot that does not exist.
            if (!file.hashed || (file.slot >= 0) != (pass == 0) || hashes.empty()) continue;
            std::int64_t slot = file.slot;
            if (slot < 0)
                slot = probeFreeSlot(hashes, homeSlot(file.name, recipe.hashTableEntries));
            // A full probe cycle or a chosen slot outside the table leaves the file without a hash
            // entry: its data and block are written all the same, and its fileSlots value stays
            // -1.
            if (slot < 0 || static_cast<std::uint64_t>(slot) >= hashes.size()) continue;
            hashes[static_cast<std::size_t>(slot)] =
                HashEntry{nameHash(file.name, kNameHashA), nameHash(file.name, kNameHashB),
                          file.locale, out.fileBlocks[i]};
            out.fileSlots[i] = slot;
        }
    }
    // These may overwrite a file's entry; fileSlots then still names the slot the file was given.
    for (const auto& [slot, entry] : recipe.rawHashEntries) {
        if (slot < hashes.size()) hashes[slot] = entry;
    }

    Bytes hashTable = tableBytes(hashes);
    Bytes blockTable = tableBytes(blocks);
    if (recipe.encryptTables) {
        encryptTable(hashTable, "(HASH TABLE)");
        encryptTable(blockTable, "(BLOCK TABLE)");
    }
    const Bytes& first = recipe.blockTableFirst ? blockTable : hashTable;
    const Bytes& second = recipe.blockTableFirst ? hashTable : blockTable;
    // Each position is taken just before its table is appended, the second after the gap.
    std::uint32_t firstPos = relative(bytes, out.archiveStart);
    bytes.insert(bytes.end(), first.begin(), first.end());
    bytes.resize(bytes.size() + recipe.tableGap);
    std::uint32_t secondPos = relative(bytes, out.archiveStart);
    bytes.insert(bytes.end(), second.begin(), second.end());
    bytes.insert(bytes.end(), recipe.trailer.begin(), recipe.trailer.end());

    ArchiveHeader& header = out.header;
    std::memcpy(header.magic, kMagic, 4);
    header.headerSize = kHeaderBytes;
    header.archiveSize = relative(bytes, out.archiveStart);
    header.formatVersion = recipe.formatVersion;
    header.sectorShift = recipe.sectorShift;
    header.hashTablePos = recipe.blockTableFirst ? secondPos : firstPos;
    header.blockTablePos = recipe.blockTableFirst ? firstPos : secondPos;
    header.hashTableEntries = recipe.hashTableEntries;
    header.blockTableEntries = static_cast<std::uint32_t>(blocks.size());

    // Overrides change only what the header says. The data stays cut by the recipe's own sector
    // shift and the tables stay where they are, so header and contents can be made to disagree.
    const HeaderOverrides& o = recipe.header;
    // Stored lowest byte first, so 0x1A51504D would give the usual magic.
    if (o.magic) putU32(header.magic, *o.magic);
    if (o.headerSize) header.headerSize = *o.headerSize;
    if (o.archiveSize) header.archiveSize = *o.archiveSize;
    if (o.formatVersion) header.formatVersion = *o.formatVersion;
    if (o.sectorShift) header.sectorShift = *o.sectorShift;
    if (o.hashTablePos) header.hashTablePos = *o.hashTablePos;
    if (o.blockTablePos) header.blockTablePos = *o.blockTablePos;
    if (o.hashTableEntries) header.hashTableEntries = *o.hashTableEntries;
    if (o.blockTableEntries) header.blockTableEntries = *o.blockTableEntries;
    writeHeader(header, bytes.data() + out.archiveStart);
    return out;
}

Bytes emptyArchive(std::uint32_t entries, std::uint16_t sectorShift, std::uint32_t offset) {
    ArchiveRecipe recipe;
    recipe.prefix.assign(offset, 0);
    recipe.sectorShift = sectorShift;
    recipe.hashTableEntries = entries;
    return buildArchive(recipe).bytes;
}

// Needs the archive at byte 0 and its block table directly behind its hash table, without a gap.
// The tables are copied still encrypted, which works because their keys come from fixed names and
// not from positions. Block entries stay valid since the file data in front does not move.
Bytes interruptedArchive(const Bytes& file, std::uint32_t gap) {
    const std::uint32_t hashTablePos = getU32(file.data() + 16);
    const std::uint32_t archiveSize = getU32(file.data() + 8);
    const std::uint32_t hashEntries = getU32(file.data() + 24);
    const std::uint32_t blockEntries = getU32(file.data() + 28);
    const auto tables = static_cast<std::ptrdiff_t>(hashTablePos);
    Bytes moved(file.begin(), file.begin() + tables);
    for (std::uint32_t i = 0; i < gap; ++i) {
        // Repeatable filler that is not just zeros: the product wraps at 32 bits and its top byte
        // is kept, so the first two bytes are 0x00 and 0x9E.
        moved.push_back(static_cast<unsigned char>((i * 2654435761u) >> 24));
    }
    moved.insert(moved.end(), file.begin() + tables,
                 file.begin() + static_cast<std::ptrdiff_t>(archiveSize));
    // The hash table, the block table right behind it, the archive's end right behind that.
    const std::uint32_t movedHashPos = hashTablePos + gap;
    // With the hash table moved to 1512, 16 hash entries put the block table at 1512 + 256 = 1768,
    // and two blocks end the archive at 1800.
    const std::uint32_t movedBlockPos = movedHashPos + hashEntries * kEntryBytes;
    putU32(moved.data() + 8, movedBlockPos + blockEntries * kEntryBytes);
    putU32(moved.data() + 16, movedHashPos);
    putU32(moved.data() + 20, movedBlockPos);
    return moved;
}

Bytes listfileBytes(const std::vector<std::string>& names) {
    Bytes text;
    for (const std::string& name : names) {
        text.insert(text.end(), name.begin(), name.end());
        text.push_back('\r');
        text.push_back('\n');
    }
    return text;
}

}  // namespace quentar::archive
