// MD5 (RFC 1321): the message digest the (attributes) file of an archive keeps for each block.
// Bytes are taken in pieces of any length; the digest is the 16 bytes of the RFC's output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quentar::digest {

using Md5Digest = std::array<unsigned char, 16>;

struct Md5 {
    std::uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    std::uint64_t length = 0;  // bytes taken so far
    unsigned char pending[64] = {};
};

void md5Update(Md5& md5, const unsigned char* bytes, std::size_t count);
// The digest of everything taken; `md5` is spent.
Md5Digest md5Final(Md5& md5);
Md5Digest md5Of(const unsigned char* bytes, std::size_t count);

}  // namespace quentar::digest
