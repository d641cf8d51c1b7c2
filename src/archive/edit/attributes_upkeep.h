// The archive's (attributes) kept exact by a commit in place: where the archive holds one, the
// commit writes it anew for the block table the update leaves (the old blocks, then the files
// added, then its own entry), in the same update, with the flags it had (all three where it
// could not be read). The values come from read/archive_attributes.h: recorded ones for the
// blocks it covers, with what the edit learnt of them since (a sync's comparisons); the blocks
// it does not cover read back; the files added digested and their times taken.
#pragma once

#include <cstdint>

#include "archive/edit/archive_edit.h"
#include "archive/read/archive_attributes.h"
#include "quentar/status.h"

namespace quentar::archive {

// Records what was learnt of block `blockIndex` of the archive read, for the commit to write.
void learnValues(ArchiveEdit& edit, std::uint32_t blockIndex, const LearntValues& learnt);

// Whether the archive holds (attributes) that a commit would write anew even without another
// change: one that cannot be read, that does not cover the block table, or that disagrees with
// what was learnt.
bool attributesStale(const ArchiveEdit& edit);

// The sources of the blocks of the archive read (the edit's view): a block that a used slot of
// the table as edited names, or one (attributes) covers; nothing for the others and for the old
// (attributes) itself. Keys from the names the archive's listfile gives.
std::vector<AttributeSource> sourcesOfBlocks(const ArchiveEdit& edit);

// The source of the edit's file `index`: the block its bytes are made from, or the file itself.
AttributeSource sourceOfFile(const ArchiveEdit& edit, std::size_t index);

// Adds the (attributes) the commit leaves exact as the edit's last file, where the archive
// holds one the edit neither removed nor moved; once only. ReadFailed, naming the file, when a
// file to add cannot be read; Interrupted at a stop request.
Status keepAttributesExact(ArchiveEdit& edit);

}  // namespace quentar::archive
