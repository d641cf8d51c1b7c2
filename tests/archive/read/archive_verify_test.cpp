// verify with the names of the slots: an encrypted block is checked under the key each name that
// reaches it gives, as extract reads it, and each entry whose key does not read its block is a
// problem of its own; a block is decoded once for each key that holds, and once only where the
// key does not follow the name; a block no known name reaches keeps the key its offset table
// gives.
#include "archive/read/archive_verify.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/read/archive_reader.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/test_data.h"

namespace quentar::archive {
namespace {

using testing::Content;
using testing::makeContent;

constexpr std::uint32_t PLAIN_KEY = BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_COMPRESSED;

// A file of one test archive: its name, the flags its data are laid out by and those its block
// entry then says (0: the same), the file whose block its slot is pointed at (its own when
// none), and whether verify is given its name.
struct Entry {
    std::string name;
    std::uint32_t flags;
    std::uint32_t entryFlags;
    std::size_t size;
    std::int64_t blockOf = -1;
    bool named = true;
};

struct Verified {
    std::vector<std::string> problems;
    std::uint64_t decoded = 0;  // the bytes told as decoded
    std::vector<std::int64_t> slots;
    std::vector<std::uint32_t> blocks;
};

Verified verifyEntries(const std::vector<Entry>& entries, bool decodeFiles = true) {
    ArchiveRecipe recipe;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        recipe.files.push_back(
            fileOf(entries[i].name,
                   makeContent(Content::Random, entries[i].size, static_cast<std::uint32_t>(i)),
                   entries[i].flags));
    }
    const BuiltArchive sound = buildArchive(recipe);
    Archive opened;
    EXPECT_TRUE(openArchive(sound.bytes, opened));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].entryFlags != 0) {
            BlockEntry block = opened.blockTable[sound.fileBlocks[i]];
            block.flags = entries[i].entryFlags;
            recipe.files[i].blockOverride = block;
        }
        if (entries[i].blockOf < 0) continue;
        const auto slot = static_cast<std::uint32_t>(sound.fileSlots[i]);
        HashEntry entry = opened.hashTable[slot];
        entry.blockIndex = sound.fileBlocks[static_cast<std::size_t>(entries[i].blockOf)];
        recipe.rawHashEntries.emplace_back(slot, entry);
    }
    Archive archive;
    EXPECT_TRUE(openArchive(buildArchive(recipe).bytes, archive));
    std::vector<std::string> names(archive.hashTable.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].named) names[static_cast<std::size_t>(sound.fileSlots[i])] = entries[i].name;
    }
    Verified verified;
    const ReadProgress progress = [&verified](std::uint64_t bytes) { verified.decoded += bytes; };
    VerifyOptions options;
    options.decodeFiles = decodeFiles;
    options.progress = &progress;
    options.slotNames = &names;
    verified.problems = verifyArchive(archive, options);
    verified.slots = sound.fileSlots;
    verified.blocks = sound.fileBlocks;
    return verified;
}

std::string entryLine(const Verified& verified, std::size_t file, const std::string& name) {
    return "hash slot " + std::to_string(verified.slots[file]) + " (" + name +
           "): under the key its name gives, block ";
}

TEST(VerifyKeys, EachEntryWhoseKeyDoesNotReadItsBlockIsNamed) {
    struct Row {
        const char* label;
        std::vector<Entry> entries;
        std::vector<std::size_t> failing;  // the entries named in the problems, in slot order
        std::uint64_t decoded;
    };
    const Row rows[] = {
        {"sound, every key mode",
         {{"A.TXT", PACKED, 0, 9000}, {"UNITS\\B.TXT", PLAIN_KEY, 0, 5000}},
         {},
         14000},
        {"the adjusted-key flag cleared",
         {{"A.TXT", PACKED, PLAIN_KEY, 9000}, {"B.TXT", PLAIN_KEY, 0, 5000}},
         {0},
         5000},
        {"the adjusted-key flag set",
         {{"A.TXT", PACKED, 0, 9000}, {"B.TXT", PLAIN_KEY, PLAIN_KEY | BLOCK_KEY_ADJUSTED, 5000}},
         {1},
         9000},
        // A.TXT's own block, which no slot reaches then, reads under the key of its table.
        {"a slot pointed at another file's block",
         {{"A.TXT", PACKED, 0, 9000, 1}, {"B.TXT", PLAIN_KEY, 0, 5000}},
         {0},
         14000},
        // A's block is decoded once, under the key that holds; B's, which no slot reaches, under
        // the key of its table.
        {"two names of other keys on one block",
         {{"A.TXT", PLAIN_KEY, 0, 9000}, {"B.TXT", PLAIN_KEY, 0, 5000, 0}},
         {1},
         14000},
        // Where no name's key holds, an entry without a known name keeps the key of the table.
        {"a wrong name beside an unknown one",
         {{"A.TXT", PLAIN_KEY, 0, 9000, 1}, {"B.TXT", PLAIN_KEY, 0, 5000, -1, false}},
         {0},
         14000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const Verified verified = verifyEntries(row.entries);
        std::string lines;
        for (const std::string& line : verified.problems) lines += line + "\n";
        ASSERT_EQ(verified.problems.size(), row.failing.size()) << lines;
        for (std::size_t i = 0; i < row.failing.size(); ++i) {
            const std::size_t file = row.failing[i];
            const Entry& entry = row.entries[file];
            const std::size_t target =
                entry.blockOf < 0 ? file : static_cast<std::size_t>(entry.blockOf);
            const std::string lead = entryLine(verified, file, entry.name) +
                                     std::to_string(verified.blocks[target]) +
                                     ": offset table entry 0 is ";
            EXPECT_EQ(verified.problems[i].rfind(lead, 0), 0u) << verified.problems[i];
        }
        EXPECT_EQ(verified.decoded, row.decoded);
        // Without decoding the sectors the same entries are named.
        EXPECT_EQ(verifyEntries(row.entries, false).problems, verified.problems);
    }
}

// A block reached by several names is decoded once where their keys are the same: names of the
// same last part, or any names of a block whose key does not follow them.
TEST(VerifyKeys, ABlockThatSeveralNamesReachIsDecodedOncePerKey) {
    struct Row {
        const char* label;
        std::vector<Entry> entries;
    };
    const Row rows[] = {
        {"names of one last part, plain key",
         {{"UNITS\\A.TXT", PLAIN_KEY, 0, 9000}, {"OTHER\\A.TXT", BLOCK_EXISTS, 0, 10, 0}}},
        {"names of one last part, adjusted key",
         {{"UNITS\\A.TXT", PACKED, 0, 9000}, {"X\\Y\\A.TXT", BLOCK_EXISTS, 0, 10, 0}}},
        {"other names, not encrypted",
         {{"A.TXT", BLOCK_EXISTS | BLOCK_COMPRESSED, 0, 9000}, {"B.TXT", BLOCK_EXISTS, 0, 10, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const Verified verified = verifyEntries(row.entries);
        EXPECT_EQ(verified.problems, std::vector<std::string>{});
        EXPECT_EQ(verified.decoded, 9000u);  // the second file's own block is not compressed
    }
}

}  // namespace
}  // namespace quentar::archive
