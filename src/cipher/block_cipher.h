// The archive format's word cipher. Blocks are little-endian 32-bit words at any address; the
// one to three bytes behind the last whole word are left as they are. Every call starts a
// fresh cipher stream.
#pragma once

#include <cstdint>

#include "cipher/crypt_table.h"

namespace quentar::cipher {

// The fixed table names whose file-key hashes key the two tables.
inline constexpr const char* HASH_TABLE_NAME = "(HASH TABLE)";
inline constexpr const char* BLOCK_TABLE_NAME = "(BLOCK TABLE)";

// Key: hashString(name, HASH_TYPE_FILE_KEY) + addend, the cipher keyed by a name as the tables
// are (which key a file's data has is format/block_key.h's).
void decryptBlock(const char* name, void* data, std::uint32_t length, std::uint32_t addend);
void encryptBlock(const char* name, void* data, std::uint32_t length, std::uint32_t addend);

// The cipher itself under an explicit key, for readers that already know the key.
void encryptWithKey(std::uint32_t key, void* data, std::uint32_t length);
void decryptWithKey(std::uint32_t key, void* data, std::uint32_t length);

// Decrypts under `from` and encrypts again under `to` in one pass: the same bytes as
// decryptWithKey(from) then encryptWithKey(to), the two streams run side by side.
void reencryptWithKeys(std::uint32_t from, std::uint32_t to, void* data, std::uint32_t length);

// One cipher stream taken a word at a time, for codecs that turn each word into something else
// on the way (the tables' entries): word for word what encryptWithKey and decryptWithKey give.
struct CipherStream {
    std::uint32_t key;
    std::uint32_t seed2 = 0xEEEEEEEE;
};

// The words a cipher stream over `length` bytes covers: lengths of 1 GiB and more wrap, as the
// format's cipher does, and the words beyond are left as they are.
inline std::uint32_t cipheredWords(std::uint32_t length) {
    return (length >> 2) & 0x0FFFFFFF;
}

inline std::uint32_t decryptWord(CipherStream& stream, std::uint32_t word) {
    stream.seed2 += CryptTable[CRYPT_TABLE_CIPHER_ROW + (stream.key & 0xFF)];
    const std::uint32_t plain = word ^ (stream.key + stream.seed2);
    stream.key = ((~stream.key << 21) + 0x11111111) | (stream.key >> 11);
    stream.seed2 = plain + stream.seed2 + (stream.seed2 << 5) + 3;
    return plain;
}

inline std::uint32_t encryptWord(CipherStream& stream, std::uint32_t word) {
    stream.seed2 += CryptTable[CRYPT_TABLE_CIPHER_ROW + (stream.key & 0xFF)];
    const std::uint32_t out = word ^ (stream.key + stream.seed2);
    stream.key = ((~stream.key << 21) + 0x11111111) | (stream.key >> 11);
    stream.seed2 = word + stream.seed2 + (stream.seed2 << 5) + 3;
    return out;
}

}  // namespace quentar::cipher
