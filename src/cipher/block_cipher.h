// The archive format's word cipher. Blocks are little-endian 32-bit words at any address; the
// one to three bytes behind the last whole word are left as they are. Every call starts a
// fresh cipher stream.
#pragma once

#include <cstdint>

namespace quentar::cipher {

// The fixed table names whose file-key hashes key the two tables.
inline constexpr const char* HASH_TABLE_NAME = "(HASH TABLE)";
inline constexpr const char* BLOCK_TABLE_NAME = "(BLOCK TABLE)";

// A file's base key: the file-key hash of its key name (the name's last component).
std::uint32_t fileKeyOf(const char* keyName);

// The base key adjusted by the absolute position of the file's data and the file's size.
inline std::uint32_t adjustedFileKey(std::uint32_t baseKey, std::uint32_t position,
                                     std::uint32_t fileSize) {
    return (baseKey + position) ^ fileSize;
}

// Key: hashString(name, HASH_TYPE_FILE_KEY) + addend.
void decryptBlock(const char* name, void* data, std::uint32_t length, std::uint32_t addend);
void encryptBlock(const char* name, void* data, std::uint32_t length, std::uint32_t addend);

// The cipher itself under an explicit key, for readers that already know the key.
void encryptWithKey(std::uint32_t key, void* data, std::uint32_t length);
void decryptWithKey(std::uint32_t key, void* data, std::uint32_t length);

}  // namespace quentar::cipher
