// Facts of the archive format a program may rely on: the flags of a block entry, the name of
// the archive's own listfile, and its (attributes) file's name and flags.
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

// By convention an entry of this name holds, for each block-table entry, what its flags name:
// the content's CRC-32 (zlib's), its file's modification time (a Windows FILETIME), its MD5.
inline constexpr const char* ATTRIBUTES_NAME = "(attributes)";
inline constexpr std::uint32_t ATTRIBUTES_CRC32 = 0x1;
inline constexpr std::uint32_t ATTRIBUTES_TIME = 0x2;
inline constexpr std::uint32_t ATTRIBUTES_MD5 = 0x4;
inline constexpr std::uint32_t ATTRIBUTES_ALL = 0x7;  // the flags this library reads and keeps

}  // namespace quentar
