// A block's bytes handed on as stored or encrypted again: with a pool and a reader thread of
// its own (a block of several pieces), with a pool, or on the calling thread alone, the bytes are
// the same and, encrypted back, the block as stored; other tools' single unit and sector
// checksums re-keyed as their streams lie; the failures tell their cause in the code.
#include "archive/read/block_transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/read/block_reading.h"
#include "cipher/block_cipher.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/test_data.h"

namespace quentar::archive {
namespace {

using testing::Content;
using testing::makeContent;

ByteSink appendingTo(Bytes& out) {
    return [&out](const unsigned char* bytes, std::size_t count) {
        out.insert(out.end(), bytes, bytes + count);
        return true;
    };
}

TEST(TransferBlock, TheSameBytesOnEveryThreadAndBackToTheStoredOnes) {
    // An uncompressed encrypted block of several pieces (its sectors are its cipher streams)
    // and a compressed one whose offset table is encrypted again too.
    ArchiveRecipe recipe;
    recipe.files = {
        fileOf("BIG.BIN", makeContent(Content::Random, 5 * TRANSFER_PIECE_BYTES + 123, 1),
               BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED),
        fileOf("SMALL.TXT", makeContent(Content::Compressible, 20000, 2),
               BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED | BLOCK_COMPRESSED)};
    const BuiltArchive built = buildArchive(recipe);
    Archive archive;
    ASSERT_TRUE(openArchive(built.bytes, archive));
    platform::JobPool pool;
    ASSERT_TRUE(platform::openJobPool(pool, 3));
    for (std::size_t f = 0; f < recipe.files.size(); ++f) {
        SCOPED_TRACE(recipe.files[f].name);
        const std::uint32_t block = built.fileBlocks[f];
        const BlockEntry& entry = archive.blockTable[block];
        const auto start = archive.archiveStart + entry.filePos;
        const Bytes stored(built.bytes.begin() + start,
                           built.bytes.begin() + start + entry.compressedSize);
        const std::uint32_t key = entryKeyOf(archive, block, recipe.files[f].name);
        const BlockKeys there{true, key, key + 0x9E3779B9u};
        Bytes alone;
        ASSERT_TRUE(transferBlock(archive, block, there, appendingTo(alone)).ok());
        EXPECT_EQ(alone.size(), stored.size());
        EXPECT_NE(alone, stored);
        Bytes pooled;
        TransferRoom room;
        ASSERT_TRUE(transferBlock(archive, block, there, appendingTo(pooled), &pool, &room).ok());
        EXPECT_EQ(pooled, alone);
        // Encrypted back from the other key: the block as stored. The copy is read as an
        // archive of its own, the block in its place.
        Bytes moved = built.bytes;
        std::copy(alone.begin(), alone.end(), moved.begin() + start);
        Archive other;
        ASSERT_TRUE(openArchive(moved, other));
        Bytes back;
        ASSERT_TRUE(transferBlock(other, block, BlockKeys{true, there.to, there.from},
                                  appendingTo(back), &pool, &room)
                        .ok());
        EXPECT_EQ(back, stored);
        Bytes plain;
        ASSERT_TRUE(transferBlock(archive, block, BlockKeys{}, appendingTo(plain)).ok());
        EXPECT_EQ(plain, stored);
    }
}

// The block's bytes read back from `archive` under `key`, or empty with the failure.
Bytes readBack(const Archive& archive, std::uint32_t block, std::uint32_t key, std::string& error) {
    Bytes out;
    const ByteSink sink = appendingTo(out);
    BlockRead read;
    read.blockIndex = block;
    read.key = key;
    read.sink = &sink;
    readBlocks(archive, &read, 1, nullptr);
    error = read.error;
    return read.done ? out : Bytes{};
}

TEST(TransferBlock, OtherToolsLayoutsReadBackUnderTheNewKey) {
    // A single unit is one cipher stream, however long (here longer than a piece); under
    // sector checksums the checksum table is one more stream behind the last sector.
    const std::uint32_t keyed = BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED;
    ArchiveRecipe recipe;
    recipe.files = {
        fileOf("UNIT.BIN", makeContent(Content::Random, 3 * TRANSFER_PIECE_BYTES + 77, 3),
               keyed | BLOCK_SINGLE_UNIT),
        fileOf("SUMS.TXT", makeContent(Content::Compressible, 30000, 4),
               keyed | BLOCK_COMPRESSED | BLOCK_SECTOR_CHECKSUMS)};
    recipe.files[1].checksums = makeContent(Content::Random, 4 * 8, 5);
    const BuiltArchive built = buildArchive(recipe);
    Archive archive;
    ASSERT_TRUE(openArchive(built.bytes, archive));
    platform::JobPool pool;
    ASSERT_TRUE(platform::openJobPool(pool, 3));
    for (std::size_t f = 0; f < recipe.files.size(); ++f) {
        SCOPED_TRACE(recipe.files[f].name);
        const std::uint32_t block = built.fileBlocks[f];
        const BlockEntry& entry = archive.blockTable[block];
        const auto start = archive.archiveStart + entry.filePos;
        const std::uint32_t key = entryKeyOf(archive, block, recipe.files[f].name);
        const BlockKeys there{true, key, key + 0x9E3779B9u};
        for (platform::JobPool* threads : {static_cast<platform::JobPool*>(nullptr), &pool}) {
            SCOPED_TRACE(threads != nullptr ? "pool" : "alone");
            Bytes moved = built.bytes;
            Bytes bytes;
            ASSERT_TRUE(transferBlock(archive, block, there, appendingTo(bytes), threads).ok());
            ASSERT_EQ(bytes.size(), entry.compressedSize);
            std::copy(bytes.begin(), bytes.end(), moved.begin() + start);
            Archive other;
            ASSERT_TRUE(openArchive(moved, other));
            std::string error;
            EXPECT_EQ(readBack(other, block, there.to, error), recipe.files[f].content) << error;
            if ((entry.flags & BLOCK_SECTOR_CHECKSUMS) == 0) continue;
            std::vector<std::uint32_t> bounds;
            ASSERT_TRUE(readOffsetTable(other, block, there.to, bounds, error)) << error;
            const std::size_t sectors = bounds.size() - 2;
            Bytes checksums(bytes.begin() + bounds[sectors], bytes.begin() + bounds[sectors + 1]);
            cipher::decryptWithKey(there.to + static_cast<std::uint32_t>(sectors), checksums.data(),
                                   static_cast<std::uint32_t>(checksums.size()));
            EXPECT_EQ(checksums, recipe.files[f].checksums);
        }
    }
}

TEST(TransferBlock, AFailureTellsItsCause) {
    ArchiveRecipe recipe;
    recipe.files = {fileOf("A.BIN", makeContent(Content::Random, 3 * TRANSFER_PIECE_BYTES, 1),
                           BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED)};
    const BuiltArchive built = buildArchive(recipe);
    Archive archive;
    ASSERT_TRUE(openArchive(built.bytes, archive));
    const std::uint32_t block = built.fileBlocks[0];
    const BlockKeys keys{true, entryKeyOf(archive, block, "A.BIN"), 1};
    // The output that takes two pieces and no more.
    int taken = 0;
    const ByteSink refusing = [&taken](const unsigned char*, std::size_t) { return ++taken <= 2; };
    platform::JobPool pool;
    ASSERT_TRUE(platform::openJobPool(pool, 2));
    struct Row {
        const char* label;
        const Archive* archive;
        std::uint32_t block;
        const ByteSink* sink;
        ErrorCode code;
        std::string message;
    };
    Bytes ignored;
    const ByteSink taking = appendingTo(ignored);
    const std::vector<Row> rows = {
        {"no such block", &archive, 7, &taking, ErrorCode::InvalidArchive,
         "block 7 is not in the block table"},
        {"the output refuses", &archive, block, &refusing, ErrorCode::WriteFailed,
         "block " + std::to_string(block) + ": the output took no more"},
    };
    for (const Row& row : rows) {
        for (platform::JobPool* threads : {static_cast<platform::JobPool*>(nullptr), &pool}) {
            SCOPED_TRACE(std::string(row.label) + (threads != nullptr ? ", pool" : ""));
            taken = 0;
            const Status status = transferBlock(*row.archive, row.block, keys, *row.sink, threads);
            EXPECT_EQ(status.code(), row.code);
            EXPECT_EQ(status.message(), row.message);
        }
    }
    // A block entry that claims more bytes than the file holds.
    Archive claiming;
    ASSERT_TRUE(openArchive(built.bytes, claiming));
    claiming.blockTable[block].compressedSize += 1u << 24;
    EXPECT_EQ(transferBlock(claiming, block, keys, taking).code(), ErrorCode::CutShort);
}

}  // namespace
}  // namespace quentar::archive
