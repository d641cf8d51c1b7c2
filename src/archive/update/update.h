// The update engine: adds files to an archive in place, as one update. Both the tool (one
// file) and the companion's `add` (many) run it.
//
// In order: the archive is opened for reading, its header found and checked and its tables
// read (readArchive); every file is placed in the hash table and everything that can be
// checked is checked before anything is written (prepareUpdate); then the writes
// (writeUpdate): the safety copy of the old tables, each file's data, the new tables, the
// final header, the cut. A failure or a stop request during the writes puts the archive back
// byte for byte; docs/safe-update.md gives each step with its invariant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/format/archive_format.h"
#include "archive/format/storage_mode.h"
#include "platform/file_api.h"
#include "platform/open_problem.h"

namespace quentar::archive {

enum class [[nodiscard]] UpdateStatus {
    Ok,
    CannotOpenArchive,     // the archive cannot be opened for reading
    NoHeader,              // no header on any 256-byte boundary
    InvalidArchive,        // the header or the tables are unusable
    OutOfHashSpace,        // see ArchiveUpdate::shortfall
    TooLarge,              // the new archive would end beyond 32-bit positions
    SafetyCopyTooLarge,    // the new archive fits, the safety copy of the tables does not
    CannotOpenForWrite,    // another program holds the archive, or it is read-only
    ArchiveChanged,        // the archive changed between the read and the exclusive open
    CannotReopenFile,      // a file to add cannot be opened again
    ReadFailed,            // a file to add read short, or changed while it was read
    WriteFailed,           // a data write or a flush failed
    HeaderWriteFailed,
    HashTableWriteFailed,
    BlockTableWriteFailed,
    Interrupted,           // a stop was requested; no message of its own
    OutOfMemory,           // no message of its own
};

// A file whose stored bytes are made by someone else once their place is known: a block of
// the archive moved by a rename and encrypted again for its new name and place. Nothing of it
// is compressed or encrypted by the update.
struct StoredBytesMaker {
    void* context = nullptr;
    std::uint32_t storedLength = 0;  // the bytes it makes: the block's compressed size
    std::uint32_t blockFlags = 0;    // the flags of its block entry
    // Fills `out` with the bytes stored at the absolute `dataStart`. `archive` is the archive's
    // own handle, through which everything before `dataStart` reads as it was.
    bool (*make)(void* context, platform::FileHandle archive, std::uint32_t dataStart,
                 unsigned char* out) = nullptr;
};

// One file to add: a file on disk, bytes in memory (`content`), or bytes a maker makes.
struct FileSource {
    const char* openPath = nullptr;  // what is opened, as given; only for a file on disk
    const char* name = nullptr;      // the stored name, upper-cased; named in messages
    const char* keyName = nullptr;   // the name's part behind its last backslash: keys the cipher
    std::uint32_t mode = 0;          // the mode word's lowest byte
    std::uint32_t locale = 0;        // the hash entry's locale word
    std::uint32_t size = 0;          // the file's size, taken at the first open: 1 to 4 GiB - 1
    platform::FileStamp stamp{};     // identity and state at the first open
    const unsigned char* content = nullptr;  // `size` bytes in memory instead of a file
    const StoredBytesMaker* maker = nullptr;  // stored bytes made elsewhere instead
};

// The flags of the block entry that stores `file`.
std::uint32_t blockFlagsOf(const FileSource& file);

// What the update made of a file.
struct AddedFile {
    std::int32_t slot = -1;  // its hash slot
    std::uint32_t hashA = 0;
    std::uint32_t hashB = 0;
    std::uint32_t dataStart = 0;       // absolute position of its data
    std::uint32_t compressedSize = 0;  // bytes its data takes in the archive
};

// What the update tells its caller as it goes; any of them may be null.
struct UpdateEvents {
    void* context;
    void (*beforeFirstWrite)(void* context);
    void (*sectorsWritten)(void* context, const FileSource& file, std::uint32_t count);
    void (*fileWritten)(void* context, const FileSource& file, const AddedFile& added);
    // Where a failure is found, before anything is restored; `path` is the archive's or a
    // file's name as the message names it.
    void (*failed)(void* context, UpdateStatus status, const char* path);
};

// Of an OutOfHashSpace: what the tables hold and what the update needed, so that a message can
// say which table is full and what would make room.
struct CapacityShortfall {
    // The limit is the block table (one entry for every file stored, those replaced or removed
    // included, until a compaction), not the hash slots.
    bool blockTableFull = false;
    std::uint32_t hashEntries = 0;
    std::uint32_t usedSlots = 0;      // slots that name a file
    std::uint32_t freeSlots = 0;      // empty or deleted slots
    std::uint32_t neededSlots = 0;    // names of the update that need a slot of their own
    std::uint32_t blockEntries = 0;   // in the block table
    std::uint32_t reachedBlocks = 0;  // of those, the ones a used slot names
    std::uint32_t neededBlocks = 0;   // block entries the update appends
};

// The smallest hash table (a power of two) that holds the reached blocks and the used slots
// with what the update needs: the size a compaction must give the archive for the update to fit.
std::uint32_t hashEntriesThatFit(const CapacityShortfall& shortfall);

// Where the new data of an update begin.
enum class DataPlacement {
    // Where the old hash table begins, whatever lies ahead of it: the tool's rule.
    AtHashTable,
    // Where the data of the blocks end, when the tables lie beyond that: the room between, which
    // an interrupted update leaves (its header names the safety copy far behind the data), is
    // named by nothing and is taken again. Otherwise where the hash table begins. The companion's.
    BehindBlocks,
};

// The archive as an update read it, owned: its place, header and tables (decoded, and as
// stored), and both handles. It closes the handles (the write handle first) and frees the tables
// when it goes, or at releaseSnapshot.
struct ArchiveSnapshot {
    ArchiveSnapshot() = default;
    ArchiveSnapshot(const ArchiveSnapshot&) = delete;
    ArchiveSnapshot& operator=(const ArchiveSnapshot&) = delete;
    ~ArchiveSnapshot();

    std::uint32_t archiveStart = 0;
    unsigned char headerAsRead[HEADER_SIZE] = {};  // the header bytes as found
    ArchiveHeader header{};                        // updated for the new archive
    std::uint64_t fileLength = 0;                  // the file's length as read
    std::uint32_t sectorSize = 0;
    std::uint32_t hashBytes = 0;
    std::uint32_t blockBytes = 0;  // the old block table

    platform::FileHandle readHandle = platform::kClosedFile;
    platform::FileHandle writeHandle = platform::kClosedFile;

    // The tables decoded: the hash table, which the update changes in place, and the block
    // table with room for an entry per file added. Both encoded again when written.
    HashEntry* hashTable = nullptr;
    BlockEntry* blockTable = nullptr;
    // hashBytes and blockBytes, as stored; once the safety copy holds them, the new tables are
    // encoded here.
    unsigned char* hashTableAsRead = nullptr;
    unsigned char* blockTableAsRead = nullptr;
    // The one area that holds hashTable and hashTableAsRead.
    void* hashMemory = nullptr;
    std::size_t hashMemoryBytes = 0;
};

// Closes the handles (the write handle first) and frees the tables; the snapshot is then empty.
void releaseSnapshot(ArchiveSnapshot& archive);

// What went wrong beyond a failure's status, for its message.
struct FailureDetails {
    CapacityShortfall shortfall;  // of an OutOfHashSpace
    // Of a CannotOpenArchive, CannotOpenForWrite or CannotReopenFile: why the open failed.
    platform::OpenProblem openProblem = platform::OpenProblem::None;
};

// One update of an archive in place: what the caller gives, the archive as read (readArchive),
// and the files with what the update makes of each (prepareUpdate). releaseUpdate closes and
// frees whatever is open or allocated.
struct ArchiveUpdate {
    ArchiveUpdate() = default;
    ArchiveUpdate(const ArchiveUpdate&) = delete;
    ArchiveUpdate& operator=(const ArchiveUpdate&) = delete;
    ~ArchiveUpdate();

    const char* archiveOpenPath = nullptr;  // what is opened, as given
    const char* archivePath = nullptr;      // named in messages
    std::uint32_t threads = 1;              // compression threads, 1 or more
    // How long the opens wait for another program's hold on the archive; the tool never waits.
    std::uint32_t waitMilliseconds = 0;
    const UpdateEvents* events = nullptr;
    DataPlacement placement = DataPlacement::AtHashTable;

    ArchiveSnapshot archive;

    // Set by prepareUpdate: the files to add, and what the update makes of each.
    const FileSource* files = nullptr;
    AddedFile* added = nullptr;  // owned: fileCount of them
    std::uint32_t fileCount = 0;
    std::uint32_t dataStart = 0;  // absolute: where the new data begins (newDataStart)
    std::uint64_t worstEnd = 0;   // absolute end of the new archive if no sector shrinks
    // The single file of an update, open from its check before the first write until the
    // writer of its data takes it over.
    platform::FileHandle fileHandle = platform::kClosedFile;
    FailureDetails details;
};

// Every failure is reported through the events where it is found, except NoHeader,
// Interrupted and OutOfMemory, which have no message of their own.

// Opens the archive for reading, finds and checks its header and reads both tables; the read
// handle stays open (and the archive shared) until prepareUpdate.
[[nodiscard]] UpdateStatus readArchive(ArchiveUpdate& update);

// The most bytes `file` can take in the archive, which the update reserves for it before it
// knows how far its sectors shrink: its offset table and every sector stored as read (or what
// its maker makes).
std::uint64_t worstStoredLength(const FileSource& file, std::uint32_t sectorSize);

// Where the new data begin (absolute) under the update's placement; from readArchive on.
std::uint32_t newDataStart(const ArchiveUpdate& update);

// Places every file in the hash table in order, as that many single additions would, and
// checks all that can be checked before the first write: room in both tables, the growth,
// the exclusive open, the archive unchanged since it was read, every file opens again as the
// same file of the same size. Writes nothing. `files` must stay in place until writeUpdate.
// Entries the caller released or moved in `hashTable` between readArchive and this call are
// written with it.
[[nodiscard]] UpdateStatus prepareUpdate(ArchiveUpdate& update, const FileSource* files,
                                         std::uint32_t count);

// The writes, each file's data in order behind the previous one. On any failure or stop the
// archive is put back as it was before the update.
[[nodiscard]] UpdateStatus writeUpdate(ArchiveUpdate& update);

// Closes the handles (the write handle first) and frees the buffers.
void releaseUpdate(ArchiveUpdate& update);

}  // namespace quentar::archive
