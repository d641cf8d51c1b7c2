// Facts of the archive format a program may rely on: the flags of a block entry, the type bytes
// of compressed sectors, the name of the archive's own listfile, and its (attributes) file's
// name and flags.
#pragma once

#include <cstdint>

namespace quentar {

inline constexpr std::uint32_t BLOCK_EXISTS = 0x80000000;        // the block holds a file
inline constexpr std::uint32_t BLOCK_ENCRYPTED = 0x00010000;     // its sectors are encrypted
inline constexpr std::uint32_t BLOCK_KEY_ADJUSTED = 0x00020000;  // the key follows the position
inline constexpr std::uint32_t BLOCK_IMPLODED = 0x00000100;      // sectors imploded
inline constexpr std::uint32_t BLOCK_COMPRESSED = 0x00000200;    // sectors behind a type byte
// Written by other tools of the format; read, never written, by this library.
inline constexpr std::uint32_t BLOCK_SINGLE_UNIT = 0x01000000;       // one piece, no offset table
inline constexpr std::uint32_t BLOCK_DELETION_MARKER = 0x02000000;   // an entry that is no file
inline constexpr std::uint32_t BLOCK_SECTOR_CHECKSUMS = 0x04000000;  // a checksum table behind

// The type byte that leads a shorter sector under BLOCK_COMPRESSED: the kinds read here. Any
// other (0x01, 0x40, 0x80, their combinations: sound-specific kinds) cannot be read here.
inline constexpr std::uint8_t SECTOR_TYPE_ZLIB = 0x02;     // zlib's deflate stream
inline constexpr std::uint8_t SECTOR_TYPE_IMPLODE = 0x08;  // an implode stream, as written here
inline constexpr std::uint8_t SECTOR_TYPE_BZIP2 = 0x10;    // a bzip2 stream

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
