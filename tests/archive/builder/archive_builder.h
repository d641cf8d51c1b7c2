// Writing archives from a description, for the tests and the fuzz targets' seeds: files in any
// block mode (stored uncompressed, so that no compressor is needed, or as given sectors),
// chosen or probed hash slots, deleted slots, raw entries and raw header fields, so that sound
// and hostile archives alike are made by code.
//
// A second, deliberate copy of the format's rules, so that what the library reads and writes is
// checked against code it does not share: the builder lays out the header and both tables
// itself, little-endian word by word, encrypts each table under the key of its name, upper-cases
// names, derives every block's key (the adjusted one too), probes for slots and places sectors
// and offset tables by its own code, and reads the flags by its own values. It takes from the
// library only the records it is described in (ArchiveHeader, HashEntry, BlockEntry, the flags a
// test passes) and, from src/cipher, the name hash and the word cipher, which are checked
// against known values by tests of their own (tests/cipher). Sectors stored compressed are
// made by the caller (with the tool's compressor, whose reference tests are in tests/compress)
// and handed over as `storedSectors`. verifyArchiveBytes below is the library's reader, for the
// tests that check what was built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/format/archive_format.h"
#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "archive/read/file_bytes.h"

namespace quentar::archive {

// The flags the tool's mode 23 gives: compressed with a type byte, encrypted with the adjusted key.
inline constexpr std::uint32_t PACKED = archive::BLOCK_EXISTS | archive::BLOCK_ENCRYPTED |
                                        archive::BLOCK_KEY_ADJUSTED | archive::BLOCK_COMPRESSED;

struct FileRecipe {
    std::string name;  // upper-cased for its hashes and its key, as the format stores names
    Bytes content;
    // BLOCK_EXISTS plus any of BLOCK_ENCRYPTED, BLOCK_KEY_ADJUSTED, BLOCK_IMPLODED and
    // BLOCK_COMPRESSED. A compressed block gets a sector offset table and, unless
    // `storedSectors` says otherwise, every sector stored raw.
    std::uint32_t flags = archive::BLOCK_EXISTS;
    std::uint32_t locale = 0;
    // A hash slot of its own choosing; -1 takes the first empty or deleted slot of the name's
    // probe chain, as the tool does.
    std::int64_t slot = -1;
    bool hashed = true;  // false: a block that no hash entry reaches
    // The sectors as stored, before encryption (type bytes included); empty: from `content`.
    // Under 0x01000000 (other tools' single unit) the data is one piece behind no offset table,
    // encrypted under the block's key: storedSectors holds that piece, or is empty for the
    // content as it stands.
    std::vector<Bytes> storedSectors;
    // Under 0x04000000 (other tools' sector checksums) with an offset table: the checksum
    // table's bytes, stored behind the last sector (encrypted, where the block is, as one more
    // sector), the offset table one entry longer for its end.
    Bytes checksums;
    // The offset table as stored, before encryption; empty: computed from the stored sectors.
    std::vector<std::uint32_t> offsetTable;
    // Replaces the block entry that is written; the data is laid out as without it.
    std::optional<archive::BlockEntry> blockOverride;
};

// A file with the defaults for everything else.
inline FileRecipe fileOf(std::string name, Bytes content,
                       std::uint32_t flags = archive::BLOCK_EXISTS) {
    FileRecipe file;
    file.name = std::move(name);
    file.content = std::move(content);
    file.flags = flags;
    return file;
}

// Raw header fields, written over the computed ones.
struct HeaderOverrides {
    std::optional<std::uint32_t> magic;  // the four bytes read little-endian
    std::optional<std::uint32_t> headerSize;
    std::optional<std::uint32_t> archiveSize;
    std::optional<std::uint16_t> formatVersion;
    std::optional<std::uint16_t> sectorShift;
    std::optional<std::uint32_t> hashTablePos;
    std::optional<std::uint32_t> blockTablePos;
    std::optional<std::uint32_t> hashTableEntries;
    std::optional<std::uint32_t> blockTableEntries;
};

struct ArchiveRecipe {
    // Bytes before the header; a length that is a multiple of 256 keeps it findable.
    Bytes prefix;
    std::uint16_t sectorShift = 3;
    std::uint16_t formatVersion = 0;
    std::uint32_t hashTableEntries = 16;  // any count, also none or not a power of two
    std::vector<FileRecipe> files;
    std::vector<std::uint32_t> deletedSlots;  // marked deleted before the files are placed
    // Written over the hash table last, slot by slot.
    std::vector<std::pair<std::uint32_t, archive::HashEntry>> rawHashEntries;
    std::vector<archive::BlockEntry> extraBlocks;  // appended behind the files' blocks
    bool blockTableFirst = false;  // the block table ahead of the hash table
    std::uint32_t tableGap = 0;    // zero bytes between the two tables
    Bytes trailer;                 // bytes behind the tables, counted in the archive size
    bool encryptTables = true;
    HeaderOverrides header;
};

struct BuiltArchive {
    Bytes bytes;
    std::uint32_t archiveStart = 0;
    archive::ArchiveHeader header{};      // as written
    std::vector<std::int64_t> fileSlots;  // each file's hash slot, -1 when it has none
    std::vector<std::uint32_t> fileBlocks;  // each file's block index
};

BuiltArchive buildArchive(const ArchiveRecipe& recipe);

// The problems verifyArchive finds in an archive's bytes; a file without a header is one problem.
inline std::vector<std::string> verifyArchiveBytes(Bytes file, const VerifyOptions& options = {}) {
    Archive archive;
    if (!openArchive(std::move(file), archive)) return {"no archive header on a 256-byte boundary"};
    return verifyArchive(archive, options);
}

// The name's home slot in a table of `entries` (masked with entries - 1), upper-casing first.
std::uint32_t homeSlot(const std::string& name, std::uint32_t entries);

// An archive with no files: `entries` empty hash slots behind `offset` zero bytes.
Bytes emptyArchive(std::uint32_t entries, std::uint16_t sectorShift, std::uint32_t offset);

// The archive at the start of `file` as an update stopped after its safety copy leaves it: its
// header names the same tables `gap` bytes further on, behind bytes that nothing names (what the
// stopped update wrote of its data before it stopped); nothing lies behind the archive.
Bytes interruptedArchive(const Bytes& file, std::uint32_t gap);

// A listfile's text: each name a line ending in CR LF, as the companion writes it (a fixture,
// written here by hand rather than by the code under test).
Bytes listfileBytes(const std::vector<std::string>& names);

}  // namespace quentar::archive
