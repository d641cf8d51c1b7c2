// MD5 against the test suite of RFC 1321 (A.5), whole and taken in pieces of every length
// around the 64-byte block, so that a piece ending anywhere in a block gives the same digest.
#include "digest/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quentar::digest {
namespace {

// The bytes are taken as unsigned char so that %02x sees 0 to 255 and writes exactly two digits;
// pair holds those and the terminating zero.
std::string hexOf(const Md5Digest& digest) {
    std::string text;
    char pair[3];
    for (const unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The pointer is into the string's own storage, so the string must outlive its use and stay
// unchanged.
const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

struct Vector {
    std::string message;
    std::string digest;
};

// The last two messages reach a second block: 62 bytes leave no room for the padding byte and the
// 8-byte length, and 80 exceed one block.
const Vector kSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, GivesTheDigestsOfRfc1321) {
    for (const Vector& vector : kSuite) {
        EXPECT_EQ(hexOf(md5Of(bytesOf(vector.message), vector.message.size())), vector.digest)
            << '"' << vector.message << '"';
    }
}

TEST(Md5, GivesTheSameDigestForPiecesOfAnyLength) {
    std::string message;
    // The letters run a, h, o, v, c and repeat after 26, which does not divide 64, so neighbouring
    // blocks differ.
    for (int i = 0; i < 300; ++i) message += static_cast<char>('a' + i * 7 % 26);
    const Md5Digest whole = md5Of(bytesOf(message), message.size());
    // Pieces up to 130 bytes let one update cover more than two whole blocks.
    for (std::size_t piece = 1; piece <= 130; ++piece) {
        Md5 md5;
        for (std::size_t at = 0; at < message.size(); at += piece) {
            // The last piece may be shorter: pieces of 130 go in as 130, 130 and 40.
            const std::size_t count = std::min(piece, message.size() - at);
            md5Update(md5, bytesOf(message) + at, count);
        }
        EXPECT_EQ(hexOf(md5Final(md5)), hexOf(whole)) << "pieces of " << piece;
    }
}

}  // namespace
}  // namespace quentar::digest
