// The archive format's name hash. Names are hashed byte for byte; callers upper-case them.
#pragma once

#include <cstdint>

namespace quentar::cipher {

inline constexpr std::uint32_t HASH_TYPE_INDEX = 0;
inline constexpr std::uint32_t HASH_TYPE_NAME_A = 1;
inline constexpr std::uint32_t HASH_TYPE_NAME_B = 2;
inline constexpr std::uint32_t HASH_TYPE_FILE_KEY = 3;

// `name` is NUL-terminated; `hashType` is one of the four types above.
std::uint32_t hashString(const char* name, std::uint32_t hashType);

}  // namespace quentar::cipher
