// An edit of an archive carried out as a rewrite instead of one update in place: the archive
// written anew beside the old one (compaction.h) from the blocks that the table, as the edit
// changed it, still reaches, and the edit's files behind them, then put in the old one's place
// in one step. For an archive that does not exist yet the same writer makes the whole file from
// an empty archive. Either way the path names the old archive (or nothing) or the whole new one
// at every instant.
//
// In order: rewriteChanges, prepareCompaction over the edit's view and makeRewriteFile
// (everything that can be refused is refused while the edit still holds the archive, so that a
// command can still commit in place instead); then holdEditedArchive, and writeCompaction on the
// archive it holds, into the file made.
#pragma once

#include <cstdint>
#include <string>

#include "archive/read/archive_reader.h"
#include "archive/rewrite/compaction.h"
#include "archive/edit/archive_edit.h"

namespace quentar::archive {

// What the edit changes, as a compaction takes it: the hash table with the edit's releases, and
// the edit's files (each replacing the entry of its name in its locale, released here) as
// additions. False, with `problem`, for an edit that moves blocks, whose copies are made from the
// archive being updated in place.
bool rewriteChanges(const ArchiveEdit& edit, std::uint32_t threads, const UpdateEvents* events,
                    CompactionChanges& changes, std::string& problem);

// Whether the archive the edit holds can be put in its place once written anew: it has one name
// only (partsNames), and a file can be made beside it, which `file` then is (writeCompaction
// writes into it; dropped unused, it must be discarded). Without `file` nothing is made: the
// folder is only looked at, for a run that tells what it would do. False, with `problem` saying
// why in words that follow "it cannot be written anew: ".
bool makeRewriteFile(const ArchiveEdit& edit, platform::ReplacementFile* file,
                     std::string& problem);

// Ends the edit's own hold on the archive (it can no longer be committed) and holds the archive
// exclusively (holdArchive), which must still be the one the edit read: the same length, header
// and tables. False, with `error` saying why, when it cannot be held or changed meanwhile;
// nothing has been written then.
bool holdEditedArchive(ArchiveEdit& edit, Archive& held, std::string& error);

// An archive without files, in memory: `entries` empty hash slots, sectors of 512 << `sectorShift`
// bytes. The source of a new archive written with additions (writeCompaction, Placement::New).
Archive emptyArchiveInMemory(std::uint32_t entries, std::uint16_t sectorShift);

}  // namespace quentar::archive
