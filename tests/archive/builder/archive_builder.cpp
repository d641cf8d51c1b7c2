#include "tests/archive/builder/archive_builder.h"

#include "archive/format/names.h"
#include "archive/format/table_codec.h"
#include "archive/read/archive_reader.h"
#include "cipher/block_cipher.h"
#include "cipher/hash_string.h"

namespace quentar::archive {
namespace {

using archive::BlockEntry;
using archive::HashEntry;

constexpr HashEntry EMPTY_SLOT{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, archive::HASH_ENTRY_EMPTY};
constexpr HashEntry DELETED_SLOT{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, archive::HASH_ENTRY_DELETED};

std::uint32_t relative(const Bytes& bytes, std::uint32_t archiveStart) {
    return static_cast<std::uint32_t>(bytes.size() - archiveStart);
}

void appendWord(Bytes& bytes, std::uint32_t value) {
    unsigned char word[4];
    archive::storeU32(word, value);
    bytes.insert(bytes.end(), word, word + 4);
}

void appendEncrypted(Bytes& bytes, Bytes data, bool encrypted, std::uint32_t key) {
    if (encrypted)
        cipher::encryptWithKey(key, data.data(), static_cast<std::uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
}

// Lays out one file's data at the end of `bytes`; returns its block entry.
BlockEntry writeFileData(Bytes& bytes, std::uint32_t archiveStart, std::uint64_t sectorSize,
                         const FileRecipe& file) {
    const std::uint32_t filePos = relative(bytes, archiveStart);
    const std::uint32_t fileSize = static_cast<std::uint32_t>(file.content.size());
    const bool encrypted = (file.flags & archive::BLOCK_ENCRYPTED) != 0;
    const bool compressed =
        (file.flags & (archive::BLOCK_IMPLODED | archive::BLOCK_COMPRESSED)) != 0;
    const std::string upper = storedName(file.name.c_str());
    // The block key written out again, apart from the library's, so that the tests check one
    // against the other.
    std::uint32_t key =
        cipher::hashString(archive::fileNamePart(upper.c_str()), cipher::HASH_TYPE_FILE_KEY);
    if ((file.flags & archive::BLOCK_KEY_ADJUSTED) != 0) {
        key = (key + archiveStart + filePos) ^ fileSize;
    }

    std::vector<Bytes> sectors = file.storedSectors;
    if (sectors.empty()) {
        for (std::uint64_t at = 0; at < file.content.size(); at += sectorSize) {
            std::uint64_t end =
                at + sectorSize < file.content.size() ? at + sectorSize : file.content.size();
            sectors.emplace_back(file.content.begin() + static_cast<std::ptrdiff_t>(at),
                                 file.content.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    if (compressed) {
        std::vector<std::uint32_t> table = file.offsetTable;
        if (table.empty()) {
            std::uint32_t offset = static_cast<std::uint32_t>((sectors.size() + 1) * 4);
            table.push_back(offset);
            for (const Bytes& sector : sectors) {
                offset += static_cast<std::uint32_t>(sector.size());
                table.push_back(offset);
            }
        }
        Bytes tableBytes;
        for (std::uint32_t word : table) appendWord(tableBytes, word);
        appendEncrypted(bytes, std::move(tableBytes), encrypted, key - 1);
    }
    for (std::size_t k = 0; k < sectors.size(); ++k) {
        appendEncrypted(bytes, sectors[k], encrypted, key + static_cast<std::uint32_t>(k));
    }
    BlockEntry block{filePos, relative(bytes, archiveStart) - filePos, fileSize, file.flags};
    return file.blockOverride ? *file.blockOverride : block;
}

struct NameHashes {
    std::uint32_t index;
    std::uint32_t a;
    std::uint32_t b;
};

NameHashes hashesOf(const std::string& name) {
    std::string upper = storedName(name.c_str());
    return NameHashes{cipher::hashString(upper.c_str(), cipher::HASH_TYPE_INDEX),
                      cipher::hashString(upper.c_str(), cipher::HASH_TYPE_NAME_A),
                      cipher::hashString(upper.c_str(), cipher::HASH_TYPE_NAME_B)};
}

// The first empty or deleted slot from the home slot on, or -1 after a full cycle. The probe
// written out again, apart from the library's, so that the tests check one against the other.
std::int64_t probeFreeSlot(const std::vector<HashEntry>& table, std::uint32_t home) {
    std::uint32_t mask = static_cast<std::uint32_t>(table.size()) - 1;
    std::uint32_t i = home;
    do {
        std::uint32_t state = table[i].blockIndex;
        if (state == archive::HASH_ENTRY_EMPTY || state == archive::HASH_ENTRY_DELETED) return i;
        i = (i + 1) & mask;
    } while (i != home);
    return -1;
}

Bytes tableBytes(const std::vector<HashEntry>& hashes) {
    Bytes bytes(hashes.size() * archive::TABLE_ENTRY_SIZE);
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        archive::storeHashEntry(bytes.data(), static_cast<std::uint32_t>(i), hashes[i]);
    }
    return bytes;
}

Bytes tableBytes(const std::vector<BlockEntry>& blocks) {
    Bytes bytes(blocks.size() * archive::TABLE_ENTRY_SIZE);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        archive::storeBlockEntry(bytes.data(), static_cast<std::uint32_t>(i), blocks[i]);
    }
    return bytes;
}

}  // namespace

std::uint32_t homeSlot(const std::string& name, std::uint32_t entries) {
    return entries == 0 ? 0 : hashesOf(name).index & (entries - 1);
}

BuiltArchive buildArchive(const ArchiveRecipe& recipe) {
    BuiltArchive out;
    Bytes& bytes = out.bytes;
    bytes = recipe.prefix;
    out.archiveStart = static_cast<std::uint32_t>(bytes.size());
    bytes.resize(bytes.size() + archive::HEADER_SIZE);

    // A shift that gives no usable size leaves every file in one sector.
    std::uint64_t sectorSize = archive::sectorSizeOf(recipe.sectorShift);
    if (sectorSize == 0) sectorSize = std::uint64_t{1} << 32;

    std::vector<BlockEntry> blocks;
    for (const FileRecipe& file : recipe.files) {
        out.fileBlocks.push_back(static_cast<std::uint32_t>(blocks.size()));
        blocks.push_back(writeFileData(bytes, out.archiveStart, sectorSize, file));
    }
    blocks.insert(blocks.end(), recipe.extraBlocks.begin(), recipe.extraBlocks.end());

    std::vector<HashEntry> hashes(recipe.hashTableEntries, EMPTY_SLOT);
    for (std::uint32_t slot : recipe.deletedSlots) {
        if (slot < hashes.size()) hashes[slot] = DELETED_SLOT;
    }
    out.fileSlots.assign(recipe.files.size(), -1);
    // Files with a slot of their own first, so that probing ones do not take those slots.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < recipe.files.size(); ++i) {
            const FileRecipe& file = recipe.files[i];
            if (!file.hashed || (file.slot >= 0) != (pass == 0) || hashes.empty()) continue;
            NameHashes h = hashesOf(file.name);
            std::int64_t slot = file.slot;
            if (slot < 0) {
                slot = probeFreeSlot(hashes, h.index & (recipe.hashTableEntries - 1));
            }
            if (slot < 0 || static_cast<std::uint64_t>(slot) >= hashes.size()) continue;
            hashes[static_cast<std::size_t>(slot)] =
                HashEntry{h.a, h.b, file.locale, out.fileBlocks[i]};
            out.fileSlots[i] = slot;
        }
    }
    for (const auto& [slot, entry] : recipe.rawHashEntries) {
        if (slot < hashes.size()) hashes[slot] = entry;
    }

    Bytes hashTable = tableBytes(hashes);
    Bytes blockTable = tableBytes(blocks);
    if (recipe.encryptTables) {
        cipher::encryptBlock(cipher::HASH_TABLE_NAME, hashTable.data(),
                             static_cast<std::uint32_t>(hashTable.size()), 0);
        cipher::encryptBlock(cipher::BLOCK_TABLE_NAME, blockTable.data(),
                             static_cast<std::uint32_t>(blockTable.size()), 0);
    }
    const Bytes& first = recipe.blockTableFirst ? blockTable : hashTable;
    const Bytes& second = recipe.blockTableFirst ? hashTable : blockTable;
    std::uint32_t firstPos = relative(bytes, out.archiveStart);
    bytes.insert(bytes.end(), first.begin(), first.end());
    bytes.resize(bytes.size() + recipe.tableGap);
    std::uint32_t secondPos = relative(bytes, out.archiveStart);
    bytes.insert(bytes.end(), second.begin(), second.end());
    bytes.insert(bytes.end(), recipe.trailer.begin(), recipe.trailer.end());

    archive::ArchiveHeader& header = out.header;
    std::memcpy(header.magic, archive::ARCHIVE_MAGIC, 4);
    header.headerSize = archive::HEADER_SIZE;
    header.archiveSize = relative(bytes, out.archiveStart);
    header.formatVersion = recipe.formatVersion;
    header.sectorShift = recipe.sectorShift;
    header.hashTablePos = recipe.blockTableFirst ? secondPos : firstPos;
    header.blockTablePos = recipe.blockTableFirst ? firstPos : secondPos;
    header.hashTableEntries = recipe.hashTableEntries;
    header.blockTableEntries = static_cast<std::uint32_t>(blocks.size());

    const HeaderOverrides& o = recipe.header;
    if (o.magic) archive::storeU32(header.magic, *o.magic);
    if (o.headerSize) header.headerSize = *o.headerSize;
    if (o.archiveSize) header.archiveSize = *o.archiveSize;
    if (o.formatVersion) header.formatVersion = *o.formatVersion;
    if (o.sectorShift) header.sectorShift = *o.sectorShift;
    if (o.hashTablePos) header.hashTablePos = *o.hashTablePos;
    if (o.blockTablePos) header.blockTablePos = *o.blockTablePos;
    if (o.hashTableEntries) header.hashTableEntries = *o.hashTableEntries;
    if (o.blockTableEntries) header.blockTableEntries = *o.blockTableEntries;
    archive::encodeHeader(header, bytes.data() + out.archiveStart);
    return out;
}

Bytes emptyArchive(std::uint32_t entries, std::uint16_t sectorShift, std::uint32_t offset) {
    ArchiveRecipe recipe;
    recipe.prefix.assign(offset, 0);
    recipe.sectorShift = sectorShift;
    recipe.hashTableEntries = entries;
    return buildArchive(recipe).bytes;
}

Bytes interruptedArchive(const Bytes& file, std::uint32_t gap) {
    ArchiveHeader header = decodeHeader(file.data());
    const auto tables = static_cast<std::ptrdiff_t>(header.hashTablePos);
    Bytes moved(file.begin(), file.begin() + tables);
    for (std::uint32_t i = 0; i < gap; ++i) {
        moved.push_back(static_cast<unsigned char>((i * 2654435761u) >> 24));
    }
    moved.insert(moved.end(), file.begin() + tables,
                 file.begin() + static_cast<std::ptrdiff_t>(header.archiveSize));
    header = headerWithTablesAt(header, header.hashTablePos + gap, header.hashTableEntries,
                                header.blockTableEntries);
    encodeHeader(header, moved.data());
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
