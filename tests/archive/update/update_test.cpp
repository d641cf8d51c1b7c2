// The update engine in process: a batch of files is the same archive as one addition per file,
// for every thread count; refusals change nothing; a file that is not the one whose size was
// taken, or that changes while it is read, is refused and the archive put back.
#include "archive/update/update.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "archive/format/names.h"
#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

namespace quentar::archive {
namespace {

using archive::Bytes;
using testing::Content;
using testing::makeContent;
using testing::readAll;
using testing::TempDir;
using testing::writeAll;

struct Source {
    std::string name;  // relative path, as stored (before upper-casing)
    Bytes content;
    std::uint32_t mode;
    std::uint32_t locale = 0;
};

// A file to add with the strings it points at kept alive.
struct Pending {
    // `file` points into the two strings beside it. A short string may keep its text inside the
    // object itself, so moving or copying a Pending can leave `file` pointing at the old one. That
    // is why pendingFiles sizes its vector at the start and sets the pointers last, and why a
    // Pending has to stay in place until its update is over.
    std::string openPath;
    std::string name;
    FileSource file{};
};

std::vector<Pending> pendingFiles(const TempDir& dir, const std::vector<Source>& sources) {
    std::vector<Pending> pending(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Inputs are numbered because a batch may hold one stored name several times; files named
        // after it would overwrite each other. A second call for the same folder reuses in0, in1
        // and so on, so the earlier update has to be finished by then.
        std::string input = "in";
        input += std::to_string(i);
        pending[i].openPath = dir / input;
        writeAll(pending[i].openPath, sources[i].content);
        pending[i].name = sources[i].name;
        upperCaseInPlace(pending[i].name.data());
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        FileSource& f = pending[i].file;
        f.openPath = pending[i].openPath.c_str();
        f.name = pending[i].name.c_str();
        f.keyName = fileNamePart(f.name);
        f.mode = sources[i].mode;
        f.locale = sources[i].locale;
        f.size = static_cast<std::uint32_t>(sources[i].content.size());
        platform::FileHandle h = platform::openForReading(f.openPath);
        EXPECT_TRUE(platform::isOpen(h));
        EXPECT_TRUE(platform::fileStamp(h, &f.stamp));
        platform::closeFile(h);
    }
    return pending;
}

// The shortfall says something only when the status is OutOfHashSpace.
struct Outcome {
    UpdateStatus status;
    CapacityShortfall shortfall;
};

// One update of `archivePath` with the given files; `between` runs after the checks and
// before the first write.
template <typename Between>
Outcome runUpdate(const std::string& archivePath, std::vector<Pending>& pending,
                  std::uint32_t threads, Between between) {
    ArchiveUpdate update;
    update.archiveOpenPath = archivePath.c_str();
    update.archivePath = archivePath.c_str();
    update.threads = threads;
    // Only the FileSource is copied; its pointers still lead into `pending`, which has to outlive
    // the update.
    std::vector<FileSource> files;
    for (Pending& p : pending) files.push_back(p.file);
    // Each step runs only if the one before it was Ok, and the first refusal is the status
    // returned. `between` is therefore not called when reading or preparing fails.
    UpdateStatus status = readArchive(update);
    if (status == UpdateStatus::Ok) {
        status = prepareUpdate(update, files.data(), static_cast<std::uint32_t>(files.size()));
    }
    if (status == UpdateStatus::Ok) {
        between();
        status = writeUpdate(update);
    }
    // Copied before releaseUpdate, which is called after a failure too, so that the caller can
    // read the archive or update it again at once.
    const Outcome outcome{status, update.details.shortfall};
    releaseUpdate(update);
    return outcome;
}

Outcome runUpdate(const std::string& archivePath, std::vector<Pending>& pending,
                  std::uint32_t threads = 1) {
    return runUpdate(archivePath, pending, threads, [] {});
}

archive::ArchiveRecipe startingArchive() {
    archive::ArchiveRecipe recipe;
    recipe.hashTableEntries = 64;
    recipe.files = {archive::fileOf("UNITS\\OLD.TXT", makeContent(Content::Compressible, 5000))};
    return recipe;
}

// units\a.txt comes three times: 10000 bytes, then a single byte under the same locale, which
// takes its place within the batch, then 300 bytes under locale 0x409. units\old.txt replaces the
// file startingArchive puts in, as names are upper-cased before they are added. The order matters,
// because a later entry has to win just as it would in an update of its own.
std::vector<Source> batchOf(std::uint32_t mode) {
    return {
        {"units\\a.txt", makeContent(Content::Compressible, 10000, 1), mode},
        {"units\\old.txt", makeContent(Content::Random, 4097, 2), mode},  // replaces
        {"maps\\b.bin", makeContent(Content::Random, 70000, 3), mode},
        {"units\\a.txt", makeContent(Content::Pattern, 1, 4), mode},  // replaces a.txt again
        {"units\\a.txt", makeContent(Content::Compressible, 300, 5), mode, 0x409},
        {"c.txt", makeContent(Content::Compressible, 200000, 6), mode},
    };
}

class BatchEqualsSingleAdditions : public ::testing::TestWithParam<std::uint32_t> {};

// The expected archive grows by one update per source, each starting from what the last one left.
// The batch then has to give the same bytes in a single update, which covers the layout of data
// and tables as well as the files' contents.
TEST_P(BatchEqualsSingleAdditions, ForEveryThreadCount) {
    const std::uint32_t mode = GetParam();
    const std::vector<Source> sources = batchOf(mode);
    const archive::BuiltArchive start = archive::buildArchive(startingArchive());

    TempDir one;
    writeAll(one / "a.mpq", start.bytes);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::vector<Pending> single = pendingFiles(one, {sources[i]});
        ASSERT_EQ(runUpdate(one / "a.mpq", single).status, UpdateStatus::Ok) << i;
    }
    const Bytes expected = readAll(one / "a.mpq");
    archive::Archive archive;
    ASSERT_TRUE(archive::openArchive(expected, archive));
    // Equal bytes would not show an error that both ways share, so the expected archive is
    // verified by itself first.
    EXPECT_TRUE(archive::verifyArchive(archive).empty());

    // The counts cover one thread, a few, and more threads than the six files of the batch.
    for (std::uint32_t threads : {1u, 2u, 7u}) {
        TempDir batch;
        writeAll(batch / "a.mpq", start.bytes);
        std::vector<Pending> pending = pendingFiles(batch, sources);
        ASSERT_EQ(runUpdate(batch / "a.mpq", pending, threads).status, UpdateStatus::Ok);
        EXPECT_EQ(readAll(batch / "a.mpq"), expected) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, BatchEqualsSingleAdditions, ::testing::Values(0x00, 0x03, 0x20, 0x23, 0x11));

// The archive as read is owned by the update: one let go of without releaseUpdate, after its
// exclusive open, closes its handles, and the archive is free for the next update.
TEST(ArchiveSnapshot, AnUpdateLetGoOfClosesItsHandles) {
    TempDir dir;
    writeAll(dir / "a.mpq", archive::buildArchive(startingArchive()).bytes);
    std::vector<Pending> pending =
        pendingFiles(dir, {{"a.txt", makeContent(Content::Compressible, 9000), 0x23}});
    {
        ArchiveUpdate update;
        const std::string path = dir / "a.mpq";
        update.archiveOpenPath = update.archivePath = path.c_str();
        ASSERT_EQ(readArchive(update), UpdateStatus::Ok);
        ASSERT_EQ(prepareUpdate(update, &pending[0].file, 1), UpdateStatus::Ok);
        // Makes sure the update really holds its write handle; without that, the second update
        // below would prove nothing.
        ASSERT_TRUE(platform::isOpen(update.archive.writeHandle));
    }
    EXPECT_EQ(runUpdate(dir / "a.mpq", pending).status, UpdateStatus::Ok);
}

TEST(UpdateFromMemory, BytesInMemoryAreStoredAsTheSameFileOnDisk) {
    for (std::uint32_t mode : {0x00u, 0x23u}) {
        const Bytes start = archive::buildArchive(startingArchive()).bytes;
        const std::vector<Source> sources = {{"a.txt", makeContent(Content::Compressible, 9000), mode},
                                             {"b.txt", makeContent(Content::Random, 5000), mode}};
        TempDir disk;
        writeAll(disk / "a.mpq", start);
        std::vector<Pending> fromDisk = pendingFiles(disk, sources);
        ASSERT_EQ(runUpdate(disk / "a.mpq", fromDisk, 3).status, UpdateStatus::Ok);

        TempDir memory;
        writeAll(memory / "a.mpq", start);
        std::vector<Pending> fromMemory = pendingFiles(memory, sources);
        // Only b.txt comes from memory, so the batch mixes both kinds of source. Its size and
        // stamp are still those taken from disk, while the path is replaced by one that names no
        // file: an attempt to open it would fail the update.
        fromMemory[1].file.content = sources[1].content.data();
        fromMemory[1].file.openPath = "not opened";
        ASSERT_EQ(runUpdate(memory / "a.mpq", fromMemory, 3).status, UpdateStatus::Ok);
        EXPECT_EQ(readAll(memory / "a.mpq"), readAll(disk / "a.mpq")) << mode;
    }
}

// An update that does not fit tells which table is full and the table size that fits once
// compacted; the archive stays as it was.
TEST(UpdateRefusals, OutOfHashSpaceTellsWhichTableIsFullAndChangesNothing) {
    struct Row {
        const char* label;
        std::uint32_t hashEntries;
        std::vector<const char*> stored;  // a name behind a '-' has a block but no slot
        std::vector<const char*> added;
        bool blockTableFull;
        // The figures expected in the CapacityShortfall. The needed ones count what the added
        // files ask for, not totals, and a name that is already stored counts too: adding A to a
        // table full with A to D needs one slot and one block.
        std::uint32_t usedSlots, freeSlots, neededSlots, blockEntries, reachedBlocks, neededBlocks,
            entriesThatFit;
        std::uint32_t sharingSlots = 0;  // more slots that name the first file's block
    };
    // In the first row 1 block entry and 4 new ones make 5, too many for 4, and the next power of
    // two is 8. The slots are short as well, with 3 free for 4 names, yet it is the block table
    // that is reported.
    const Row rows[] = {
        {"more blocks than the table takes",
         4,
         {"X.TXT"},
         {"f0", "f1", "f2", "f3"},
         true,
         1,
         3,
         4,
         1,
         1,
         4,
         8},
        // Replaced files keep their block entries: compacting at the same size makes room.
        {"block table full of replaced files",
         4,
         {"-X.TXT", "-X.TXT", "X.TXT", "Y.TXT"},
         {"f0"},
         true,
         2,
         2,
         1,
         4,
         2,
         1,
         4},
        {"block table full from the start",
         4,
         {"A", "B", "C", "D"},
         {"A"},
         true,
         4,
         0,
         1,
         4,
         4,
         1,
         8},
        // Two more slots name the block of A: the slots run out before the block entries.
        {"no free slot left", 4, {"A"}, {"H", "I"}, false, 3, 1, 2, 1, 1, 2, 8, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        archive::ArchiveRecipe recipe;
        recipe.hashTableEntries = row.hashEntries;
        for (const char* name : row.stored) {
            recipe.files.push_back(archive::fileOf(name[0] == '-' ? name + 1 : name, Bytes{1}));
            recipe.files.back().hashed = name[0] != '-';
        }
        // Built a first time only to learn which slot the first file landed in. The loop then
        // fills the lowest other slots: with A in slot 1 and two to share, it takes 0 and 2.
        // `added` counts entries placed and not slots passed, so `sharingSlots` has to stay below
        // the table size for the loop to end.
        archive::BuiltArchive built = archive::buildArchive(recipe);
        for (std::uint32_t slot = 0, added = 0; added < row.sharingSlots; ++slot) {
            if (static_cast<std::int64_t>(slot) == built.fileSlots[0]) continue;
            recipe.rawHashEntries.push_back({slot, HashEntry{slot, slot, 0, 0}});
            ++added;
        }
        built = archive::buildArchive(recipe);
        TempDir dir;
        writeAll(dir / "a.mpq", built.bytes);
        std::vector<Source> sources;
        for (const char* name : row.added) sources.push_back({name, Bytes{2, 3}, 0});
        std::vector<Pending> pending = pendingFiles(dir, sources);
        const Outcome outcome = runUpdate(dir / "a.mpq", pending);
        EXPECT_EQ(outcome.status, UpdateStatus::OutOfHashSpace);
        const CapacityShortfall& s = outcome.shortfall;
        EXPECT_EQ(s.blockTableFull, row.blockTableFull);
        EXPECT_EQ(s.hashEntries, row.hashEntries);
        EXPECT_EQ(s.usedSlots, row.usedSlots);
        EXPECT_EQ(s.freeSlots, row.freeSlots);
        EXPECT_EQ(s.neededSlots, row.neededSlots);
        EXPECT_EQ(s.blockEntries, row.blockEntries);
        EXPECT_EQ(s.reachedBlocks, row.reachedBlocks);
        EXPECT_EQ(s.neededBlocks, row.neededBlocks);
        // Counts the blocks a slot still reaches, not all entries: with 4 block entries of which 2
        // are reached, one more file makes 3, so a table of 4 is enough once compacted.
        EXPECT_EQ(hashEntriesThatFit(s), row.entriesThatFit);
        EXPECT_EQ(readAll(dir / "a.mpq"), built.bytes);
    }
}

TEST(UpdateRefusals, AFileReplacedAfterItsSizeWasTakenIsNotStored) {
    const Bytes start = archive::buildArchive(startingArchive()).bytes;
    TempDir dir;
    writeAll(dir / "a.mpq", start);
    std::vector<Pending> pending = pendingFiles(dir, {{"a.txt", Bytes(5000, 7), 0x23}});
    // Another file of the same size put in its place: the identity tells them apart.
    writeAll(dir / "other", Bytes(5000, 8));
    // The rename comes after the stamp was taken. Both files hold 5000 bytes, so a check of the
    // size alone would let the new one through.
    ASSERT_EQ(std::rename((dir / "other").c_str(), pending[0].openPath.c_str()), 0);
    EXPECT_EQ(runUpdate(dir / "a.mpq", pending).status, UpdateStatus::ReadFailed);
    EXPECT_EQ(readAll(dir / "a.mpq"), start);
}

TEST(UpdateRefusals, AFileThatGrowsWhileItIsReadIsRefusedAndTheArchivePutBack) {
    for (std::uint32_t mode : {0x00u, 0x23u}) {
        const Bytes start = archive::buildArchive(startingArchive()).bytes;
        TempDir dir;
        writeAll(dir / "a.mpq", start);
        std::vector<Pending> pending =
            pendingFiles(dir, {{"a.txt", makeContent(Content::Compressible, 9000), mode}});
        const std::string path = pending[0].openPath;
        const Outcome outcome = runUpdate(dir / "a.mpq", pending, 1, [&] {
            // Runs after prepareUpdate has accepted the file and before writeUpdate reads it, so
            // 9004 bytes meet a recorded size of 9000. The unnamed stream is closed at the end of
            // the statement, which puts the bytes in the file before writing starts. Appending
            // keeps it the same file, unlike the rename above.
            std::ofstream(path, std::ios::binary | std::ios::app) << "more";
        });
        EXPECT_EQ(outcome.status, UpdateStatus::ReadFailed) << mode;
        EXPECT_EQ(readAll(dir / "a.mpq"), start) << mode;
    }
}

}  // namespace
}  // namespace quentar::archive
