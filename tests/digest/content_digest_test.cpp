// The content digest: the CRC-32 is zlib's (its check value for "123456789" and zlib's own
// crc32 over every split of a longer text), the MD5 the RFC's, and each is taken only where
// asked.
#include "digest/content_digest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace quentar::digest {
namespace {

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

TEST(ContentDigest, TakesZlibsCrc32InPiecesAndTheMd5) {
    EXPECT_EQ(crc32Of(0, bytesOf("123456789"), 9), 0xCBF43926u);
    std::string text;
    for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 31 % 251);
    const auto zlibs =
        static_cast<std::uint32_t>(::crc32(0, bytesOf(text), static_cast<uInt>(text.size())));
    for (const std::size_t split : {0u, 1u, 63u, 500u, 999u, 1000u}) {
        ContentDigest digest;
        digest.crc = digest.md5 = true;
        digestUpdate(digest, bytesOf(text), split);
        digestUpdate(digest, bytesOf(text) + split, text.size() - split);
        EXPECT_EQ(digest.crc32, zlibs) << split;
        EXPECT_EQ(digestMd5(digest), md5Of(bytesOf(text), text.size())) << split;
    }
    ContentDigest none;
    digestUpdate(none, bytesOf(text), text.size());
    EXPECT_EQ(none.crc32, 0u);
    EXPECT_EQ(digestMd5(none), Md5Digest{});
}

}  // namespace
}  // namespace quentar::digest
