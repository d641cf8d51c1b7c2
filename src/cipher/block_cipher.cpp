/*
 * Ciphers buffers in place, word by word, by XOR with a key stream that the plain words themselves
 * steer. The calls taking a name hash it into a key and go through the explicit-key ones to one
 * shared loop; re-encryption steps two streams side by side instead. No state outlives a call, so
 * a block must be passed whole.
 */
#include "cipher/block_cipher.h"

#include "archive/format/little_endian.h"
#include "cipher/crypt_table.h"
#include "cipher/hash_string.h"

namespace quentar::cipher {
namespace {

template <bool kEncrypt>
void runCipher(std::uint32_t key, void* data, std::uint32_t length) {
    // The word count has 28 bits: lengths of 1 GiB and more wrap, as the format's cipher does.
    std::uint32_t count = (length >> 2) & 0x0FFFFFFF;
    auto* bytes = static_cast<unsigned char*>(data);
    std::uint32_t seed2 = 0xEEEEEEEE;
    for (std::uint32_t i = 0; i < count; ++i, bytes += 4) {
        seed2 += CryptTable[CRYPT_TABLE_CIPHER_ROW + (key & 0xFF)];
        std::uint32_t word = loadU32(bytes);
        std::uint32_t out = word ^ (key + seed2);
        storeU32(bytes, out);
        // Both directions feed back the plain word; with the ciphered one, decryption would go
        // wrong from the second word on.
        std::uint32_t plain = kEncrypt ? word : out;
        key = ((~key << 21) + 0x11111111) | (key >> 11);
        seed2 = plain + seed2 + (seed2 << 5) + 3;
    }
}

}  // namespace

void encryptWithKey(std::uint32_t key, void* data, std::uint32_t length) {
    runCipher<true>(key, data, length);
}

void decryptWithKey(std::uint32_t key, void* data, std::uint32_t length) {
    runCipher<false>(key, data, length);
}

void reencryptWithKeys(std::uint32_t from, std::uint32_t to, void* data, std::uint32_t length) {
    // Exactly 1 GiB is 2^28 words, which the mask turns into 0: nothing changes.
    const std::uint32_t count = cipheredWords(length);
    auto* bytes = static_cast<unsigned char*>(data);
    CipherStream decrypting{from};
    CipherStream encrypting{to};
    for (std::uint32_t i = 0; i < count; ++i, bytes += 4) {
        storeU32(bytes, encryptWord(encrypting, decryptWord(decrypting, loadU32(bytes))));
    }
}

void decryptBlock(const char* name, void* data, std::uint32_t length, std::uint32_t addend) {
    // The sum wraps modulo 2^32.
    decryptWithKey(hashString(name, HASH_TYPE_FILE_KEY) + addend, data, length);
}

void encryptBlock(const char* name, void* data, std::uint32_t length, std::uint32_t addend) {
    encryptWithKey(hashString(name, HASH_TYPE_FILE_KEY) + addend, data, length);
}

}  // namespace quentar::cipher
