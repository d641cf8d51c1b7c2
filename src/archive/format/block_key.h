// The keys of the cipher. A name's file key is the file-key hash of its key name: for a file the
// part of its stored name behind the last backslash, for a table the table's fixed name. A
// block's key, the key of its sector 0, is its name's file key, under BLOCK_KEY_ADJUSTED adjusted
// by the data's position and the file's size; sector k is encrypted with the block's key plus k,
// the sector offset table with it less one (offset_table.h). That position is absolute: counted
// from the start of the file, not from the archive's header, so the bytes ahead of the header
// count too. A block whose key is adjusted must be encrypted again wherever it moves. Readers
// take a block's key through read/archive_reader.h's entryKeyOf.
#pragma once

#include <cstdint>

namespace quentar::archive {

// The file key of `keyName`.
std::uint32_t fileKeyOf(const char* keyName);

// The key of a block of `flags` (that of its sector 0) whose data begin at the absolute
// `dataPosition`, for a file of the key name `keyName`.
std::uint32_t blockKeyOf(const char* keyName, std::uint32_t flags, std::uint32_t dataPosition,
                         std::uint32_t fileSize);

// The key the same block has once its data begin at `newPosition`, from its adjusted key at
// `oldPosition`; its name is not needed, since the adjustment can be undone.
std::uint32_t movedBlockKey(std::uint32_t adjustedBlockKey, std::uint32_t oldPosition,
                            std::uint32_t newPosition, std::uint32_t fileSize);

}  // namespace quentar::archive
