// The (attributes) file as stored: its layout byte for byte for each set of flags, read back as
// written, the others' bit array read past, and what is no such file refused with its reason;
// a modification time as a FILETIME.
#include "archive/format/attributes.h"

#include <gtest/gtest.h>

#include "archive/format/little_endian.h"

namespace quentar::archive {
namespace {

// Encodes two entries whose CRCs, times and digests all differ, so that swapped entries, a wrong
// byte order or a misplaced array shows as a wrong value. The tests check the encoded bytes at
// offsets worked out by hand, then give the same bytes to decodeAttributes, which has to derive
// the number of entries from the length and the flags, since no count is stored. Other cases patch
// or lengthen encoded bytes to reach layouts the encoder was not asked for, and the last one
// converts nanosecond stamps.
std::vector<AttributeValues> twoValues() {
    AttributeValues a;
    a.crc32 = 0x11223344;
    a.fileTime = 0x0102030405060708;
    for (unsigned i = 0; i < 16; ++i) a.md5[i] = static_cast<unsigned char>(0xA0 + i);
    AttributeValues b;
    b.crc32 = 0xCAFEBABE;
    b.fileTime = 133000000000000000;
    for (unsigned i = 0; i < 16; ++i) b.md5[i] = static_cast<unsigned char>(i);
    return {a, b};
}

// `at` moves on only past arrays whose flag is set, so an array left out must leave no gap: with
// CRCs and digests but no times, the digests begin at 16, behind 8 header bytes and two 4-byte
// CRCs.
TEST(Attributes, LaysOutEachFlagsArraysInOrder) {
    const std::vector<AttributeValues> values = twoValues();
    for (std::uint32_t flags = 0; flags <= ATTRIBUTES_ALL; ++flags) {
        SCOPED_TRACE(flags);
        const Bytes bytes = encodeAttributes(flags, values);
        ASSERT_EQ(bytes.size(), attributesBytes(flags, 2));
        EXPECT_EQ(loadU32(bytes.data()), 100u);
        EXPECT_EQ(loadU32(bytes.data() + 4), flags);
        std::size_t at = 8;
        if ((flags & ATTRIBUTES_CRC32) != 0) {
            EXPECT_EQ(loadU32(bytes.data() + at), 0x11223344u);
            EXPECT_EQ(loadU32(bytes.data() + at + 4), 0xCAFEBABEu);
            at += 8;
        }
        if ((flags & ATTRIBUTES_TIME) != 0) {
            EXPECT_EQ(loadU64(bytes.data() + at), 0x0102030405060708u);
            EXPECT_EQ(loadU64(bytes.data() + at + 8), 133000000000000000u);
            at += 16;
        }
        if ((flags & ATTRIBUTES_MD5) != 0) {
            EXPECT_EQ(bytes[at], 0xA0);
            EXPECT_EQ(bytes[at + 16], 0x00);
            EXPECT_EQ(bytes[at + 31], 0x0F);
            at += 32;
        }
        EXPECT_EQ(at, bytes.size());
        Attributes read;
        std::string problem;
        ASSERT_TRUE(decodeAttributes(bytes.data(), bytes.size(), read, problem)) << problem;
        EXPECT_EQ(read.flags, flags);
        // Without flags the file is its 8 header bytes alone, from which no number of entries can
        // be told, so none come back.
        ASSERT_EQ(read.values.size(), flags == 0 ? 0u : 2u);
        for (std::size_t i = 0; i < read.values.size(); ++i) {
            EXPECT_EQ(read.values[i].crc32, (flags & ATTRIBUTES_CRC32) != 0 ? values[i].crc32 : 0u);
            EXPECT_EQ(read.values[i].fileTime,
                      (flags & ATTRIBUTES_TIME) != 0 ? values[i].fileTime : 0u);
        }
    }
}

TEST(Attributes, ReadsPastTheBitArrayOfOthersAndWritesItNoMore) {
    for (const std::size_t count : {1u, 7u, 8u, 9u, 17u}) {
        Bytes bytes = encodeAttributes(ATTRIBUTES_CRC32, std::vector<AttributeValues>(count));
        // The flags word is overwritten after encoding and one zero bit per entry appended,
        // rounded up to whole bytes. Nine entries make 8 + 36 + 2 = 46 bytes, from which the
        // decoder must get 9 again.
        storeU32(bytes.data() + 4, ATTRIBUTES_CRC32 | ATTRIBUTES_PATCH_BITS);
        bytes.resize(bytes.size() + (count + 7) / 8, 0);
        Attributes read;
        std::string problem;
        ASSERT_TRUE(decodeAttributes(bytes.data(), bytes.size(), read, problem)) << problem;
        EXPECT_EQ(read.values.size(), count);
        EXPECT_EQ(encodeAttributes(read.flags, read.values).size(), 8 + 4 * count);
    }
}

TEST(Attributes, RefusesWhatIsNoSuchFile) {
    struct Case {
        Bytes bytes;
        std::string problem;
    };
    Bytes otherVersion = encodeAttributes(ATTRIBUTES_ALL, twoValues());
    storeU32(otherVersion.data(), 101);
    // Two entries take 8 + 2 * 4 + 2 * 16 = 48 bytes; the byte pushed behind them makes the 49 of
    // the message.
    Bytes oddLength = encodeAttributes(ATTRIBUTES_CRC32 | ATTRIBUTES_MD5, twoValues());
    oddLength.push_back(0);
    const Case cases[] = {
        {Bytes{100, 0, 0}, "3 bytes, too short for its version and flags"},
        {otherVersion, "version 101, not 100"},
        {oddLength, "49 bytes, which no count of entries gives under its flags 0x00000005"},
    };
    for (const Case& c : cases) {
        Attributes read;
        std::string problem;
        EXPECT_FALSE(decodeAttributes(c.bytes.data(), c.bytes.size(), read, problem));
        EXPECT_EQ(problem, c.problem);
    }
}

TEST(Attributes, TellsAModificationTimeAsAFileTime) {
    EXPECT_EQ(fileTimeOf(0), 116444736000000000u);
    // 2009-02-13 23:31:30.1234567 UTC; the nanoseconds below 100 are dropped.
    EXPECT_EQ(fileTimeOf(1234567890123456789), 116444736000000000u + 12345678901234567u);
    // Rounded toward the earlier time, not toward zero: -150 ns is -1.5 units of 100 ns and
    // becomes -2.
    EXPECT_EQ(fileTimeOf(-150), 116444736000000000u - 2);
    // The earliest time of the stamp's nanoseconds, in 1677, is still after 1601.
    EXPECT_EQ(fileTimeOf(INT64_MIN), 116444736000000000u - 92233720368547759u);
}

}  // namespace
}  // namespace quentar::archive
