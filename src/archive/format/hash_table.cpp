/*
 * Finds, frees and fills slots of a hash table in memory that the caller owns. A name is hashed
 * three ways: one hash picks the slot where the probe starts, the other two are compared with
 * those kept in the entries. Lookups and the search for a free slot walk the same chain but stop
 * differently: a lookup passes over deleted slots and ends at an empty one, while the search takes
 * whichever of the two comes first. A replacement therefore looks up and releases the old entry
 * before it searches.
 */
#include "archive/format/hash_table.h"

#include "cipher/hash_string.h"

namespace quentar::archive {
namespace {

struct MaskedHashes {
    std::uint32_t home;
    std::uint32_t a;
    std::uint32_t b;
};

MaskedHashes hashName(const char* name, std::uint32_t mask) {
    const NameHashes hashes = hashesOfName(name);
    return MaskedHashes{hashes.index & mask, hashes.a, hashes.b};
}

bool isNamed(const HashEntry& entry, const MaskedHashes& hashes, std::uint32_t locale) {
    return entry.hashA == hashes.a && entry.hashB == hashes.b && entry.locale == locale;
}

std::int32_t findHashed(const MaskedHashes& hashes, std::uint32_t mask, std::uint32_t locale,
                        const HashEntry* table) {
    std::uint32_t i = hashes.home;
    do {
        const HashEntry& entry = table[i];
        if (entry.blockIndex == HASH_ENTRY_EMPTY) return -1;
        // The used test is needed besides the names: a deleted slot still has hash and locale
        // fields, which could happen to match.
        if (isUsedSlot(entry) && isNamed(entry, hashes, locale)) {
            return static_cast<std::int32_t>(i);
        }
        i = (i + 1) & mask;
    } while (i != hashes.home);
    return -1;
}

}  // namespace

NameHashes hashesOfName(const char* name) {
    return NameHashes{cipher::hashString(name, cipher::HASH_TYPE_INDEX),
                      cipher::hashString(name, cipher::HASH_TYPE_NAME_A),
                      cipher::hashString(name, cipher::HASH_TYPE_NAME_B)};
}

std::uint64_t checkHashesOfName(const char* name) {
    return std::uint64_t{cipher::hashString(name, cipher::HASH_TYPE_NAME_A)} << 32 |
           cipher::hashString(name, cipher::HASH_TYPE_NAME_B);
}

// With 16 entries the mask is 15, so an index hash of 0x1234 gives slot 4. Unlike the lookups this
// has no answer for 0 entries, where the mask would keep the whole hash.
std::uint32_t homeSlotOf(const char* name, std::uint32_t entries) {
    return cipher::hashString(name, cipher::HASH_TYPE_INDEX) & (entries - 1);
}

std::int32_t findHashEntry(const char* name, std::uint32_t locale, const HashEntry* table,
                           std::uint32_t entries) {
    if (entries == 0) return -1;
    // The mask is the entry count less one; a count that is no power of two cycles through
    // part of the slots only, and every probe still ends when it comes back home.
    const std::uint32_t mask = entries - 1;
    return findHashed(hashName(name, mask), mask, locale, table);
}

std::int32_t findHashEntry(const NameHashes& hashes, std::uint32_t locale, const HashEntry* table,
                           std::uint32_t entries) {
    if (entries == 0) return -1;
    const std::uint32_t mask = entries - 1;
    return findHashed(MaskedHashes{hashes.index & mask, hashes.a, hashes.b}, mask, locale, table);
}

void releaseHashEntry(HashEntry* table, std::int32_t slot) {
    // Marked deleted, not empty: an empty slot would end the probe here and hide the names placed
    // further along the chain.
    table[slot] = HashEntry{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, HASH_ENTRY_DELETED};
}

std::int32_t findFreeHashSlot(const char* name, std::uint32_t locale, const HashEntry* table,
                              std::uint32_t entries, std::uint32_t* hashA, std::uint32_t* hashB) {
    const std::uint32_t mask = entries - 1;
    const MaskedHashes hashes = hashName(name, mask);
    *hashA = hashes.a;
    *hashB = hashes.b;
    // Tested only after the hashes are written, since the caller gets them even when there is no
    // slot.
    if (entries == 0) return -1;
    std::uint32_t i = hashes.home;
    do {
        const HashEntry& entry = table[i];
        // Tested before the name, so the walk ends here even if the name's own entry lies further
        // on.
        if (!isUsedSlot(entry)) return static_cast<std::int32_t>(i);
        if (isNamed(entry, hashes, locale)) return -1;
        i = (i + 1) & mask;
    } while (i != hashes.home);
    return -1;
}

std::int32_t placeAddition(const char* name, std::uint32_t locale, std::uint32_t blockIndex,
                           HashEntry* table, std::uint32_t entries, std::uint32_t* hashA,
                           std::uint32_t* hashB) {
    const std::int32_t existing = findHashEntry(name, locale, table, entries);
    // Released before the search, as the old entry would otherwise end it with -1 or stay behind
    // as a second one. With home slot 4 taken by another name, 5 deleted and the name in 6, slot 6
    // is released and the new entry goes into 5. A name that was found always gets a slot, since
    // the released one lies on its chain.
    if (existing >= 0) releaseHashEntry(table, existing);
    const std::int32_t slot = findFreeHashSlot(name, locale, table, entries, hashA, hashB);
    if (slot >= 0) table[slot] = HashEntry{*hashA, *hashB, locale, blockIndex};
    return slot;
}

// Writes both entries unconditionally, so `slot` must be a real slot, not the -1 of a failed
// search, and `blockIndex` must lie within the block table. The hash entry refers to its block by
// that index alone. The returned end is 32-bit: 0xFFFFFFF0 + 0x20 comes back as 0x10.
std::uint32_t fillTableEntries(HashEntry* hashTable, BlockEntry* blockTable, std::int32_t slot,
                               std::uint32_t hashA, std::uint32_t hashB, std::uint32_t locale,
                               std::uint32_t blockIndex, std::uint32_t compressedSize,
                               std::uint32_t fileSize, std::uint32_t flags, std::uint32_t filePos) {
    hashTable[slot] = HashEntry{hashA, hashB, locale, blockIndex};
    blockTable[blockIndex] = BlockEntry{filePos, compressedSize, fileSize, flags};
    return filePos + compressedSize;
}

}  // namespace quentar::archive
