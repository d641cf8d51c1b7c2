/*
 * Converts the (attributes) file between its bytes and one record per entry, and Unix times into
 * the form it stores. The file holds no entry count, so decoding first derives one from the length
 * and the flags and refuses a length that does not fit exactly; only then are the arrays read,
 * with no further bounds checks. Values lie attribute by attribute, not entry by entry, so
 * decoding and encoding both walk the records once for each set flag, and must do so in the same
 * order.
 */
#include "archive/format/attributes.h"

#include <cstring>

#include "archive/format/little_endian.h"
#include "archive/format/text_format.h"

namespace quentar::archive {
namespace {

// FILETIME's intervals from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000;

// Flags 0x7 give 4 + 8 + 16 = 28 bytes. The array of ATTRIBUTES_PATCH_BITS is left out, as a bit
// is no whole number of bytes; decodeAttributes counts it apart.
std::uint64_t perEntry(std::uint32_t flags) {
    return ((flags & ATTRIBUTES_CRC32) != 0 ? 4u : 0u) +
           ((flags & ATTRIBUTES_TIME) != 0 ? 8u : 0u) + ((flags & ATTRIBUTES_MD5) != 0 ? 16u : 0u);
}

}  // namespace

std::uint64_t attributesBytes(std::uint32_t flags, std::uint64_t count) {
    return ATTRIBUTES_HEADER_BYTES + perEntry(flags) * count;
}

bool decodeAttributes(const unsigned char* bytes, std::size_t count, Attributes& attributes,
                      std::string& problem) {
    // Cleared first, so that a refused file leaves no flags or values of an earlier one.
    attributes = Attributes{};
    if (count < ATTRIBUTES_HEADER_BYTES) {
        problem = decimal(count) + " bytes, too short for its version and flags";
        return false;
    }
    const std::uint32_t version = loadU32(bytes);
    if (version != ATTRIBUTES_VERSION) {
        problem = "version " + decimal(version) + ", not " + decimal(ATTRIBUTES_VERSION);
        return false;
    }
    const std::uint32_t flags = loadU32(bytes + 4);
    const std::uint64_t each = perEntry(flags);
    const std::uint64_t body = count - ATTRIBUTES_HEADER_BYTES;
    // The bit array, where there is one, takes a byte for each eight entries or part of eight.
    std::uint64_t entries = 0;
    if ((flags & ATTRIBUTES_PATCH_BITS) != 0) {
        // An entry takes each * 8 + 1 bits, which gives an estimate; the loops then settle on the
        // largest count whose rounded-up size fits. With 4 bytes each, 8 entries take 33 bytes and
        // 9 take 38, so a body of 37 is refused.
        entries = body * 8 / (each * 8 + 1);
        while (entries > 0 && each * entries + (entries + 7) / 8 > body) --entries;
        while (each * (entries + 1) + (entries + 8) / 8 <= body) ++entries;
        if (each * entries + (entries + 7) / 8 != body) entries = UINT64_MAX;
    } else if (each == 0) {
        // Without any array known here only an empty body fits; the division below would be by
        // zero.
        entries = body == 0 ? 0 : UINT64_MAX;
    } else {
        entries = body % each == 0 ? body / each : UINT64_MAX;
    }
    if (entries == UINT64_MAX) {
        problem = decimal(count) + " bytes, which no count of entries gives under its flags " +
                  hex(flags, 8);
        return false;
    }
    attributes.flags = flags;
    attributes.values.resize(entries);
    const unsigned char* at = bytes + ATTRIBUTES_HEADER_BYTES;
    if ((flags & ATTRIBUTES_CRC32) != 0) {
        for (AttributeValues& values : attributes.values) {
            values.crc32 = loadU32(at);
            at += 4;
        }
    }
    if ((flags & ATTRIBUTES_TIME) != 0) {
        for (AttributeValues& values : attributes.values) {
            values.fileTime = loadU64(at);
            at += 8;
        }
    }
    if ((flags & ATTRIBUTES_MD5) != 0) {
        for (AttributeValues& values : attributes.values) {
            std::memcpy(values.md5.data(), at, 16);
            at += 16;
        }
    }
    return true;
}

Bytes encodeAttributes(std::uint32_t flags, const std::vector<AttributeValues>& values) {
    // Masked before the size is taken and the flags are stored, so that the header announces no
    // array that is not written.
    flags &= ATTRIBUTES_ALL;
    Bytes bytes(attributesBytes(flags, values.size()));
    storeU32(bytes.data(), ATTRIBUTES_VERSION);
    storeU32(bytes.data() + 4, flags);
    unsigned char* at = bytes.data() + ATTRIBUTES_HEADER_BYTES;
    if ((flags & ATTRIBUTES_CRC32) != 0) {
        for (const AttributeValues& value : values) {
            storeU32(at, value.crc32);
            at += 4;
        }
    }
    if ((flags & ATTRIBUTES_TIME) != 0) {
        for (const AttributeValues& value : values) {
            storeU64(at, value.fileTime);
            at += 8;
        }
    }
    if ((flags & ATTRIBUTES_MD5) != 0) {
        for (const AttributeValues& value : values) {
            std::memcpy(at, value.md5.data(), 16);
            at += 16;
        }
    }
    return bytes;
}

std::uint64_t fileTimeOf(std::int64_t unixNanoseconds) {
    // Floor division: a time before 1970 rounds toward the past, as one after it does. Every time
    // of 64-bit nanoseconds (from 1677 on) lies after 1601.
    std::int64_t intervals = unixNanoseconds / 100;
    // The division truncates toward zero: -150 gives -1 with a remainder of -50, lowered here to
    // -2.
    if (unixNanoseconds % 100 < 0) --intervals;
    return static_cast<std::uint64_t>(intervals + kUnixEpochInFileTime);
}

}  // namespace quentar::archive
