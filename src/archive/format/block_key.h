// The key of a block's data. Sector k of a block is encrypted with its key plus k, the sector
// offset table with the key less one. The key is the file-key hash of the name's last part
// (behind its last backslash); under BLOCK_KEY_ADJUSTED it is adjusted by the data's position and
// the file's size. That position is absolute: counted from the start of the file, not from the
// archive's header, so the bytes ahead of the header count too. A block whose key is adjusted
// must be encrypted again wherever it moves, and a file key is all a reader needs besides the
// block entry and where the archive starts.
#pragma once

#include <cstdint>

namespace quentar::archive {

// The key of sector 0 of a block of `flags` whose data begin at the absolute `dataPosition`.
std::uint32_t blockKeyOf(const char* keyName, std::uint32_t flags, std::uint32_t dataPosition,
                         std::uint32_t fileSize);

// The key the same block has once its data begin at `newPosition`, from its adjusted key at
// `oldPosition`; its name is not needed, since the adjustment can be undone.
std::uint32_t movedBlockKey(std::uint32_t adjustedKey, std::uint32_t oldPosition,
                            std::uint32_t newPosition, std::uint32_t fileSize);

}  // namespace quentar::archive
