// The limits every part of the library keeps, and what programs may rely on.
#pragma once

#include <cstdint>

namespace quentar {

// A low byte of the header's sector shift from here on gives no usable 32-bit sector size
// (sectors are 512 << shift bytes).
inline constexpr std::uint32_t MAX_SECTOR_SHIFT = 22;
// The largest hash table the library makes: 2^24 entries of 16 bytes are 256 MiB, so that the
// table, its safety copy during an update and the block table it allows still leave most of
// the 4 GiB that positions reach to the data. (The format itself stops at 2^28, where one table
// alone would fill the 32 bits.)
inline constexpr std::uint32_t MAX_HASH_ENTRIES = 1u << 24;
// A listfile larger than this is not read, and none larger is written.
inline constexpr std::uint32_t MAX_LISTFILE_BYTES = 64u << 20;
// How long the calls wait, by default, for another program that holds a file they open.
inline constexpr std::uint32_t DEFAULT_WAIT_MILLISECONDS = 5000;
// Zero bytes ahead of a new archive's header: a multiple of 256 up to this.
inline constexpr std::uint32_t MAX_ARCHIVE_OFFSET = 1u << 31;

}  // namespace quentar
