// Facts of the archive format a program may rely on: the flags of a block entry, and the name of
// the archive's own listfile.
#pragma once

#include <cstdint>

namespace quentar {

inline constexpr std::uint32_t BLOCK_EXISTS = 0x80000000;        // the block holds a file
inline constexpr std::uint32_t BLOCK_ENCRYPTED = 0x00010000;     // its sectors are encrypted
inline constexpr std::uint32_t BLOCK_KEY_ADJUSTED = 0x00020000;  // the key follows the position
inline constexpr std::uint32_t BLOCK_IMPLODED = 0x00000100;      // sectors imploded
inline constexpr std::uint32_t BLOCK_COMPRESSED = 0x00000200;    // sectors behind a type byte

// By convention an entry of this name holds the archive's names as text, one a line.
inline constexpr const char* LISTFILE_NAME = "(listfile)";

}  // namespace quentar
