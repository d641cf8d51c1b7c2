// What add takes from the paths it is given, shared by add and sync (which takes from its folder
// exactly the files add would take from it): the files collected (add_sources.h) and left out
// by the rules (file_rules.h), every one checked, their sizes and identities taken, each with its
// stored name and mode. In command_add.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/update/update.h"
#include "companion/add_sources.h"
#include "companion/file_rules.h"

namespace quentar::companion {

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
};

// The files, in the order add stores them. Its records point into each other: it is neither
// copied nor moved once made.
struct AddPlan {
    std::vector<Planned> planned;
    std::vector<archive::FileSource> files;  // one for each planned file
    std::vector<std::string> skippedEmpty;   // empty files met in a walk, by path: not taken
    std::vector<std::string> excluded;       // names an --exclude left out, in byte order
    AddPlan() = default;
    AddPlan(const AddPlan&) = delete;
    AddPlan& operator=(const AddPlan&) = delete;
};

// Collects and checks the files; false when anything is refused, each refusal a line on
// standard error. An empty file met in a walk is no refusal: it is left out and named in
// `skippedEmpty`.
bool planAddition(const AddSettings& settings, AddPlan& plan);

// "PATH: an empty file, skipped" for each of the plan's skipped files, on standard error, then
// their count when there are any.
void reportSkippedEmpty(const AddPlan& plan);

// "1 file excluded", "2 files excluded": how the closing lines of add and sync count the files
// an --exclude left out.
std::string excludedCount(const AddPlan& plan);

}  // namespace quentar::companion
