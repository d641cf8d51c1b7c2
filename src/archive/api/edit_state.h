// What a public Edit holds: the edit part's edit of the archive in place, the texts and bytes of
// what it adds (kept where they are until the commit), the listfile it keeps exact, and the names
// it was given, for what it reports.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "archive/api/archive_state.h"
#include "archive/edit/archive_edit.h"
#include "archive/edit/listfile_upkeep.h"
#include "archive/edit/update_status.h"
#include "quentar/edit.h"

namespace quentar {

// An entry of another archive copied as it is stored: its block's bytes read from that archive
// while the update writes, encrypted again only where its key follows its position.
struct CopiedBlock {
    archive::StoredBytesMaker maker;
    const archive::Archive* source = nullptr;
    std::uint32_t blockIndex = 0;
    std::uint32_t oldKey = 0;  // of its sector 0 where it lies in the source
    bool rekey = false;
    std::string keyName;
};

struct EditState {
    std::string path;
    EditOptions options;
    archive::ArchiveEdit edit;
    archive::UpdateReporter reporter;
    // The texts and bytes the edit's files point at: a deque keeps each where it was put.
    std::deque<std::string> texts;
    std::deque<std::vector<unsigned char>> bytes;
    std::deque<CopiedBlock> copied;
    std::size_t callerFiles = 0;            // files added by the caller (not moved blocks)
    std::vector<std::string> spelled;       // the names added or renamed, as the listfile spells them
    struct Removal {
        std::int32_t slot;
        std::string stored;
        std::uint32_t locale;
        std::string given;
    };
    std::vector<Removal> removals;
    std::int32_t listfileTouched = -1;  // the listfile's slot, where the edit removes or moves it
    bool changed = false;               // the tables change (or files are added)
    bool spent = false;
    // The listfile, read once on first need.
    bool listfileRead = false;
    Status listfileStatus;
    archive::ListfileUpkeep listfile;
    // The archive as the edit read it, for the caller, made when asked.
    mutable std::unique_ptr<Archive> view;
};

namespace archive {

// A text kept by the edit until it ends.
const char* keptText(EditState& state, std::string text);

// Reads the archive's listfile and the edit's listfiles once; the outcome of that read.
const Status& readEditListfile(EditState& state);

// The listfile kept exact for the changes so far, stored where it changes (or always, where
// asked); nothing when the edit does not keep it.
Status keepListfileExact(EditState& state);

}  // namespace archive
}  // namespace quentar
