/*
 * Decides reachability in two steps: reachedSlots repeats the lookup for each used slot with a
 * known name, and reachedBlocks turns the slot flags into flags per block. Flags match slots by
 * index, so both steps need the same table.
 */
#include "archive/format/reachability.h"

#include "archive/format/hash_table.h"
#include "archive/format/names.h"

namespace quentar::archive {

std::vector<bool> reachedSlots(const std::vector<HashEntry>& table,
                               const std::vector<std::string>& slotNames) {
    std::vector<bool> reached(table.size(), false);
    const auto entries = static_cast<std::uint32_t>(table.size());
    for (std::uint32_t slot = 0; slot < entries; ++slot) {
        const HashEntry& entry = table[slot];
        if (!isUsedSlot(entry)) continue;
        if (slot >= slotNames.size() || slotNames[slot].empty()) {
            reached[slot] = true;
            continue;
        }
        std::string name = slotNames[slot];
        upperCaseInPlace(name.data());
        // If slots 5 and 9 hold the same name and locale and the lookup returns 5, slot 9 stays
        // unreached.
        reached[slot] = findHashEntry(name.c_str(), entry.locale, table.data(), entries) ==
                        static_cast<std::int32_t>(slot);
    }
    return reached;
}

std::vector<bool> reachedBlocks(const std::vector<HashEntry>& table,
                                const std::vector<bool>& reachedSlots, std::size_t blockCount) {
    std::vector<bool> reached(blockCount, false);
    for (std::size_t slot = 0; slot < table.size() && slot < reachedSlots.size(); ++slot) {
        // One reached slot is enough to mark a block; an index outside the blocks is skipped.
        if (reachedSlots[slot] && table[slot].blockIndex < blockCount) {
            reached[table[slot].blockIndex] = true;
        }
    }
    return reached;
}

}  // namespace quentar::archive
