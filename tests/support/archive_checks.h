// What the tests of compaction, remove and rename do to archives and check in them, apart from
// any program: additions through the update engine, a model of the files an archive must hold
// afterwards, and names chosen for their probe chains.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/read/archive_reader.h"
#include "archive/rewrite/compaction.h"

namespace quentar::testing {

using archive::Bytes;

struct EngineFile {
    std::string name;  // as given; stored upper-cased
    Bytes content;
    std::uint32_t mode = 0;
    std::uint32_t locale = 0;
};

// One engine update that adds all of `files` to the archive at `path`; false when it fails.
bool engineAdd(const std::string& path, const std::vector<EngineFile>& files,
               std::uint32_t threads = 1);

// The files an archive holds, by stored name and locale.
using HeldFiles = std::map<std::pair<std::string, std::uint32_t>, Bytes>;

// Every held file reads back byte for byte by name and locale, and `gone` names read nothing
// in the locales given; an empty text when all holds, else the first difference.
std::string checkHeld(const archive::Archive& archive, const HeldFiles& held,
                      const std::vector<std::pair<std::string, std::uint32_t>>& gone = {});

// The used hash slots of an archive.
std::uint32_t usedSlots(const archive::Archive& archive);

// What compacting `archive` would reclaim, its slots named by its own listfile and `names`; a
// failure to plan the compaction fails the test.
archive::ReclaimableSpace reclaimable(const archive::Archive& archive,
                                      const std::vector<std::string>& names = {});

std::string upper(const std::string& name);

// Names whose home slots in a table of `entries` are all the same, `count` of them.
std::vector<std::string> namesOfOneChain(std::uint32_t count, std::uint32_t entries,
                                         const std::string& stem);

}  // namespace quentar::testing
