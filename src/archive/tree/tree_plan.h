// What add takes from the paths it is given, shared by add and sync (which takes from its folder
// exactly the files add would take from it): the files collected (tree_walk.h) and left out
// by the rules (file_rules.h), every one checked, their sizes and identities taken, each with its
// stored name and mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/tree/file_rules.h"
#include "archive/tree/tree_walk.h"
#include "archive/update/update.h"

namespace quentar::archive {

// A file to add with the texts its record points at.
struct Planned {
    AddSource source;
    std::string storedName;  // upper-cased, as the archive hashes it
};

struct AddSettings {
    std::string root;
    std::vector<std::string> paths;
    const FileRules* rules = nullptr;
    std::uint32_t locale = 0;
    // The archive's listfile is kept: a name it cannot carry (a `;`, a line break) or its own
    // name is refused.
    bool listfileKept = true;
    const char* archivePath = nullptr;  // no file to add may be the archive itself
    unsigned codePage = 0;              // of the names
};

// The files, in the order add stores them. Its records point into each other: it is neither
// copied nor moved once made.
struct AddPlan {
    std::vector<Planned> planned;
    std::vector<FileSource> files;  // one for each planned file
    // Kept for callers of TreePlan::skippedEmpty: empty files are stored, none is skipped.
    std::vector<std::string> skippedEmpty;
    std::vector<std::string> passedOver;  // where a walk met the archive itself: not taken
    // What --exclude left out, in byte order: a file by its stored name, a folder (or a link to
    // one) left out whole, unwalked, by its stored name and a closing backslash.
    std::vector<std::string> excluded;
    AddPlan() = default;
    AddPlan(const AddPlan&) = delete;
    AddPlan& operator=(const AddPlan&) = delete;
};

// The size and identity of the file at `path` at its first look, into `file`; false, with
// `refusal`, when it cannot be stored: it cannot be opened, is 4 GiB or more, or is the archive
// (`archiveStamp`, when given). An empty file is stored as an entry without data. `seen`: what a
// walk's listing saw of it (readableFileStamp's).
bool takeFileSize(const std::string& path, const platform::FileStamp* archiveStamp,
                  FileSource& file, std::string& refusal, const platform::SeenFile* seen = nullptr);

// Collects and checks the files; false when anything is refused, each refusal a line of
// `refusals`. The archive itself met in a walk (by its identity, under any name) is no
// refusal: it is named in `passedOver`. Given by name it is refused.
bool planAddition(const AddSettings& settings, AddPlan& plan, std::vector<std::string>& refusals);

}  // namespace quentar::archive
