// The digests of a file's content that an archive's (attributes) file keeps, taken as its bytes
// pass in order: zlib's CRC-32 and MD5, each only where asked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "digest/md5.h"

namespace quentar::digest {

// The CRC-32 of `count` bytes following `crc` (0 to begin), as zlib's crc32 computes it.
std::uint32_t crc32Of(std::uint32_t crc, const unsigned char* bytes, std::size_t count);

struct ContentDigest {
    bool crc = false;  // which digests are taken
    bool md5 = false;
    std::uint32_t crc32 = 0;
    Md5 md5State;
};

void digestUpdate(ContentDigest& digest, const unsigned char* bytes, std::size_t count);
// The MD5 of what passed, or zeros where none is taken; `digest`'s MD5 is spent.
Md5Digest digestMd5(ContentDigest& digest);

}  // namespace quentar::digest
