// Reading archives: the header search, both tables decrypted, lookups by name and locale, and
// the extraction of a file's bytes for every combination of block flags. The archive is read by
// position (or from memory), so only its tables and the sectors of the file at hand are ever
// held. Everything is bounds-checked against the bytes actually present, so any file, however
// hostile, can be handed to these functions; positions are summed in 64 bits so that nothing
// wraps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/format/archive_format.h"
#include "archive/read/archive_source.h"
#include "archive/read/file_bytes.h"
#include "quentar/status.h"

namespace quentar::archive {

// An archive with its header and decrypted tables, read once when it is opened.
struct Archive {
    ArchiveSource source;
    std::uint32_t archiveStart = 0;  // where the header was found; positions count from here
    archive::ArchiveHeader header{};
    std::uint32_t sectorSize = 0;  // 0 when the sector shift gives no usable 32-bit size
    // The decrypted entries, as many of them as lie wholly within the file; the flags tell
    // whether the tables were cut short by the end of the file.
    std::vector<archive::HashEntry> hashTable;
    std::vector<archive::BlockEntry> blockTable;
    bool hashTableComplete = false;
    bool blockTableComplete = false;
};

// Searches candidates at every multiple of 256 bytes, as the tool does: the first one whose
// 32 bytes are all present and make a header start. Returns the candidate's offset, or -1.
std::int64_t findArchiveHeader(const Bytes& file);

// Finds the header and decodes both tables as far as they lie in the file. Returns false
// only when there is no header; whatever else is wrong is left for verifyArchive to name.
bool openArchive(Bytes file, Archive& archive);

// Finds the header in `source` and decodes both tables as far as they lie in it; false only
// when there is no header.
bool openArchiveOver(ArchiveSource source, Archive& archive);

// An archive whose header and decrypted tables are at hand already (an update has read them
// whole) over `source`, which the reads of its blocks then use: nothing is searched or read
// again.
Archive archiveOfDecodedTables(ArchiveSource source, std::uint32_t archiveStart,
                               const archive::ArchiveHeader& header, const HashEntry* hashTable,
                               std::uint32_t hashEntries, const BlockEntry* blockTable,
                               std::uint32_t blockEntries);

// What opening an archive's file does with tables that do not lie whole in it.
enum class CutShortTables {
    Refused,  // for every command that reads files by the tables: a cut-short copy (a
              // download or a copy that stopped) would look empty or partly so
    Kept,     // for verify, which names every problem of what is there
};

// How openArchiveFile opens an archive's file: shared with other readers (every command that
// reads) or exclusively (a rewrite holds it), how long it waits for another program's hold,
// what it does with tables cut short, and a check of the open file before its header is
// searched (false refuses the file, the check's text saying why).
struct ArchiveOpening {
    CutShortTables cutShort = CutShortTables::Refused;
    std::uint32_t waitMs = READER_WAIT_MS;
    platform::FileAccess access = platform::FileAccess::Shared;
    std::function<bool(const ArchiveSource& source, std::string& problem)> check;

    ArchiveOpening(CutShortTables tables = CutShortTables::Refused,
                   std::uint32_t wait = READER_WAIT_MS,
                   platform::FileAccess how = platform::FileAccess::Shared)
        : cutShort(tables), waitMs(wait), access(how) {}
};

// Opens the file at `path` as `opening` asks (openSourceFile) and the archive in it, keeping the
// file open for the reads that follow; the failure says why in one line, the file named. The one
// opening of an archive's file for the readers and the rewrites; the update's engine opens its
// own the same way (platform::openExisting, then the same header search) and reads its tables
// whole into its own memory.
Status openArchiveFile(const char* path, Archive& archive, const ArchiveOpening& opening = {});

// "PATH: cut short: ..." with where the tables end and where the file does, when either table
// does not lie whole in the file (or cannot be read); empty when both do.
std::string cutShortText(const char* path, const Archive& archive);

// For each block entry read, whether a slot that lookups reach names it (reachability.h);
// `slotNames` gives the slots' names where known (by slot), without which every used slot counts.
std::vector<bool> reachedBlocks(const Archive& archive,
                                const std::vector<std::string>& slotNames = {});

// The name as the archive stores it: a to z upper-cased, every other byte unchanged.
std::string storedName(const char* name);

// The slot of the name's entry in `locale`, probing from the home slot the way the tool's
// lookup does (deleted slots passed over, an empty slot or the return home ends it). The name
// is upper-cased first. Returns -1 when there is none.
std::int64_t findFileSlot(const Archive& archive, const char* name, std::uint32_t locale);

// The key block `blockIndex` is read with for an entry of `name` (in any case): the block key
// (block_key.h's blockKeyOf) of the stored name's last part, at the block's place in the file.
// 0 when the block table has no such entry.
std::uint32_t entryKeyOf(const Archive& archive, std::uint32_t blockIndex, const std::string& name);

// "NAME is not in the archive" (and "in locale L" for another locale than 0), NAME stored as
// the archive holds it.
std::string notInArchiveText(const char* name, std::uint32_t locale);

struct ExtractOptions {
    // Files that claim more bytes are refused before anything is decoded.
    std::uint32_t maxFileSize = 0xFFFFFFFF;
};

// Takes a file's bytes piece by piece, in order; false stops the extraction.
using ByteSink = std::function<bool(const unsigned char* bytes, std::size_t count)>;

// Block `blockIndex` decrypted with `key` (the block key, entryKeyOf; consulted only for encrypted
// blocks), compressed sectors decoded, handed to `sink` piece by piece, all on the calling
// thread (block_reading.h reads on every core). On failure `error` names the block and what
// went wrong; what the sink took so far is then incomplete.
bool extractBlockTo(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                    const ByteSink& sink, std::string& error, const ExtractOptions& options = {});

// The same into `out`.
bool extractBlockWithKey(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                         Bytes& out, std::string& error, const ExtractOptions& options = {});

// Looks the name up in `locale` and hands its file to `sink`; the key name is the name's last
// component.
bool extractFileTo(const Archive& archive, const char* name, std::uint32_t locale,
                   const ByteSink& sink, std::string& error, const ExtractOptions& options = {});

// The same into `out`.
bool extractFile(const Archive& archive, const char* name, std::uint32_t locale, Bytes& out,
                 std::string& error, const ExtractOptions& options = {});

// "block N", as messages name a block.
std::string blockLabel(std::uint32_t blockIndex);

// "block N (slot S)": a block as messages name it through a slot that names it.
std::string blockLabel(std::uint32_t blockIndex, std::uint32_t slot);

// Whether all of `block`'s stored bytes (archiveStart + filePos on, compressedSize of them) lie
// within the archive's file. A stored size is not to be trusted: a block past the end would be
// read short, or copied as gigabytes of whatever lies behind.
bool blockWithinFile(const Archive& archive, const archive::BlockEntry& block);

// The check of every command that moves or copies a block, made before anything is written:
// false, with `problem` "LABEL: its data reaches past the end of the file", when blockWithinFile
// does not hold.
bool checkBlockWithinFile(const Archive& archive, const archive::BlockEntry& block,
                          const std::string& label, std::string& problem);

// Where the stored bytes of `block` begin in the file (archiveStart + filePos), when all of them
// lie within it; otherwise false, with `error` saying so after `label`.
bool blockDataStart(const Archive& archive, const archive::BlockEntry& block,
                    const std::string& label, std::uint64_t& start, std::string& error);

// The bytes of a compressed block's offset table (offsetTableBytes, by its flags). False, with
// `error`, when they do not fit its stored bytes.
bool offsetTableFits(const Archive& archive, const archive::BlockEntry& block,
                     const std::string& label, std::uint64_t& tableBytes, std::string& error);

// "LABEL: cannot read the data at POSITION".
std::string readFailureText(const std::string& label, std::uint64_t at);
// Whether a reading's error is such a failure of the file's read (not a block that does not
// read back as one).
bool isReadFailure(const std::string& error);

// The offset table of block `blockIndex` from its `storedBytes` stored bytes, decrypted in place
// with `key` - 1 when the block is encrypted, and checked with checkOffsetTable.
bool decodeOffsetTable(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                       unsigned char* stored, std::uint32_t storedBytes,
                       std::vector<std::uint32_t>& table, std::string& error);

// Reads the sector offset table that leads a compressed block, decrypted with `key` - 1 when
// the block is encrypted (`key` the block key), and checks it with checkOffsetTable.
bool readOffsetTable(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                     std::vector<std::uint32_t>& table, std::string& error);

// The offset table of a compressed block as stored, still encrypted if the block is: its
// offsetTableBytes, read when they lie within the block and the file.
bool readStoredOffsetTable(const Archive& archive, std::uint32_t blockIndex, Bytes& stored,
                           std::string& error);

// Checks a decrypted sector offset table of a block with `sectorCount` sectors: entry 0 is
// the table's size, entries never decrease, the last equals compressedSize and no stored
// sector is longer than its sector. Under BLOCK_SECTOR_CHECKSUMS in `flags` its last entry
// ends the checksum table behind the sectors, whose bytes are the other tools' to check, not
// ours. Returns an empty text when it holds, else the first fault.
std::string checkOffsetTable(const std::vector<std::uint32_t>& table, std::uint64_t fileSize,
                             std::uint64_t sectorSize, std::uint32_t compressedSize,
                             std::uint32_t flags = 0);

}  // namespace quentar::archive
