// The slot operations on a decrypted hash table, placed relative to the probed name's home
// slot so every case shows the same chain shape whatever the name hashes to.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "archive/format/archive_format.h"
#include "archive/format/hash_table.h"
#include "archive/format/names.h"
#include "cipher/hash_string.h"

namespace quentar::archive {
namespace {

// Builds a small hash table for each case and runs a replacement's steps on it in order: find the
// entry, release it if found, choose a free slot. The kinds of slot are laid out from the name's
// home slot by homeOf and step, which work out the probe independently of the functions under
// test, and entryFor turns each kind into an entry. Expected results are therefore positions in
// the chain, translated to slot numbers just before they are compared. A separate test covers
// writing the chosen slot and its block entry.
enum class Slot { Empty, Deleted, Other, Named, NamedOtherLocale };

// `found` and `freeAfterRelease` can differ: with a deleted slot ahead of the entry they are 1 and
// 0, because the search passes over the deleted slot while the choice takes the first one free.
struct SlotCase {
    const char* what;
    std::uint32_t entries;
    std::vector<Slot> chain;  // slots from the home slot onward along the probe step
    Slot fillRest;            // every slot not in the chain
    int found;                // chain position findHashEntry returns, or -1
    int freeAfterRelease;     // chain position findFreeHashSlot returns after the release, or -1
    std::uint32_t locale = 0;  // the locale searched for
};

// GoogleTest finds this by argument-dependent lookup and shows the case's text instead of the
// struct's raw bytes.
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.what; }

constexpr const char* kName = "units\\human\\footman.mdx";

// The mask equals a modulo only for powers of two. With 6 entries it is 5, so slot 1 leads back to
// 0 and slot 5 back to 4.
std::uint32_t step(std::uint32_t slot, std::uint32_t entries) { return (slot + 1) & (entries - 1); }

std::uint32_t homeOf(const char* name, std::uint32_t entries) {
    std::string upper(name);
    upperCaseInPlace(upper.data());
    return cipher::hashString(upper.c_str(), cipher::HASH_TYPE_INDEX) & (entries - 1);
}

// `serial` keeps the entries of other names distinct from slot to slot. The two named kinds share
// both hashes and differ in locale and block index, so a search that ignored the locale would
// return the wrong one.
HashEntry entryFor(Slot kind, std::uint32_t serial) {
    std::string upper(kName);
    upperCaseInPlace(upper.data());
    const std::uint32_t a = cipher::hashString(upper.c_str(), cipher::HASH_TYPE_NAME_A);
    const std::uint32_t b = cipher::hashString(upper.c_str(), cipher::HASH_TYPE_NAME_B);
    switch (kind) {
        case Slot::Empty: return {HASH_ENTRY_EMPTY, HASH_ENTRY_EMPTY, HASH_ENTRY_EMPTY, HASH_ENTRY_EMPTY};
        case Slot::Deleted: return {a, b, 0, HASH_ENTRY_DELETED};  // stale hashes of the same name
        case Slot::Other: return {0x1000 + serial, 0x2000 + serial, 0, serial};
        case Slot::Named: return {a, b, 0, 7};
        case Slot::NamedOtherLocale: return {a, b, 0x409, 8};
    }
    return {};
}

class SlotOperations : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotOperations, FindReleaseAndChooseAsTheProbeChainSays) {
    const SlotCase& c = GetParam();
    std::vector<HashEntry> table(c.entries);
    for (std::uint32_t i = 0; i < c.entries; ++i) table[i] = entryFor(c.fillRest, i);
    std::vector<std::uint32_t> chainSlots;
    std::uint32_t slot = homeOf(kName, c.entries);
    for (std::size_t k = 0; k < c.chain.size(); ++k, slot = step(slot, c.entries)) {
        chainSlots.push_back(slot);
        table[slot] = entryFor(c.chain[k], 100 + static_cast<std::uint32_t>(k));
    }
    // A position outside the chain makes at() throw, so a mistyped case fails instead of comparing
    // with an arbitrary slot.
    const auto at = [&](int position) {
        return position < 0 ? -1 : static_cast<std::int32_t>(chainSlots.at(static_cast<std::size_t>(position)));
    };
    std::string name(kName);  // the stored name: callers upper-case it
    upperCaseInPlace(name.data());
    const std::int32_t found = findHashEntry(name.c_str(), c.locale, table.data(), c.entries);
    EXPECT_EQ(found, at(c.found)) << c.what;
    // By the name's hashes, taken once: the same probe.
    const NameHashes hashes = hashesOfName(name.c_str());
    EXPECT_EQ(hashes.index, cipher::hashString(name.c_str(), cipher::HASH_TYPE_INDEX));
    EXPECT_EQ(findHashEntry(hashes, c.locale, table.data(), c.entries), at(c.found)) << c.what;

    // Copied before the release, so that the last loop also catches a write by findFreeHashSlot,
    // which should only choose.
    const std::vector<HashEntry> before = table;
    if (found >= 0) releaseHashEntry(table.data(), found);
    std::uint32_t hashA = 0;
    std::uint32_t hashB = 0;
    const std::int32_t chosen = findFreeHashSlot(name.c_str(), c.locale, table.data(), c.entries, &hashA, &hashB);
    EXPECT_EQ(chosen, at(c.freeAfterRelease)) << c.what;
    // Both hashes are expected even where no slot is free and `chosen` is -1.
    EXPECT_EQ(hashA, cipher::hashString(name.c_str(), cipher::HASH_TYPE_NAME_A));
    EXPECT_EQ(hashB, cipher::hashString(name.c_str(), cipher::HASH_TYPE_NAME_B));

    // Only the released slot changed, and it reads deleted.
    for (std::uint32_t i = 0; i < c.entries; ++i) {
        const HashEntry& now = table[i];
        // With `found` at -1 no slot matches here, so the whole table must be unchanged.
        if (static_cast<std::int32_t>(i) == found) {
            EXPECT_EQ(now.blockIndex, HASH_ENTRY_DELETED);
            EXPECT_EQ(now.hashA, 0xFFFFFFFFu);
            EXPECT_EQ(now.locale, 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(0, std::memcmp(&before[i], &now, sizeof now)) << "slot " << i;
        }
    }
}

// In the cases without an empty slot on the probe path the search has to end by itself. With 6
// entries the home slot is 0, 1, 4 or 5 and the probe alternates within 0 and 1 or within 4 and 5;
// both are taken, so the result is -1 although the other slots are empty.
INSTANTIATE_TEST_SUITE_P(
    Chains, SlotOperations,
    ::testing::Values(
        SlotCase{"one-entry table, empty", 1, {Slot::Empty}, Slot::Empty, -1, 0},
        SlotCase{"one-entry table, taken by another name", 1, {Slot::Other}, Slot::Other, -1, -1},
        SlotCase{"every slot taken by other names", 8, {}, Slot::Other, -1, -1},
        SlotCase{"entry at its home slot is reused", 16, {Slot::Named}, Slot::Empty, 0, 0},
        SlotCase{"entry behind another name", 16, {Slot::Other, Slot::Named}, Slot::Empty, 1, 1},
        SlotCase{"entry behind a deleted slot: the earlier slot is taken", 16,
                 {Slot::Deleted, Slot::Named, Slot::Other}, Slot::Empty, 1, 0},
        SlotCase{"an empty slot ends the chain before the entry", 16, {Slot::Empty, Slot::Named},
                 Slot::Empty, -1, 0},
        SlotCase{"another locale is passed over and kept", 16, {Slot::NamedOtherLocale, Slot::Empty},
                 Slot::Empty, -1, 1},
        SlotCase{"a locale of its own finds only its own entry", 16,
                 {Slot::Named, Slot::NamedOtherLocale, Slot::Empty}, Slot::Empty, 1, 1, 0x409},
        SlotCase{"a stale deleted slot does not match", 16, {Slot::Deleted, Slot::Other}, Slot::Empty,
                 -1, 0},
        SlotCase{"entry at the far end of a full chain", 4,
                 {Slot::Other, Slot::Other, Slot::Other, Slot::Named}, Slot::Other, 3, 3},
        SlotCase{"a count of 6 cycles through two slots only", 6, {Slot::Other, Slot::Other},
                 Slot::Empty, -1, -1}));

// The end is the position plus the compressed size, not the file size: 0xFFFFFFF0 + 0x30 leaves
// 0x20 in 32 bits, where 0x40 would leave 0x30.
TEST(FillTableEntries, WritesBothEntriesAndReturnsTheEndOfTheData) {
    std::vector<HashEntry> hashTable(4, HashEntry{HASH_ENTRY_EMPTY, HASH_ENTRY_EMPTY, HASH_ENTRY_EMPTY, HASH_ENTRY_EMPTY});
    std::vector<BlockEntry> blockTable(2, BlockEntry{0, 0, 0, 0});
    const std::uint32_t end = fillTableEntries(hashTable.data(), blockTable.data(), 2, 0x11, 0x22, 0x409,
                                               1, 0x30, 0x40, 0x80000200, 0xFFFFFFF0);
    EXPECT_EQ(end, 0x20u);  // wraps modulo 2^32
    const HashEntry& h = hashTable[2];
    EXPECT_EQ(h.hashA, 0x11u);
    EXPECT_EQ(h.hashB, 0x22u);
    EXPECT_EQ(h.locale, 0x409u);
    EXPECT_EQ(h.blockIndex, 1u);
    const BlockEntry& b = blockTable[1];
    EXPECT_EQ(b.filePos, 0xFFFFFFF0u);
    EXPECT_EQ(b.compressedSize, 0x30u);
    EXPECT_EQ(b.fileSize, 0x40u);
    EXPECT_EQ(b.flags, 0x80000200u);
    // Hash slot 2 and block index 1 differ on purpose: mixing them up would write to hash slot 1,
    // which must still be empty.
    EXPECT_EQ(hashTable[1].blockIndex, HASH_ENTRY_EMPTY);
}

}  // namespace
}  // namespace quentar::archive
