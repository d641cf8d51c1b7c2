// How a sector is stored in each compressing mode, and the block flags of every mode class.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "archive/format/archive_format.h"
#include "archive/update/sector_storage.h"
#include "archive/format/storage_mode.h"
#include "compress/compress_in_place.h"

namespace quentar::archive {
namespace {

// Pins down the block flags that decodeMode derives from a mode value and the exact bytes that
// compressSector yields for one sector. The sector tests run through store(), which decodes the
// mode, compresses and copies the result out, and most compare it with imploded(), which calls the
// compressor directly with a chosen dictionary. Inputs come from short literals, from textOf() or,
// where the saving must be exact, from shrinkingBy(). The generators use fixed seeds, so each run
// sees the same bytes.
TEST(BlockFlags, EveryModeClass) {
    // All rows carry 0x80000000. Low bits 1 add 0x00010000, 2 or 3 add 0x00030000, and 0x0C adds
    // nothing. 0x10, 0x40 and 0x80 add 0x100, but 0x20 adds 0x200 and wins over them: 0x30 and
    // 0x60 both give 0x80000200.
    const struct {
        std::uint32_t mode;
        std::uint32_t flags;
    } cases[] = {
        {0x00, 0x80000000}, {0x01, 0x80010000}, {0x02, 0x80030000}, {0x03, 0x80030000},
        {0x0C, 0x80000000}, {0x10, 0x80000100}, {0x11, 0x80010100}, {0x12, 0x80030100},
        {0x20, 0x80000200}, {0x21, 0x80010200}, {0x23, 0x80030200}, {0x30, 0x80000200},
        {0x31, 0x80010200}, {0x40, 0x80000100}, {0x80, 0x80000100}, {0xC3, 0x80030100},
        {0x60, 0x80000200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeMode(c.mode).blockFlags, c.flags) << "mode " << std::hex << c.mode;
    }
}

std::vector<unsigned char> textOf(std::size_t length) {
    const char* words[] = {"footman ", "peasant ", "grunt ", "archer ", "knight ", "ogre "};
    // The seed is fixed, so a shorter text is a prefix of a longer one; the last word may be cut
    // off.
    std::mt19937 random(7);
    std::vector<unsigned char> text;
    while (text.size() < length) {
        for (const char* c = words[random() % 6]; *c && text.size() < length; ++c) {
            text.push_back(static_cast<unsigned char>(*c));
        }
    }
    return text;
}

struct Stored {
    std::vector<unsigned char> bytes;
    bool fromSectorBuffer;
};

Stored store(std::uint32_t mode, std::vector<unsigned char> raw) {
    std::vector<unsigned char> sectorBuffer(raw.size() + 1, 0xEE);
    // Shared by all calls, so later sectors run on a workspace that other modes and lengths have
    // already used.
    static compress::CompressWorkspace workspace;
    const StoredSector s = compressSector(decodeMode(mode).compression, workspace, sectorBuffer.data(), raw.data(),
                                          static_cast<std::uint32_t>(raw.size()));
    // The result may point into the sector buffer or back at raw. Both are locals, so the bytes
    // are copied before returning.
    const bool inBuffer = s.bytes >= sectorBuffer.data() && s.bytes < sectorBuffer.data() + sectorBuffer.size();
    return Stored{std::vector<unsigned char>(s.bytes, s.bytes + s.length), inBuffer};
}

// Takes a copy because the compressor overwrites its input; the returned length then cuts off the
// rest.
std::vector<unsigned char> imploded(std::vector<unsigned char> data, std::uint32_t dictionary) {
    const std::uint32_t n = compress::compressInPlace(data.data(), static_cast<std::uint32_t>(data.size()), dictionary);
    data.resize(n);
    return data;
}

TEST(CompressSector, DictionaryFollowsTheSectorLengthUnderModeCompress) {
    // The two lengths sit on either side of the switch: 1535 still takes the 1024 dictionary, 1536
    // the 4096 one.
    for (const auto& [length, dictionary] : {std::pair{1535u, 1024u}, std::pair{1536u, 4096u}}) {
        const std::vector<unsigned char> raw = textOf(length);
        std::vector<unsigned char> expected = imploded(raw, dictionary);
        // Without room for the type byte the sector would be stored raw, and the comparison below
        // would not test the dictionary.
        ASSERT_LT(expected.size() + 1, raw.size());
        expected.insert(expected.begin(), SECTOR_TYPE_IMPLODE);
        EXPECT_EQ(store(MODE_COMPRESS, raw).bytes, expected) << length;
        // The other dictionary gives other bytes, so the choice is visible.
        EXPECT_NE(imploded(raw, dictionary == 1024 ? 4096 : 1024), imploded(raw, dictionary));
    }
}

TEST(CompressSector, ModeImplodeHasNoTypeByteAndTheLargeDictionary) {
    // 1000 is below 1536, so MODE_COMPRESS would pick 1024 here; MODE_IMPLODE must still use 4096.
    const std::vector<unsigned char> raw = textOf(1000);
    EXPECT_EQ(store(MODE_IMPLODE, raw).bytes, imploded(raw, 4096));
    EXPECT_EQ(store(0x40, raw).bytes, imploded(raw, 4096));
    EXPECT_EQ(store(0x30, raw).bytes, store(MODE_COMPRESS, raw).bytes);
}

// Data whose stream is exactly `shrink` bytes shorter than itself: text cut to the length at
// which that happens.
std::vector<unsigned char> shrinkingBy(std::uint32_t shrink, std::uint32_t dictionary) {
    // Appending one byte can step past the wanted saving, so up to 64 different random heads are
    // tried. An empty result means that none matched, which callers must check.
    for (std::size_t head = 0; head < 64; ++head) {
        std::mt19937 random(static_cast<unsigned>(head));
        std::vector<unsigned char> data(head);
        for (auto& b : data) b = static_cast<unsigned char>(random());
        const std::vector<unsigned char> tail = textOf(200);
        for (unsigned char b : tail) {
            data.push_back(b);
            if (imploded(data, dictionary).size() + shrink == data.size()) return data;
        }
    }
    return {};
}

TEST(CompressSector, ModeCompressKeepsOnlyAShrinkOfTwoOrMore) {
    const std::vector<unsigned char> byOne = shrinkingBy(1, 1024);
    ASSERT_FALSE(byOne.empty());
    const Stored one = store(MODE_COMPRESS, byOne);
    // A stream of n - 1 bytes plus the type byte is n again, so nothing would be gained.
    EXPECT_EQ(one.bytes, byOne);  // as read, full length, no type byte
    EXPECT_FALSE(one.fromSectorBuffer);

    const std::vector<unsigned char> byTwo = shrinkingBy(2, 1024);
    ASSERT_FALSE(byTwo.empty());
    const Stored two = store(MODE_COMPRESS, byTwo);
    // Two bytes saved less one type byte leaves n - 1.
    EXPECT_EQ(two.bytes.size(), byTwo.size() - 1);
    EXPECT_EQ(two.bytes[0], SECTOR_TYPE_IMPLODE);
}

TEST(CompressSector, ModeImplodeKeepsAShrinkOfOne) {
    const std::vector<unsigned char> byOne = shrinkingBy(1, 4096);
    ASSERT_FALSE(byOne.empty());
    // With no type byte to pay for, a single saved byte is already a gain.
    EXPECT_EQ(store(MODE_IMPLODE, byOne).bytes, imploded(byOne, 4096));
    EXPECT_EQ(store(MODE_IMPLODE, byOne).bytes.size(), byOne.size() - 1);
}

TEST(CompressSector, WhatDoesNotShrinkIsStoredAsRead) {
    for (std::uint32_t mode : {MODE_IMPLODE, MODE_COMPRESS}) {
        for (std::vector<unsigned char> raw : {std::vector<unsigned char>{1}, std::vector<unsigned char>{1, 2, 3},
                                               std::vector<unsigned char>(4, 0),
                                               std::vector<unsigned char>{0x61, 0x62, 0x63, 0x64, 0x65}}) {
            EXPECT_EQ(store(mode, raw).bytes, raw) << "mode " << mode << " length " << raw.size();
        }
    }
}

}  // namespace
}  // namespace quentar::archive
