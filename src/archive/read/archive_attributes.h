// An archive's (attributes) as recorded, and the values every entry of a block table takes:
// what (attributes) records for a block it covers (with what was learnt of it since), else the
// digests of its content read back, and for a file on disk its digests and time. The one place
// that makes the values a writing command records: the commit of an edit in place
// (edit/attributes_upkeep.h) and a rewrite (rewrite/compaction.h) both ask it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive/format/attributes.h"
#include "archive/read/archive_reader.h"
#include "archive/update/update.h"

namespace quentar::archive {

// Values of a block learnt since (attributes) was written: the digests a comparison took of its
// content, the time of the file it was found to hold.
struct LearntValues {
    std::uint32_t known = 0;  // ATTRIBUTES_* of the values below that were learnt
    AttributeValues values;
};

// Where the content of a file an edit or a rewrite adds lies when it is no file on disk nor bytes
// in memory: a block of an archive (the edit's own view for a moved block, another for a copy).
struct ContentOrigin {
    const Archive* archive = nullptr;  // null: the file itself (on disk or in memory)
    std::uint32_t blockIndex = 0;
    std::uint32_t key = 0;  // the block's key where it lies
};

struct RecordedAttributes {
    bool present = false;  // an entry of that name in the neutral locale
    std::int32_t slot = -1;
    std::uint32_t block = 0;
    std::uint32_t mode = 0;  // the mode its block is stored in
    bool readable = false;   // read and decoded into `read`
    std::string problem;     // else what is wrong with it
    // Its block cannot be read back: a command that would write it anew fails instead, as for a
    // listfile that cannot be read (one that reads back as no such file is written anew).
    bool cannotRead = false;
    Attributes read;
    std::map<std::uint32_t, LearntValues> learnt;  // by block index

    // The flags a new (attributes) keeps: those read, or all where it could not be read.
    std::uint32_t keptFlags() const {
        return readable ? read.flags & ATTRIBUTES_ALL : ATTRIBUTES_ALL;
    }
    // The values recorded for block `index` with `flag`; null where none are.
    const AttributeValues* recorded(std::uint32_t index, std::uint32_t flag) const;
};

// Reads the archive's (attributes), where it has one.
RecordedAttributes readRecordedAttributes(const Archive& archive);

// Where an entry of a new block table takes its values from.
struct AttributeSource {
    enum class Kind {
        Nothing,  // zeros: the entry of (attributes) itself, or a block that holds no file
        Block,    // a block of `archive` (`recorded` its (attributes), or null)
        File,     // `file`, on disk (digested, its time taken) or in memory (its time 0)
    } kind = Kind::Nothing;
    const Archive* archive = nullptr;
    const RecordedAttributes* recorded = nullptr;
    std::uint32_t blockIndex = 0;
    std::uint32_t key = 0;  // the block's key where it lies (an encrypted block's)
    bool keyKnown = true;   // false: encrypted under a name no listfile gives
    const FileSource* file = nullptr;
};

// The values of every source under `flags`: recorded ones where they are (learnt ones over
// them), else read: blocks decoded on `threads` threads (a block that does not read back, or
// whose key is not known, gets zeros), files read on as many. False, with `problem` naming the
// file, when a file cannot be read as its stamp was taken, or a stop was requested.
bool attributeValuesOf(const std::vector<AttributeSource>& sources, std::uint32_t flags,
                       std::uint32_t threads, std::vector<AttributeValues>& values,
                       std::string& problem);

}  // namespace quentar::archive
