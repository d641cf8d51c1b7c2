// Operations on the decrypted hash and block tables in memory. The hash table is open
// addressing with linear probing; deleted slots keep a probe chain whole.
#pragma once

#include <cstdint>

namespace quentar::archive {

// `name` is the stored name, upper-cased by the caller; it is hashed as it is. The tool itself
// only ever uses the neutral locale, 0.

// The slot of the name's entry in `locale`, or -1.
std::int32_t findHashEntry(const char* name, std::uint32_t locale, const unsigned char* hashTable,
                           std::uint32_t hashBytes);

// Frees the slot without cutting its probe chain; its block entry and data stay.
void releaseHashEntry(unsigned char* hashTable, std::int32_t slot);

// The first empty or deleted slot of the name's probe chain, or -1 (the name still has an
// entry in `locale`, or the probe came back home). Writes the name's hashA and hashB on every
// return.
std::int32_t findFreeHashSlot(const char* name, std::uint32_t locale,
                              const unsigned char* hashTable, std::uint32_t hashBytes,
                              std::uint32_t* hashA, std::uint32_t* hashB);

// Writes the new hash entry (in `locale`) and block entry; returns filePos + compressedSize
// (wrapping).
std::uint32_t fillTableEntries(unsigned char* hashTable, unsigned char* blockTable,
                               std::int32_t slot, std::uint32_t hashA, std::uint32_t hashB,
                               std::uint32_t locale, std::uint32_t blockIndex,
                               std::uint32_t compressedSize, std::uint32_t fileSize,
                               std::uint32_t flags, std::uint32_t filePos);

}  // namespace quentar::archive
