// The named entries of an archive that stand for a tree of files: one entry a name, the one
// `extract NAME --locale L` would take, the archive's own listfile left out (its bookkeeping,
// not a file of the tree) and so is every deletion marker (no file at all). extract --all writes
// them below a folder; verify --against compares them with one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/read/archive_reader.h"

namespace quentar::archive {

struct NamedSlot {
    std::uint32_t slot;
    const std::string* name;  // in the names given
    std::uint32_t locale;
    std::uint32_t block;
};

// Of the entries of one name, the one `extract NAME --locale L` would take: in `locale`; else
// the neutral one; else, for a name that has neither, the one of the lowest locale, so that
// every name gives one file.
bool preferred(const NamedSlot& a, const NamedSlot& b, std::uint32_t locale);

// The entries of the tree, one a name, in slot order, from the names of the slots (`names`, by
// slot, empty where no listfile names one): `unnamed` counts the used slots without a name,
// `skipped` the other entries of names that have several. Only the slots `selected` selects
// count, when it is not null.
std::vector<NamedSlot> treeEntries(const archive::Archive& archive,
                                   const std::vector<std::string>& names, std::uint32_t locale,
                                   const std::vector<bool>* selected, std::uint32_t& unnamed,
                                   std::uint32_t& skipped);

}  // namespace quentar::archive
