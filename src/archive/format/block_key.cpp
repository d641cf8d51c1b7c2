/*
 * Hashes key names into cipher keys and, where a block's flags ask for it, mixes in the data's
 * position and the file's size in a way that can be undone when the block moves.
 */
#include "archive/format/block_key.h"

#include "archive/format/archive_format.h"
#include "cipher/hash_string.h"

namespace quentar::archive {
namespace {

std::uint32_t adjustedKey(std::uint32_t fileKey, std::uint32_t position, std::uint32_t fileSize) {
    return (fileKey + position) ^ fileSize;
}

}  // namespace

std::uint32_t fileKeyOf(const char* keyName) {
    return cipher::hashString(keyName, cipher::HASH_TYPE_FILE_KEY);
}

std::uint32_t blockKeyOf(const char* keyName, std::uint32_t flags, std::uint32_t dataPosition,
                         std::uint32_t fileSize) {
    const std::uint32_t key = fileKeyOf(keyName);
    if ((flags & BLOCK_KEY_ADJUSTED) == 0) return key;
    return adjustedKey(key, dataPosition, fileSize);
}

std::uint32_t movedBlockKey(std::uint32_t adjustedBlockKey, std::uint32_t oldPosition,
                            std::uint32_t newPosition, std::uint32_t fileSize) {
    // The steps of adjustedKey undone in reverse, modulo 2^32: with size 5, 0x1025 at 0x20 gives
    // back 0x1000, which at 0x40 becomes 0x1045.
    const std::uint32_t fileKey = (adjustedBlockKey ^ fileSize) - oldPosition;
    return adjustedKey(fileKey, newPosition, fileSize);
}

}  // namespace quentar::archive
