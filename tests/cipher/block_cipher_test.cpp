/*
 * Checks the block cipher by comparing different routes to the same bytes: name keys and numeric
 * keys, whole blocks and single words, one pass and two. A fixed expected image stands beside
 * these, since an error made alike on both sides of a comparison would not show. Two rules run
 * through the cases: bytes behind the last whole 4-byte word stay as they are, and a new call
 * starts a new key stream.
 */
#include "cipher/block_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "cipher/hash_string.h"

namespace quentar::cipher {
namespace {

// Byte i is seed * i + 3 modulo 256: with seed 7 the block starts 3, 10, 17, and i = 37 gives 262,
// stored as 6.
std::vector<unsigned char> pattern(std::size_t length, unsigned seed = 7) {
    std::vector<unsigned char> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(seed * i + 3);
    return bytes;
}

// The three entry points, each run over the same block.
enum class Routine { Encrypt, Decrypt, EncryptAdjusted };
void run(Routine routine, void* data, std::uint32_t length) {
    switch (routine) {
        case Routine::Encrypt:
            encryptBlock("A.MDX", data, length, 5);
            break;
        case Routine::Decrypt:
            decryptBlock("A.MDX", data, length, 5);
            break;
        case Routine::EncryptAdjusted:
            // The position 0x200 is added before the size 1000 is xored in; the other order gives
            // a different key. The 5 comes last, like the addend of the two calls above.
            encryptWithKey(((hashString("A.MDX", HASH_TYPE_FILE_KEY) + 0x200) ^ 1000) + 5, data,
                           length);
            break;
    }
}

TEST(BlockCipher, ShortLengthsLeaveTheBlockAndTheTailAlone) {
    for (Routine routine : {Routine::Encrypt, Routine::Decrypt, Routine::EncryptAdjusted}) {
        for (std::uint32_t length : {0u, 1u, 2u, 3u, 7u}) {
            auto original = pattern(8);
            auto bytes = original;
            run(routine, bytes.data(), length);
            // Length 7 gives whole = 4: bytes 4 to 6 are a partial word and byte 7 lies past the
            // length, so none of them may change.
            std::uint32_t whole = length / 4 * 4;
            for (std::uint32_t i = whole; i < 8; ++i) {
                EXPECT_EQ(bytes[i], original[i]) << "length " << length << " byte " << i;
            }
            // Comparing zero bytes yields 0, which would fail the inequality for lengths below 4.
            if (whole > 0) {
                EXPECT_NE(std::memcmp(bytes.data(), original.data(), whole), 0);
            }
        }
    }
}

TEST(BlockCipher, EncryptsAnEmptyHashSlotToItsKnownImage) {
    // One empty slot (four 0xFF words) under the hash table key, worked out independently of
    // this code from the format's key schedule.
    std::array<unsigned char, 16> slot;
    slot.fill(0xFF);
    encryptBlock(HASH_TABLE_NAME, slot.data(), 16, 0);
    const std::array<unsigned char, 16> expected = {0x33, 0x30, 0xC3, 0x79, 0x28, 0xD9, 0x32, 0x98,
                                                    0xBC, 0x73, 0x6F, 0x9F, 0xB2, 0x88, 0x4E, 0xE9};
    EXPECT_EQ(slot, expected);
    decryptBlock(HASH_TABLE_NAME, slot.data(), 16, 0);
    for (unsigned char byte : slot) EXPECT_EQ(byte, 0xFF);
}

TEST(BlockCipher, DecryptUndoesEncryptAtAnyAlignment) {
    auto original = pattern(64 + 3);
    std::vector<unsigned char> aligned = original;
    // The spare byte lets the copy start one past aligned storage, so its words are misaligned.
    // The 67 bytes are 16 words and a tail of 3.
    std::vector<unsigned char> shifted(original.size() + 1);
    std::memcpy(shifted.data() + 1, original.data(), original.size());
    encryptBlock("FILE.DAT", aligned.data(), static_cast<std::uint32_t>(aligned.size()), 3);
    encryptBlock("FILE.DAT", shifted.data() + 1, static_cast<std::uint32_t>(original.size()), 3);
    EXPECT_EQ(0, std::memcmp(aligned.data(), shifted.data() + 1, aligned.size()));
    decryptBlock("FILE.DAT", aligned.data(), static_cast<std::uint32_t>(aligned.size()), 3);
    EXPECT_EQ(aligned, original);
}

TEST(BlockCipher, KeyFormsAgree) {
    auto a = pattern(32);
    auto b = a;
    auto c = a;
    // Keyed by a name is keyed by its file-key hash.
    encryptWithKey(hashString("X", HASH_TYPE_FILE_KEY) + 9, a.data(), 32);
    encryptBlock("X", b.data(), 32, 9);
    EXPECT_EQ(a, b);
    // Addend 0xFFFFFFFF is the key less one.
    auto d = pattern(32);
    // The 32-bit sum wraps, giving the key under which a file's sector offset table is encrypted.
    encryptBlock("X", d.data(), 32, 0xFFFFFFFF);
    encryptWithKey(hashString("X", HASH_TYPE_FILE_KEY) - 1, c.data(), 32);
    EXPECT_EQ(c, d);
}

TEST(BlockCipher, EachCallIsAFreshStream) {
    auto whole = pattern(32);
    auto halves = whole;
    encryptBlock("X", whole.data(), 32, 0);
    encryptBlock("X", halves.data(), 16, 0);
    // The second call restarts the key stream, so only the first 16 bytes can match; a block must
    // be passed whole to get the same result.
    encryptBlock("X", halves.data() + 16, 16, 0);
    EXPECT_EQ(0, std::memcmp(whole.data(), halves.data(), 16));
    EXPECT_NE(0, std::memcmp(whole.data() + 16, halves.data() + 16, 16));
}

// The stream taken a word at a time gives the words of the block functions, in both directions,
// whatever the key and the words.
TEST(BlockCipher, AStreamWordByWordIsTheBlockCipher) {
    for (const std::uint32_t key : {0u, 0xC3AF3770u, 0xFFFFFFFFu, 0x12345678u}) {
        std::vector<std::uint32_t> words(257);
        std::uint32_t x = key ^ 0x9E3779B9u;
        for (std::uint32_t& word : words) word = x = x * 1664525u + 1013904223u;
        std::vector<unsigned char> bytes(words.size() * 4);
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Shifts put the lowest byte first whatever the host's byte order: 0x12345678 becomes
            // 78 56 34 12.
            for (std::size_t b = 0; b < 4; ++b)
                bytes[i * 4 + b] = static_cast<unsigned char>(words[i] >> (8 * b));
        }
        std::vector<unsigned char> encrypted = bytes;
        encryptWithKey(key, encrypted.data(), static_cast<std::uint32_t>(encrypted.size()));
        // A stream carries state from word to word, so each direction needs its own, started from
        // the same key.
        CipherStream encrypting{key};
        CipherStream decrypting{key};
        for (std::size_t i = 0; i < words.size(); ++i) {
            std::uint32_t expected = 0;
            for (std::size_t b = 0; b < 4; ++b)
                expected |= std::uint32_t{encrypted[i * 4 + b]} << (8 * b);
            const std::uint32_t out = encryptWord(encrypting, words[i]);
            ASSERT_EQ(out, expected) << "key " << key << " word " << i;
            ASSERT_EQ(decryptWord(decrypting, out), words[i]) << "key " << key << " word " << i;
        }
    }
    EXPECT_EQ(cipheredWords(1024), 256u);
    EXPECT_EQ(cipheredWords(7), 1u);
    // 1 GiB and more wraps.
    EXPECT_EQ(cipheredWords(0x40000000u + 8), 2u);
}

// Encrypting again in one pass gives the bytes of a decryption followed by an encryption, at
// every length (the tail behind the last whole word left alone).
TEST(BlockCipher, ReencryptingIsDecryptingThenEncrypting) {
    for (const std::uint32_t length : {0u, 3u, 4u, 7u, 512u, 4097u}) {
        const std::vector<unsigned char> original = pattern(length, 11);
        std::vector<unsigned char> twoPasses = original;
        decryptWithKey(0x1234u, twoPasses.data(), length);
        encryptWithKey(0xBEEFu, twoPasses.data(), length);
        std::vector<unsigned char> onePass = original;
        // The key to remove comes first, the key to apply second.
        reencryptWithKeys(0x1234u, 0xBEEFu, onePass.data(), length);
        EXPECT_EQ(onePass, twoPasses) << length;
    }
}

}  // namespace
}  // namespace quentar::cipher
