/*
 * Computes MD5 over bytes that arrive in pieces of any length. Full 64-byte blocks go straight
 * into the four state words, and a shorter rest waits in the pending buffer for the next piece.
 * Finishing sends the padding and the bit length through the same update path, so the state then
 * no longer stands for the message alone.
 */
#include "digest/md5.h"

#include <cstring>

namespace quentar::digest {
namespace {

// The per-round shifts and the sines' integer parts (RFC 1321, 3.4).
constexpr std::uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// `by` must be 1 to 31, since a shift by 32 is undefined; kShift holds 4 to 23.
std::uint32_t rotated(std::uint32_t x, std::uint32_t by) {
    return (x << by) | (x >> (32 - by));
}

void transform(std::uint32_t state[4], const unsigned char* block) {
    std::uint32_t m[16];
    for (std::size_t i = 0; i < 16; ++i) {
        // Words are built low byte first, so the host's byte order does not matter.
        m[i] = std::uint32_t{block[4 * i]} | std::uint32_t{block[4 * i + 1]} << 8 |
               std::uint32_t{block[4 * i + 2]} << 16 | std::uint32_t{block[4 * i + 3]} << 24;
    }
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    for (std::uint32_t i = 0; i < 64; ++i) {
        std::uint32_t f = 0;
        std::uint32_t g = 0;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // The word order changes by round: here i = 16, 17 take words 1, 6; the next round
            // begins with 5, 8 and the last with 0, 7.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The old d is saved before the shift along, and b is replaced last because its sum still
        // needs the old a and b.
        const std::uint32_t next = d;
        d = c;
        c = b;
        b = b + rotated(a + f + kSine[i] + m[g], kShift[i]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void md5Update(Md5& md5, const unsigned char* bytes, std::size_t count) {
    std::size_t held = md5.length % 64;
    md5.length += count;
    if (held != 0) {
        // With 60 bytes held and 10 arriving, 4 complete the block and 6 are left to become the
        // new pending bytes.
        const std::size_t take = count < 64 - held ? count : 64 - held;
        std::memcpy(md5.pending + held, bytes, take);
        bytes += take;
        count -= take;
        held += take;
        if (held < 64) return;
        transform(md5.state, md5.pending);
    }
    for (; count >= 64; bytes += 64, count -= 64) transform(md5.state, bytes);
    if (count != 0) std::memcpy(md5.pending, bytes, count);
}

Md5Digest md5Final(Md5& md5) {
    // Taken before the padding is fed in, because md5Update adds that to the length too.
    const std::uint64_t bits = md5.length * 8;
    unsigned char padding[72] = {0x80};
    const std::size_t held = md5.length % 64;
    // Pads to 56 modulo 64, leaving 8 bytes for the length: 3 held gives 53, while 56 held gives
    // 64 and a second block. At least one byte is added, the 0x80.
    const std::size_t pad = held < 56 ? 56 - held : 120 - held;
    for (std::size_t i = 0; i < 8; ++i)
        padding[pad + i] = static_cast<unsigned char>(bits >> (8 * i));
    md5Update(md5, padding, pad + 8);
    Md5Digest digest{};
    for (std::size_t i = 0; i < 16; ++i) {
        digest[i] = static_cast<unsigned char>(md5.state[i / 4] >> (8 * (i % 4)));
    }
    return digest;
}

Md5Digest md5Of(const unsigned char* bytes, std::size_t count) {
    Md5 md5;
    md5Update(md5, bytes, count);
    return md5Final(md5);
}

}  // namespace quentar::digest
