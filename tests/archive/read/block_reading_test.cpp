// Blocks read on several threads: every thread count hands each block's bytes on whole and in
// order, the same as on one thread, over blocks of every kind (compressed and encrypted with an
// adjusted key, read in runs across many batches or whole; uncompressed, plain or encrypted;
// empty) with failing ones among them that stop only themselves, a sink that takes no more, a
// block without a sink, and the progress told along the way; verify over them. Sectors longer
// than a batch, with blocks behind them, for sector sizes up to the largest.
#include "archive/read/block_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/format/names.h"
#include "archive/read/archive_verify.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/archive/read/imploded_sectors.h"
#include "tests/support/test_data.h"

namespace quentar::archive {
namespace {

using testing::Content;
using testing::makeContent;

constexpr std::uint32_t kSector = 4096;  // sector shift 3

// A file of the test archive and what a read of it hands on: everything, or the sectors before
// `brokenSector` (cut short as stored, so that it cannot decode).
struct Planned {
    std::string name;
    Bytes content;
    std::uint32_t flags;
    bool imploded = false;  // sectors made with the compressor (else every sector as read)
    std::int64_t brokenSector = -1;
    std::string errorStart;  // of the read's error; empty: the read is done
};

Bytes mixed(std::size_t size, std::uint32_t seed) {
    // A third random, which does not shrink and is stored as read.
    Bytes bytes = makeContent(Content::Compressible, size, seed);
    const Bytes noise = makeContent(Content::Random, size, seed + 1);
    for (std::size_t at = 0; at < size; at += 3 * kSector) {
        for (std::size_t i = at; i < size && i < at + kSector; ++i) bytes[i] = noise[i];
    }
    return bytes;
}

Planned plannedFile(std::string name, Bytes content, std::uint32_t flags, bool imploded = false,
                    std::int64_t brokenSector = -1, std::string errorStart = {}) {
    return Planned{std::move(name), std::move(content), flags,
                   imploded,        brokenSector,       std::move(errorStart)};
}

std::vector<Planned> plannedFiles() {
    const std::uint32_t exists = BLOCK_EXISTS;
    const std::uint32_t packed = BLOCK_EXISTS | BLOCK_COMPRESSED;
    return {
        // Far more than a batch, read in runs: its stored bytes are larger than a block read
        // whole.
        plannedFile("units\\big.mdx", mixed((3u << 20) + 123, 1),
                    packed | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED, true),
        plannedFile("empty.txt", {}, exists),
        plannedFile("plain.bin", makeContent(Content::Random, (5u << 19) + 7, 2), exists),
        plannedFile("cipher.bin", makeContent(Content::Random, 300000, 3),
                    exists | BLOCK_ENCRYPTED),
        // Small enough to be read whole; the eighth sector does not decode.
        plannedFile("broken.txt", makeContent(Content::Compressible, 200000, 4), packed, true, 7,
                    "block 4 sector 7: "),
        plannedFile("small.txt", makeContent(Content::Compressible, 5000, 5),
                    BLOCK_EXISTS | BLOCK_IMPLODED, true),
        // Read in runs, and broken well behind its first batch.
        plannedFile("late.bin", makeContent(Content::Random, 2u << 20, 6), packed | BLOCK_ENCRYPTED,
                    false, 300, "block 6 sector 300: "),
        plannedFile("after.txt", mixed(100000, 7), packed | BLOCK_ENCRYPTED, true),
    };
}

struct TestArchive {
    Archive archive;
    std::vector<Planned> files;
    std::vector<std::uint32_t> blocks;
    std::vector<std::uint32_t> keys;
};

TestArchive makeArchive() {
    TestArchive made;
    made.files = plannedFiles();
    ArchiveRecipe recipe;
    recipe.sectorShift = 3;
    recipe.hashTableEntries = 32;
    for (const Planned& planned : made.files) {
        FileRecipe file = fileOf(planned.name, planned.content, planned.flags);
        if ((planned.flags & COMPRESSION_FLAGS) != 0) {
            int compressed = 0;
            if (planned.imploded) {
                file.storedSectors = storedSectors(
                    planned.content, kSector, (planned.flags & BLOCK_COMPRESSED) != 0, compressed);
            } else {
                for (std::size_t at = 0; at < planned.content.size(); at += kSector) {
                    const std::size_t end = std::min(planned.content.size(), at + kSector);
                    file.storedSectors.emplace_back(
                        planned.content.begin() + static_cast<std::ptrdiff_t>(at),
                        planned.content.begin() + static_cast<std::ptrdiff_t>(end));
                }
            }
            if (planned.brokenSector >= 0) {
                Bytes& sector = file.storedSectors[static_cast<std::size_t>(planned.brokenSector)];
                sector.resize(sector.size() / 2);
                // Behind a type byte of a kind read here: damage, not a kind that cannot be.
                if ((planned.flags & BLOCK_COMPRESSED) != 0) sector[0] = SECTOR_TYPE_IMPLODE;
            }
        }
        recipe.files.push_back(file);
    }
    const BuiltArchive built = buildArchive(recipe);
    EXPECT_TRUE(openArchive(built.bytes, made.archive));
    for (std::size_t i = 0; i < made.files.size(); ++i) {
        made.blocks.push_back(built.fileBlocks[i]);
        made.keys.push_back(entryKeyOf(made.archive, built.fileBlocks[i], made.files[i].name));
    }
    return made;
}

// What each read handed on, and its outcome.
struct Outcome {
    std::vector<Bytes> taken;
    std::vector<bool> done;
    std::vector<std::string> errors;
    std::uint64_t progressed = 0;
};

// Reads every file and a block that is not there, on `threads` threads (0: no pool at all);
// the sink of `refusing` takes no more once it holds `refuseAfter` bytes, `dropped` has none.
Outcome readAll(const TestArchive& made, std::uint32_t threads, std::int64_t refusing = -1,
                std::size_t refuseAfter = 0, std::int64_t dropped = -1) {
    const std::size_t count = made.files.size() + 1;
    Outcome outcome;
    outcome.taken.resize(count);
    std::vector<ByteSink> sinks;
    for (std::size_t i = 0; i < count; ++i) {
        sinks.emplace_back(
            [&outcome, i, refusing, refuseAfter](const unsigned char* bytes, std::size_t length) {
                Bytes& taken = outcome.taken[i];
                if (static_cast<std::int64_t>(i) == refusing && taken.size() >= refuseAfter) {
                    return false;
                }
                taken.insert(taken.end(), bytes, bytes + length);
                return true;
            });
    }
    std::vector<BlockRead> reads(count);
    for (std::size_t i = 0; i < count; ++i) {
        reads[i].blockIndex = i < made.files.size() ? made.blocks[i] : 99;
        reads[i].key = i < made.files.size() ? made.keys[i] : 0;
        reads[i].sink = static_cast<std::int64_t>(i) == dropped ? nullptr : &sinks[i];
    }
    const ReadProgress progress = [&outcome](std::uint64_t bytes) { outcome.progressed += bytes; };
    ReadingThreads reading;
    if (threads > 0) {
        EXPECT_TRUE(startReadingThreads(reading, threads));
    }
    readBlocks(made.archive, reads.data(), count, threads > 0 ? &reading : nullptr, {}, &progress);
    for (const BlockRead& read : reads) {
        outcome.done.push_back(read.done);
        outcome.errors.push_back(read.error);
    }
    return outcome;
}

Bytes prefix(const Bytes& content, std::size_t length) {
    return Bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(length));
}

TEST(BlockReading, EveryThreadCountHandsOnTheSameBytesAsOneThread) {
    const TestArchive made = makeArchive();
    const Outcome alone = readAll(made, 0);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < made.files.size(); ++i) {
        const Planned& planned = made.files[i];
        SCOPED_TRACE(planned.name);
        if (planned.errorStart.empty()) {
            EXPECT_TRUE(alone.done[i]) << alone.errors[i];
            EXPECT_EQ(alone.taken[i], planned.content);
        } else {
            EXPECT_FALSE(alone.done[i]);
            EXPECT_EQ(alone.errors[i].rfind(planned.errorStart, 0), 0u) << alone.errors[i];
            EXPECT_EQ(
                alone.taken[i],
                prefix(planned.content, static_cast<std::size_t>(planned.brokenSector) * kSector));
        }
        total += alone.taken[i].size();
    }
    EXPECT_FALSE(alone.done.back());
    EXPECT_EQ(alone.errors.back(), "block 99 is not in the block table");
    EXPECT_EQ(alone.progressed, total);

    for (std::uint32_t threads : {1u, 2u, 3u, 8u, 16u}) {
        SCOPED_TRACE(threads);
        const Outcome several = readAll(made, threads);
        EXPECT_EQ(several.taken, alone.taken);
        EXPECT_EQ(several.done, alone.done);
        EXPECT_EQ(several.errors, alone.errors);
        EXPECT_EQ(several.progressed, alone.progressed);
    }
}

TEST(BlockReading, ASinkThatTakesNoMoreEndsOnlyItsOwnBlock) {
    const TestArchive made = makeArchive();
    const Outcome alone = readAll(made, 0);
    for (std::uint32_t threads : {0u, 4u}) {
        SCOPED_TRACE(threads);
        const Outcome refused = readAll(made, threads, 0, 1u << 20, 2);
        EXPECT_FALSE(refused.done[0]);
        EXPECT_EQ(refused.errors[0], "block 0: the output took no more");
        EXPECT_GE(refused.taken[0].size(), 1u << 20);
        EXPECT_EQ(refused.taken[0], prefix(made.files[0].content, refused.taken[0].size()));
        // Without a sink the block is decoded all the same, and done.
        EXPECT_TRUE(refused.done[2]);
        EXPECT_TRUE(refused.taken[2].empty());
        for (std::size_t i = 1; i < made.files.size(); ++i) {
            if (i == 2) continue;
            EXPECT_EQ(refused.taken[i], alone.taken[i]) << made.files[i].name;
            EXPECT_EQ(refused.done[i], alone.done[i]) << made.files[i].name;
            EXPECT_EQ(refused.errors[i], alone.errors[i]) << made.files[i].name;
        }
    }
}

// verify decodes every block on the threads it is given and names the same problems, in the
// order of the blocks, whatever their number.
TEST(BlockReading, VerifyNamesTheSameProblemsOnEveryThreadCount) {
    const TestArchive made = makeArchive();
    const std::vector<std::string> alone = verifyArchive(made.archive);
    ASSERT_EQ(alone.size(), 2u);
    EXPECT_EQ(alone[0].rfind("block 4 sector 7: ", 0), 0u) << alone[0];
    EXPECT_EQ(alone[1].rfind("block 6 sector 300: ", 0), 0u) << alone[1];
    for (std::uint32_t threads : {2u, 5u, 16u}) {
        ReadingThreads reading;
        ASSERT_TRUE(startReadingThreads(reading, threads));
        std::uint64_t told = 0;
        const ReadProgress progress = [&told](std::uint64_t bytes) { told += bytes; };
        VerifyOptions options;
        options.reading = &reading;
        options.progress = &progress;
        EXPECT_EQ(verifyArchive(made.archive, options), alone) << threads;
        EXPECT_LE(told, bytesToDecode(made.archive));
        EXPECT_GT(told, 0u);
    }
}

// A sector longer than a batch is held alone; the blocks behind it, small or long, go into the
// batches that follow, on one thread and on many, for every sector size up to the largest.
TEST(BlockReading, BlocksBehindASectorLongerThanABatchAreReadToo) {
    const std::uint32_t packed = BLOCK_EXISTS | BLOCK_COMPRESSED;
    for (std::uint16_t shift :
         {std::uint16_t{12}, std::uint16_t{14}, std::uint16_t{17}, std::uint16_t{20}}) {
        SCOPED_TRACE(shift);
        const std::uint32_t sectorSize = 512u << shift;
        // Files of one sector each, the long ones stored as read (random bytes do not shrink).
        const std::vector<Planned> files = {
            plannedFile("long.bin", makeContent(Content::Random, (3u << 19) + 5, 1), packed),
            plannedFile("small.txt", makeContent(Content::Compressible, 15, 2), packed, true),
            plannedFile("cipher.txt", makeContent(Content::Compressible, 3000, 3),
                        packed | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED, true),
            plannedFile("long2.bin", makeContent(Content::Random, (5u << 18) + 9, 4),
                        packed | BLOCK_ENCRYPTED),
            plannedFile("plain.txt", makeContent(Content::Compressible, 40, 5), BLOCK_EXISTS),
        };
        ArchiveRecipe recipe;
        recipe.sectorShift = shift;
        for (const Planned& planned : files) {
            FileRecipe file = fileOf(planned.name, planned.content, planned.flags);
            if ((planned.flags & COMPRESSION_FLAGS) != 0) {
                int compressed = 0;
                file.storedSectors =
                    planned.imploded ? storedSectors(planned.content, sectorSize, true, compressed)
                                     : std::vector<Bytes>{planned.content};
            }
            recipe.files.push_back(file);
        }
        const BuiltArchive built = buildArchive(recipe);
        Archive archive;
        ASSERT_TRUE(openArchive(built.bytes, archive));
        EXPECT_EQ(verifyArchive(archive), std::vector<std::string>{});
        for (std::uint32_t threads : {0u, 4u}) {
            SCOPED_TRACE(threads);
            std::vector<Bytes> taken(files.size());
            std::vector<ByteSink> sinks;
            std::vector<BlockRead> reads(files.size());
            for (std::size_t i = 0; i < files.size(); ++i) {
                sinks.emplace_back([&taken, i](const unsigned char* bytes, std::size_t length) {
                    taken[i].insert(taken[i].end(), bytes, bytes + length);
                    return true;
                });
            }
            for (std::size_t i = 0; i < files.size(); ++i) {
                reads[i].blockIndex = built.fileBlocks[i];
                reads[i].key = entryKeyOf(archive, built.fileBlocks[i], files[i].name);
                reads[i].sink = &sinks[i];
            }
            ReadingThreads reading;
            if (threads > 0) {
                ASSERT_TRUE(startReadingThreads(reading, threads));
            }
            readBlocks(archive, reads.data(), reads.size(), threads > 0 ? &reading : nullptr);
            for (std::size_t i = 0; i < files.size(); ++i) {
                EXPECT_TRUE(reads[i].done) << files[i].name << ": " << reads[i].error;
                EXPECT_EQ(taken[i], files[i].content) << files[i].name;
            }
        }
    }
}

// The single-block extraction is the same reader on the calling thread.
TEST(BlockReading, ExtractingOneBlockGivesWhatReadingItAmongOthersGives) {
    const TestArchive made = makeArchive();
    const Outcome alone = readAll(made, 0);
    for (std::size_t i = 0; i < made.files.size(); ++i) {
        Bytes out;
        std::string error;
        const bool done =
            extractBlockWithKey(made.archive, made.blocks[i], made.keys[i], out, error);
        EXPECT_EQ(done, alone.done[i]) << made.files[i].name;
        EXPECT_EQ(error, alone.errors[i]);
        if (done) {
            EXPECT_EQ(out, made.files[i].content);
        }
    }
}

}  // namespace
}  // namespace quentar::archive
