/*
 * Derives a block's key from its name, and rebases an adjusted key when the data move.
 */
#include "archive/format/block_key.h"

#include "archive/format/archive_format.h"
#include "cipher/block_cipher.h"

namespace quentar::archive {

std::uint32_t blockKeyOf(const char* keyName, std::uint32_t flags, std::uint32_t dataPosition,
                         std::uint32_t fileSize) {
    const std::uint32_t key = cipher::fileKeyOf(keyName);
    if ((flags & BLOCK_KEY_ADJUSTED) == 0) return key;
    return cipher::adjustedFileKey(key, dataPosition, fileSize);
}

// Meant for adjusted keys only; a key without BLOCK_KEY_ADJUSTED does not depend on position.
std::uint32_t movedBlockKey(std::uint32_t adjustedKey, std::uint32_t oldPosition,
                            std::uint32_t newPosition, std::uint32_t fileSize) {
    // Wraps in 32 bits: key 0x1C, size 0x0C, position 8 give 0x10 - 8 = 8.
    const std::uint32_t nameKey = (adjustedKey ^ fileSize) - oldPosition;
    return cipher::adjustedFileKey(nameKey, newPosition, fileSize);
}

}  // namespace quentar::archive
