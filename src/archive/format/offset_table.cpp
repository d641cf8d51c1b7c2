/*
 * Converts a sector offset table between stored bytes and words in memory, each direction
 * reversing the other's steps.
 */
#include "archive/format/offset_table.h"

#include "archive/format/archive_format.h"
#include "cipher/block_cipher.h"

namespace quentar::archive {

void decodeOffsetTableWords(unsigned char* stored, std::uint32_t bytes, bool encrypted,
                            std::uint32_t key, std::vector<std::uint32_t>& table) {
    // The unsigned sum wraps: key 5 gives 4, key 0 gives 0xFFFFFFFF. Decryption comes first
    // because the loads below read the same bytes.
    if (encrypted) cipher::decryptWithKey(key + OFFSET_TABLE_KEY_ADDEND, stored, bytes);
    table.resize(bytes / 4);
    for (std::size_t k = 0; k < table.size(); ++k) table[k] = loadU32(stored + 4 * k);
}

void encodeOffsetTableWords(const std::vector<std::uint32_t>& table, bool encrypted,
                            std::uint32_t key, unsigned char* out) {
    for (std::size_t k = 0; k < table.size(); ++k) storeU32(out + 4 * k, table[k]);
    // Encrypting in `out`, after the stores, leaves the caller's `table` plain.
    if (encrypted) {
        cipher::encryptWithKey(key + OFFSET_TABLE_KEY_ADDEND, out,
                               static_cast<std::uint32_t>(table.size() * 4));
    }
}

}  // namespace quentar::archive
