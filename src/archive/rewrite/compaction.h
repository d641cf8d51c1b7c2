// Compacting an archive: it is written anew beside the old one (a file written beside its
// target, platform/replacement_file.h: private from its first byte, under a short name of its
// own) with only what lookups reach (see compaction_plan.h), made durable and put in the old
// one's place in one step. A symbolic link is followed: the archive it leads to is compacted,
// beside it. The bytes before the archive's header and behind its end are kept, and so are the
// old file's permission bits, owner and group (where the system lets them be given). Blocks
// are streamed, so memory follows the tables, not the data. The old archive is held
// exclusively from the first read to the replacement; a failure or a stop request leaves it as
// it was and removes the temporary file, and a crash leaves the old or the new archive, at
// worst with the temporary file beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/read/archive_attributes.h"
#include "archive/read/archive_reader.h"
#include "archive/read/block_transfer.h"
#include "archive/rewrite/compaction_plan.h"
#include "archive/update/update.h"
#include "platform/replacement_file.h"
#include "quentar/status.h"

namespace quentar::archive {

// Opens the archive for writing (nobody else may open it meanwhile) and reads it through that
// handle, which `archive` keeps until it goes. On failure the opening's Status (its code tells
// a missing file from one that holds no archive); an archive with more than one name (hard
// links) is Refused (see partsNames), `parted` ending that line.
Status holdArchive(const char* path, Archive& archive,
                   const char* parted =
                       ", and replacing it by the compacted archive would part "
                       "them: not compacted");

// Whether putting a new file in the place of this one would part its names: it has more than
// one (hard links), and every other name would go on naming the old archive, so that the next
// update through one of them would make the two differ. Such an archive is never rewritten.
bool partsNames(const platform::FileStamp& stamp);

// Removes the temporary file a compaction that crashed left beside the archive; call it while
// the archive is held. True when there was one, `removed` then naming it.
bool removeLeftoverTemporary(const char* archivePath, std::string& removed);

// What a rewrite changes besides leaving out what no lookup reaches: the entries it releases
// first, and the files it writes behind the kept blocks (the new listfile of a compaction, the
// new and changed files of a sync), stored by the engine's writer of files' data (file_data.h).
// The (attributes) a rewrite writes for the block table it leaves (the kept blocks, then the
// additions), where `flags` is not 0: `addition` names the additions' (attributes), whose size and
// bytes prepareCompaction sets; `origins` where each addition's content lies (archive null: the
// addition itself); `recorded` the archive's own (attributes), whose values the kept blocks take.
struct RewriteAttributes {
    std::uint32_t flags = 0;
    const RecordedAttributes* recorded = nullptr;
    std::vector<ContentOrigin> origins;
    std::size_t addition = SIZE_MAX;
    Bytes content;
};

struct CompactionChanges {
    // The hash table to compact in place of the archive's own: the same with the entries the
    // caller releases (those the additions replace among them). Empty: the archive's own.
    std::vector<HashEntry> hashTable;
    // Written behind the kept blocks in order; their texts and bytes stay in place until then.
    std::vector<FileSource> additions;
    std::uint32_t threads = 1;             // compression threads for the additions
    const UpdateEvents* events = nullptr;  // told of the additions' failures and progress
    RewriteAttributes attributes;
};

struct Compaction {
    CompactionPlan plan;
    std::vector<BlockKeys> keys;      // for each kept block
    std::uint32_t keysRecovered = 0;  // adjusted keys found without a name
    std::uint64_t oldFileLength = 0;
    // At most this with additions (every sector as read); exactly this once written.
    std::uint64_t newFileLength = 0;
    CompactionChanges changes;
    std::vector<AddedFile> added;  // what each addition became, once written
};

// Plans the compaction and finds the key of every block that must be encrypted again for its
// new position: from its name (`slotNames`, as planCompaction takes them) or, for a compressed
// block, from its offset table. The additions of `changes` are planned behind the kept entries
// and blocks. Refused, its message naming what is missing, when the archive cannot be
// compacted; nothing has been written then.
Status prepareCompaction(const Archive& archive, const std::vector<std::string>& slotNames,
                         std::uint32_t entries, Compaction& compaction,
                         CompactionChanges changes = {});

// What carrying out a compaction wins back; verify tells it, so it comes from the same plan.
struct ReclaimableSpace {
    std::uint32_t unreachableBlocks = 0;  // blocks holding a file that no lookup reaches
    std::uint64_t bytes = 0;              // the file grows shorter by this much
    std::uint32_t freeBlockEntries = 0;   // block entries holding no file, no longer kept
    std::uint32_t deletedSlots = 0;       // deleted marks the new hash table does without
};

// What `compaction`, prepared for `archive`, wins back.
ReclaimableSpace reclaimableSpaceOf(const Archive& archive, const Compaction& compaction);

// What compacting `archive` at its table's size would win back, the slots named by `slotNames`
// (by slot, empty where not known); false, with `problem`, when it could not be compacted.
bool reclaimableSpaceOf(const Archive& archive, const std::vector<std::string>& slotNames,
                        ReclaimableSpace& space, std::string& problem);

// Writes the compacted archive and replaces the one at `path` (the one `archive` holds) by it;
// with Placement::New it makes the file at `path`, which must not exist (`archive` then an empty
// one in memory, from which the new archive takes its header's fields). On failure the old
// archive is as it was: WriteFailed, its message saying what failed and that `path` is
// unchanged (or was not made), or Interrupted after a stop request, its message left to the
// caller (empty). An addition's own failure was told through the changes' events first.
Status writeCompaction(Archive& archive, const char* path, Compaction& compaction,
                       platform::Placement placement = platform::Placement::Replace);

// The same into `file`, the file for `path` made beforehand (platform::createReplacement, in
// the placement it was made for), so that a caller can know it can be made before it lets go of
// anything; it is placed or discarded here.
Status writeCompaction(Archive& archive, const char* path, Compaction& compaction,
                       platform::ReplacementFile& file);

}  // namespace quentar::archive
