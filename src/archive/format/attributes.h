// The (attributes) file: a 32-bit version (100) and 32-bit flags, then for each flag set, in the
// order CRC-32 (0x1), time (0x2), MD5 (0x4), one value per block-table entry in the table's
// order: the CRC-32 of the entry's content as zlib computes it (4 bytes), its file's
// modification time as a Windows FILETIME (8 bytes: 100-nanosecond intervals since 1601-01-01
// UTC), its MD5 (16 bytes); all little-endian, zeros for the entry of (attributes) itself.
// Others' files may carry one more array behind these (0x8: a bit for each entry, rounded up to
// whole bytes), which is read past and not written again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/bytes.h"
#include "quentar/format.h"

namespace quentar::archive {

using quentar::ATTRIBUTES_NAME;

inline constexpr std::uint32_t ATTRIBUTES_VERSION = 100;
inline constexpr std::uint32_t ATTRIBUTES_PATCH_BITS = 0x8;
inline constexpr std::size_t ATTRIBUTES_HEADER_BYTES = 8;

struct AttributeValues {
    std::uint32_t crc32 = 0;
    std::uint64_t fileTime = 0;
    std::array<unsigned char, 16> md5{};

    bool operator==(const AttributeValues&) const = default;
};

struct Attributes {
    std::uint32_t flags = 0;  // as read (with ATTRIBUTES_PATCH_BITS where it has them)
    // For the block-table entries it covers, in order.
    std::vector<AttributeValues> values;
};

// The bytes of (attributes) with `flags` (of ATTRIBUTES_ALL) for `count` entries.
std::uint64_t attributesBytes(std::uint32_t flags, std::uint64_t count);

// Reads the file; false, with `problem` saying what is wrong, when it is not one (too short,
// another version, a length that no count of entries gives with its flags).
bool decodeAttributes(const unsigned char* bytes, std::size_t count, Attributes& attributes,
                      std::string& problem);

// The file for `values` under `flags` (only those of ATTRIBUTES_ALL are written).
Bytes encodeAttributes(std::uint32_t flags, const std::vector<AttributeValues>& values);

// The FILETIME of a time in nanoseconds since 1970-01-01 UTC.
std::uint64_t fileTimeOf(std::int64_t unixNanoseconds);

}  // namespace quentar::archive
