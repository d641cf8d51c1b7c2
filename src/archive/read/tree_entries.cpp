#include "archive/read/tree_entries.h"

#include <algorithm>
#include <map>

#include "archive/format/attributes.h"
#include "archive/format/hash_table.h"
#include "archive/format/names.h"

namespace quentar::archive {

bool preferred(const NamedSlot& a, const NamedSlot& b, std::uint32_t locale) {
    const auto rank = [locale](const NamedSlot& entry) {
        return entry.locale == locale ? 0 : entry.locale == 0 ? 1 : 2;
    };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a.locale < b.locale;
}

std::vector<NamedSlot> treeEntries(const archive::Archive& archive,
                                   const std::vector<std::string>& names, std::uint32_t locale,
                                   const std::vector<bool>* selected, std::uint32_t& unnamed,
                                   std::uint32_t& skipped) {
    std::map<std::string, NamedSlot> chosen;
    unnamed = 0;
    skipped = 0;
    for (std::uint32_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        const archive::HashEntry& entry = archive.hashTable[slot];
        if (!archive::isUsedSlot(entry)) continue;
        if (names[slot].empty()) {
            ++unnamed;
            continue;
        }
        if (selected != nullptr && !(*selected)[slot]) continue;
        // A deletion marker is no file of the tree.
        if (entry.blockIndex < archive.blockTable.size() &&
            isDeletionMarker(archive.blockTable[entry.blockIndex].flags)) {
            continue;
        }
        const std::string stored = archive::storedName(names[slot].c_str());
        // The archive's own files are no files of a tree.
        if (stored == archive::storedName(archive::LISTFILE_NAME) ||
            stored == archive::storedName(archive::ATTRIBUTES_NAME)) {
            continue;
        }
        const NamedSlot candidate{slot, &names[slot], entry.locale, entry.blockIndex};
        const auto [at, added] = chosen.emplace(stored, candidate);
        if (!added) {
            ++skipped;
            if (preferred(candidate, at->second, locale)) at->second = candidate;
        }
    }
    std::vector<NamedSlot> order;
    for (const auto& [stored, entry] : chosen) order.push_back(entry);
    std::sort(order.begin(), order.end(),
              [](const NamedSlot& a, const NamedSlot& b) { return a.slot < b.slot; });
    return order;
}

}  // namespace quentar::archive
