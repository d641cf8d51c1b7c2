// A compressed block's sector offset table as it is stored: offsetTableBytes (archive_format.h)
// of little-endian words, where each sector begins within the block and where the last ends,
// encrypted (when the block is) as a cipher stream of its own under the key of the block's
// sector 0 less one.
#pragma once

#include <cstdint>
#include <vector>

namespace quentar::archive {

// What the table's key adds to the key of sector 0 (sector k's adds k): one less.
inline constexpr std::uint32_t OFFSET_TABLE_KEY_ADDEND = 0xFFFFFFFF;

// The words of a stored table of `bytes` bytes into `table`, `stored` decrypted in place first
// when `encrypted`, `key` being the block's (sector 0's). The words are not checked.
void decodeOffsetTableWords(unsigned char* stored, std::uint32_t bytes, bool encrypted,
                            std::uint32_t key, std::vector<std::uint32_t>& table);

// `table` as stored, `table.size()` x 4 bytes into `out`, encrypted when `encrypted`.
void encodeOffsetTableWords(const std::vector<std::uint32_t>& table, bool encrypted,
                            std::uint32_t key, unsigned char* out);

}  // namespace quentar::archive
