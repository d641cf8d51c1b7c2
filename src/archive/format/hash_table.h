// Operations on a decoded hash table. It is open addressing with linear probing: a name's home
// slot is its index hash masked with the entry count less one, and a probe walks on from there,
// wrapping, up to an empty slot; deleted slots keep a probe chain whole. The one probe of the
// library: the update, the readers' lookups and compaction all go through it.
#pragma once

#include <cstdint>

#include "archive/format/archive_format.h"

namespace quentar::archive {

// A slot that names a file: neither empty nor deleted.
inline bool isUsedSlot(const HashEntry& entry) {
    return entry.blockIndex != HASH_ENTRY_EMPTY && entry.blockIndex != HASH_ENTRY_DELETED;
}

// `name` is the stored name, upper-cased by the caller; it is hashed as it is. An entry is the
// name's when both its hashes and its locale match (the tool itself adds in locale 0 only).

// The name's home slot in a table of `entries`.
std::uint32_t homeSlotOf(const char* name, std::uint32_t entries);

// The slot of the name's entry in `locale`, or -1.
std::int32_t findHashEntry(const char* name, std::uint32_t locale, const HashEntry* table,
                           std::uint32_t entries);

// A name's three hashes (the index hash before its mask), for a caller that needs them besides
// a lookup: taken once.
struct NameHashes {
    std::uint32_t index;
    std::uint32_t a;
    std::uint32_t b;
};
NameHashes hashesOfName(const char* name);

// The two hashes an entry keeps of its name (hashA above hashB), as one number: what tells one
// name's entries from another's, of a name (without the index hash, which only places it), of
// hashes taken already, and of an entry.
std::uint64_t checkHashesOfName(const char* name);
inline std::uint64_t checkHashesOf(const NameHashes& hashes) {
    return std::uint64_t{hashes.a} << 32 | hashes.b;
}
inline std::uint64_t checkHashesOf(const HashEntry& entry) {
    return std::uint64_t{entry.hashA} << 32 | entry.hashB;
}

// The same lookup of a name by its hashes.
std::int32_t findHashEntry(const NameHashes& hashes, std::uint32_t locale, const HashEntry* table,
                           std::uint32_t entries);

// Frees the slot without cutting its probe chain; its block entry and data stay.
void releaseHashEntry(HashEntry* table, std::int32_t slot);

// The first empty or deleted slot of the name's probe chain, or -1 (the name still has an
// entry in `locale`, or the probe came back home). Writes the name's hashA and hashB on every
// return.
std::int32_t findFreeHashSlot(const char* name, std::uint32_t locale, const HashEntry* table,
                              std::uint32_t entries, std::uint32_t* hashA, std::uint32_t* hashB);

// One replacing addition of `name` in `locale` pointing at `blockIndex`: the name's entry there
// released, the first free slot of its chain taken. Returns that slot, or -1 (nothing changed
// but the release) when the chain has no free slot; writes the name's hashA and hashB.
std::int32_t placeAddition(const char* name, std::uint32_t locale, std::uint32_t blockIndex,
                           HashEntry* table, std::uint32_t entries, std::uint32_t* hashA,
                           std::uint32_t* hashB);

// Writes the new hash entry (in `locale`) and block entry; returns filePos + compressedSize
// (wrapping).
std::uint32_t fillTableEntries(HashEntry* hashTable, BlockEntry* blockTable, std::int32_t slot,
                               std::uint32_t hashA, std::uint32_t hashB, std::uint32_t locale,
                               std::uint32_t blockIndex, std::uint32_t compressedSize,
                               std::uint32_t fileSize, std::uint32_t flags, std::uint32_t filePos);

}  // namespace quentar::archive
