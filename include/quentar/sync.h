// Syncing an archive with a tree: the archive made to hold, in the selection's locale, exactly
// the files planTree takes from the folder (each reading back byte for byte) and its listfile
// exact in the tree's own spelling. A file whose entry has its size and the block flags its mode
// gives, and whose content reads back as the file's bytes, is kept (the block is decoded, never
// compressed again: an entry another program stored in the same mode with other bytes is kept
// too; an entry of another tool's kind counts as in the mode where it is compressed, in any kind,
// exactly where the mode compresses and encrypted as the mode encrypts, and one of a kind that
// cannot be read here as changed); a changed one is replaced, a new one added, an entry whose
// file is gone removed; entries
// no listfile names cannot be matched to a file and are kept. Where the archive's (attributes)
// records times, a file whose size, mode and modification time are its entry's is kept without
// reading anything (the quick check); `checksum` compares each file's content instead, by the
// MD5 (attributes) records where it does. An archive that does not exist is made. An unchanged
// tree writes nothing at all; (attributes) that does not cover the block table or disagrees with
// what was read is written anew, as every writing command keeps it exact.
//
// Everything is one step for a reader: one update in place, or, when that would leave much dead
// space or the tables would be (nearly) full, the archive written anew beside the old one and
// put in its place, as a compaction does. At every instant the archive is the old one or the
// whole new one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quentar/status.h"
#include "quentar/tree.h"

namespace quentar {

struct SyncOptions {
    Selection selection;
    std::uint32_t entries = 0;  // hash entries of a table made anew; 0: twice what is kept
    std::uint32_t threads = 0;  // 0: every processor this process may use
    bool dryRun = false;        // plan and report, change nothing
    std::vector<std::string> listfiles;  // more names, as OpenOptions::listfiles
    // Of an archive that sync makes: the (attributes) it gets (ATTRIBUTES_CRC32, _TIME, _MD5 of
    // quentar/format.h); 0 for none. An archive that has one keeps its own flags.
    std::uint32_t attributes = 0;
    // Every file's content compared, by its MD5 where (attributes) records one (the file read,
    // the block not), else read back; no quick check by size and time.
    bool checksum = false;
    // Told a line of what is done or decided besides, as it is: a temporary file a rewrite that
    // crashed left beside the archive, removed; an update in place where a rewrite was wanted
    // but cannot be made, and why.
    std::function<void(const std::string& line)> told;
};

struct SyncChange {
    // Rename: the entry and its block stay, the listfile takes the tree's spelling.
    enum class Kind { Add, Replace, Remove, Rename } kind = Kind::Add;
    std::string name;  // as the tree (or, for a removal, the listfile) spells it
    std::string from;  // of a rename: the listfile's spelling until now
};

// How a file of the tree was judged against its entry.
struct SyncJudgement {
    enum class How {
        New,           // no entry of its name
        OtherSize,     // changed: the entry's size is another
        OtherMode,     // changed: the entry is not stored as the file's mode stores it
        SameTime,      // kept: size, mode and the time (attributes) records are the file's
        SameContent,   // kept: the block reads back as the file's bytes
        OtherContent,  // changed: it does not (or the block does not read back)
        SameMd5,       // kept (checksum): the file's MD5 is the one (attributes) records
        OtherMd5,      // changed (checksum): it is another
    } how = How::New;
    std::string name;  // as the tree spells it
};

struct SyncReport {
    // Removals first, in table order; then the tree's order.
    std::vector<SyncChange> changes;
    std::vector<std::string> kept;    // the files left as they are, as the tree spells them
    std::vector<SyncJudgement> judged;  // every file of the tree, in its order
    // (attributes) is written anew though it was the only change: it did not cover the block
    // table, could not be read, or disagreed with the files found the same (their times).
    bool attributesMadeExact = false;
    std::uint32_t added = 0;
    std::uint32_t replaced = 0;
    std::uint32_t removed = 0;
    std::uint32_t unnamed = 0;  // entries without a known name, kept
    enum class Way { Nothing, InPlace, Rewrite, Make } way = Way::Nothing;
    std::string why;            // of a rewrite
    std::uint32_t entries = 0;  // of a table made anew (Rewrite, Make)
};

// The plan of the tree a sync takes: planTree of every file below `tree`, relative to it, in
// the selection's modes; NotFound when `tree` is no folder.
Result<TreePlan> planSyncTree(const std::string& archivePath, const std::string& tree,
                              const Selection& selection);

// Syncs the archive at `archivePath` with the files of `plan` (planSyncTree's).
Result<SyncReport> sync(const std::string& archivePath, const TreePlan& plan,
                        const SyncOptions& options = {});

// The same, the tree planned here.
Result<SyncReport> sync(const std::string& archivePath, const std::string& tree,
                        const SyncOptions& options = {});

}  // namespace quentar
