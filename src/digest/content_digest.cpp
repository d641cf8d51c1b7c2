/*
 * Runs content bytes, in order, through whichever of CRC-32 and MD5 the record switches on; the
 * CRC is current after each update, while the MD5 must be finished by digestMd5.
 */
#include "digest/content_digest.h"

#include <zlib.h>

#include <climits>

namespace quentar::digest {

std::uint32_t crc32Of(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
    // With count 0 the loop is skipped and crc comes back unchanged.
    uLong value = crc;
    // zlib takes a length of uInt: pieces of at most that many.
    while (count > 0) {
        const std::size_t piece = count < UINT_MAX ? count : UINT_MAX;
        value = ::crc32(value, bytes, static_cast<uInt>(piece));
        bytes += piece;
        count -= piece;
    }
    return static_cast<std::uint32_t>(value);
}

void digestUpdate(ContentDigest& digest, const unsigned char* bytes, std::size_t count) {
    if (digest.crc) digest.crc32 = crc32Of(digest.crc32, bytes, count);
    if (digest.md5) md5Update(digest.md5State, bytes, count);
}

Md5Digest digestMd5(ContentDigest& digest) {
    if (!digest.md5) return Md5Digest{};
    return md5Final(digest.md5State);
}

}  // namespace quentar::digest
