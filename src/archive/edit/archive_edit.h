// An edit of an archive in place, for every command that writes: entries removed or moved to
// other names and files added, all written as one update that leaves the old archive or the
// whole new one (update.h; docs/safe-update.md gives the steps). From beginEdit to commitEdit
// the edit holds the archive open for reading, shared with other readers, and reads it through
// its own view; commitEdit takes it exclusively, checks nothing changed meanwhile, and writes.
//
// A command that writes: beginEdit, then any of findEntry / removeEntry / moveEntry / addFile
// (and editView to read what it needs, such as the listfile), then commitEdit. The edit closes
// and frees everything when it goes. What a command decides with before the commit: the
// listfile that the edit leaves exact (exactEditListfile), how the archive would stand after
// it (footprintOf), and whether an entry already holds a file (compareStored). Where the archive
// holds (attributes), the commit keeps it exact (attributes_upkeep.h). An edit may also be
// carried out as a rewrite of the whole archive instead (rewrite/edit_rewrite.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/read/archive_attributes.h"
#include "archive/read/archive_reader.h"
#include "archive/update/update.h"
#include "quentar/status.h"

namespace quentar::archive {

struct EditSettings {
    const char* openPath = nullptr;  // the archive, as given
    const char* path = nullptr;      // the archive as messages name it
    std::uint32_t threads = 1;       // compression threads
    // How long the opens wait for another program's hold on the archive.
    std::uint32_t waitMilliseconds = 0;
    const UpdateEvents* events = nullptr;
};

// A block copied behind the data under a new key: what a rename makes when the key changes.
struct MovedBlock {
    StoredBytesMaker maker;
    std::uint32_t archiveStart = 0;
    std::uint32_t sectorSize = 0;
    BlockEntry block{};        // the old block entry
    std::uint32_t oldKey = 0;  // the key of its sector 0 where it lies
    std::string newName;
    std::string newKeyName;  // its part behind the last backslash
};

struct ArchiveEdit {
    ArchiveUpdate update;
    Archive view;  // the archive as read, its blocks read through the update's read handle
    std::vector<FileSource> files;
    std::vector<ContentOrigin> origins;  // of each file, in the same order
    RecordedAttributes attributes;       // the archive's (attributes), as read at the begin
    Bytes attributesContent;             // the (attributes) the commit writes
    std::vector<std::unique_ptr<MovedBlock>> movedBlocks;
    std::string problem;  // what made the last moveEntry fail, where it says more than its outcome
    ArchiveEdit() = default;
    ArchiveEdit(const ArchiveEdit&) = delete;
    ArchiveEdit& operator=(const ArchiveEdit&) = delete;
    ~ArchiveEdit();
};

// Opens the archive and reads its header and tables. Every failure but NoHeader, Interrupted
// and OutOfMemory is reported through the events.
[[nodiscard]] UpdateStatus beginEdit(ArchiveEdit& edit, const EditSettings& settings);

// The archive as the edit read it (the tables without the edit's own changes), for reading
// its files; valid until commitEdit.
const Archive& editView(const ArchiveEdit& edit);

// The slot of `name`'s entry (the stored name, upper-cased) in `locale`, in the table as the edit
// has changed it so far; -1 when there is none.
std::int32_t findEntry(const ArchiveEdit& edit, const char* name, std::uint32_t locale);

// The entry at `slot` released, as a replacing addition releases it: the slot stays deleted
// within its probe chain, the block and its data stay until a compaction.
void removeEntry(ArchiveEdit& edit, std::int32_t slot);

enum class [[nodiscard]] MoveOutcome {
    Moved,          // the entry moved to the new name's slot; the block stays
    Copied,         // the block's key follows from the name: a copy encrypted for the new name
                    // is written behind the data at the commit, the old block left unreached
    BlockMissing,   // the entry names a block the table does not have
    BlockUnreadable,  // a copy is needed, but the block's data reaches past the end of the file
                      // or its offset table does not read back (see `problem`)
    NoFreeSlot,     // the new name's probe chain has no free slot
};

// The entry of `oldName` at `slot` given the name `newName` (both stored, upper-cased), in the
// entry's locale.
[[nodiscard]] MoveOutcome moveEntry(ArchiveEdit& edit, std::int32_t slot,
                                    const std::string& oldName, const std::string& newName);

// A file to add behind the others; its texts and bytes must stay in place until the commit. A
// file whose bytes a maker makes names where its content lies.
void addFile(ArchiveEdit& edit, const FileSource& file, const ContentOrigin& origin = {});

// The block of the entry at `slot` as the edit read it; null when the table has no such block.
const BlockEntry* entryBlock(const ArchiveEdit& edit, std::int32_t slot);

// The listfile that the commit leaves exact (listfile.h's exactListfile): the names of the
// listfile texts `known` that reach an entry of the table as the edit has changed it so far, then
// `spelled`, the names the edit adds in the spelling the listfile keeps.
Bytes exactEditListfile(const ArchiveEdit& edit, const std::vector<const Bytes*>& known,
                        const std::vector<std::string>& spelled);

// How the archive would stand once the edit is committed in place, each file placed as the
// update places it. Bytes are stored bytes; a file to add counts at its size (it may shrink).
struct EditFootprint {
    bool fits = false;  // both tables take the update (the hash slots and the block entries)
    std::uint32_t hashEntries = 0;
    std::uint32_t usedSlots = 0;      // slots that name a file afterwards
    std::uint32_t blockEntries = 0;   // block entries afterwards, those no slot names included
    std::uint32_t reachedBlocks = 0;  // block entries a used slot names afterwards
    std::uint64_t reachedBytes = 0;   // the data of those blocks
    std::uint64_t deadBytes = 0;      // the data of the blocks no used slot names
    // Bytes ahead of the new data that no block holds: room left between blocks (by the tool's
    // update of an archive that an interrupted update left, whose data go behind that room).
    std::uint64_t unheldBytes = 0;
};
EditFootprint footprintOf(const ArchiveEdit& edit);

// Whether an entry already holds a file: its block has the flags of the file's mode and its
// size, and its content reads back as the file's bytes (the block decrypted and decoded on the
// threads, the file read as it passes, never compressed again). Where (attributes) covers the
// entry's block, two quicker ways can be asked for: `quick` takes a file whose size, mode and
// modification time are the entry's as the same without reading anything; `checksum` compares
// the file's MD5 with the one recorded, reading the file but not the block.
struct StoredCandidate {
    std::int32_t slot = -1;            // the entry
    const FileSource* file = nullptr;  // a file on disk, its size and identity taken
};
enum class StoredMatch {
    Same,
    Different,
    Unreadable,  // the file cannot be opened again, read, or changed meanwhile (see `problem`)
};
// How it was judged.
enum class StoredJudgement {
    OtherSize,
    OtherMode,     // the block's flags are not those of the file's mode
    SameTime,      // quick: size, mode and time equal
    SameContent,   // read back, byte for byte
    OtherContent,  // read back, a byte differs (or the block does not read back)
    SameMd5,       // checksum: the file's MD5 is the one recorded
    OtherMd5,
    Unread,  // Unreadable
};
struct StoredComparison {
    StoredMatch match = StoredMatch::Different;
    StoredJudgement how = StoredJudgement::OtherContent;
    std::string problem;  // of Unreadable: the file, and what happened
    // What was learnt of the block's content (SameContent: the digests asked for; SameMd5: the
    // MD5), to record in (attributes).
    LearntValues learnt;
};
struct CompareSettings {
    std::uint32_t threads = 1;
    bool quick = false;
    bool checksum = false;
    std::uint32_t digests = 0;  // ATTRIBUTES_CRC32 and MD5: taken of each block read back whole
};

// Compares every candidate without writing anything: what the block entry and (attributes) tell
// first, then the blocks read back (decoded on `settings.threads` threads, never compressed
// again) and compared with the files as they pass, or the files' MD5s with those recorded. One
// result for each candidate, in order; Interrupted, as an update's stop says it, when a stop was
// requested meanwhile.
Result<std::vector<StoredComparison>> compareStored(const ArchiveEdit& edit,
                                                    const std::vector<StoredCandidate>& candidates,
                                                    const CompareSettings& settings);
// The same, every candidate read back, on `threads` threads.
Result<std::vector<StoredComparison>> compareStored(const ArchiveEdit& edit,
                                                    const std::vector<StoredCandidate>& candidates,
                                                    std::uint32_t threads);

// The sectors of the update's files: the files added and the blocks copied.
std::uint64_t sectorsToWrite(const ArchiveEdit& edit);

// Checks what can be checked, then writes everything as one update; on any failure the archive
// is as it was.
[[nodiscard]] UpdateStatus commitEdit(ArchiveEdit& edit);

// What the update made of each file, in the order added (valid after commitEdit).
const AddedFile& addedFile(const ArchiveEdit& edit, std::size_t index);

}  // namespace quentar::archive
