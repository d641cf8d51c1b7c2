// The mode word: how a file is stored. Only its lowest byte counts; bits 0x04 and 0x08 mean
// nothing, and 0x40 and 0x80 implode as 0x10 does.
#pragma once

#include <cstdint>

namespace quentar {

inline constexpr std::uint32_t MODE_ENCRYPT = 0x01;           // every sector encrypted
inline constexpr std::uint32_t MODE_ENCRYPT_ADJUSTED = 0x02;  // the key follows the position;
                                                              // wins over MODE_ENCRYPT
inline constexpr std::uint32_t MODE_IMPLODE = 0x10;           // each sector imploded
inline constexpr std::uint32_t MODE_COMPRESS = 0x20;  // imploded behind a type byte; wins over
                                                      // MODE_IMPLODE
inline constexpr std::uint32_t MODE_COMPRESSION_BITS = 0xF0;

// A hexadecimal word as the tool reads its mode on every platform: as the Windows C run-time's
// 32-bit strtoul with base 16 (leading blanks, a sign and 0x allowed, digits beyond 32 bits
// saturating at 0xFFFFFFFF, which a leading minus then negates), so that the same text gives
// the same word everywhere.
std::uint32_t readHexWord(const char* text);

// The same reading for a value a person types as an option (a mode, a locale), which a typo
// must not turn into another word: false for a text without a hexadecimal digit or with
// anything behind its digits (`zz`, `23x`).
bool readTypedHexWord(const char* text, std::uint32_t& value);

}  // namespace quentar
