// What the edit tells before its commit: compareStored tells an entry that holds a file (its
// block read back, never compressed again) from one that does not, in every mode, for files that share a batch and
// files that span several, on one thread and on many, and names a file it cannot read;
// footprintOf tells what the tables would hold, and what room no block holds. An edit committed in
// place on what an interrupted update left (its tables far behind the blocks) writes the archive a
// clean edit writes; the tool's update leaves that room.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "archive/edit/archive_edit.h"
#include "archive/format/names.h"
#include "archive/format/table_codec.h"
#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "archive/read/listfile.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/archive/edit/edit_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

namespace quentar::archive {
namespace {

using testing::archiveOf;
using testing::begin;
using testing::Content;
using testing::DiskFile;
using testing::kModes;
using testing::makeContent;
using testing::numbered;
using testing::onDisk;
using testing::readAll;
using testing::Stored;
using testing::storedFiles;
using testing::TempDir;
using testing::writeAll;

TEST(CompareStored, TellsTheSameFileFromAChangedOneInEveryMode) {
    TempDir dir;
    const std::vector<Stored> files = storedFiles();
    const std::string path = archiveOf(dir, files);
    for (const std::uint32_t threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(numbered("threads ", threads));
        ArchiveEdit edit;
        ASSERT_EQ(begin(edit, path), UpdateStatus::Ok);
        // The same files, a byte changed in their last sector, their mode changed, or one byte
        // longer: every candidate of the four kinds in one run, so that they share batches.
        std::vector<DiskFile> disk(4 * files.size());
        std::vector<StoredCandidate> candidates;
        std::vector<StoredMatch> expected;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Stored& file = files[i];
            const std::int32_t slot = findEntry(edit, storedName(file.name.c_str()).c_str(), 0);
            ASSERT_GE(slot, 0) << file.name;
            Bytes changed = file.content;
            changed.back() = static_cast<unsigned char>(changed.back() ^ 0x40);
            Bytes longer = file.content;
            longer.push_back('y');
            const std::string stem = dir / numbered("t", i);
            onDisk(disk[4 * i], stem + "a", file.name, file.content, file.mode);
            onDisk(disk[4 * i + 1], stem + "b", file.name, changed, file.mode);
            // Another compression: other block flags, whatever the encryption.
            onDisk(disk[4 * i + 2], stem + "c", file.name, file.content, file.mode ^ 0x20);
            onDisk(disk[4 * i + 3], stem + "d", file.name, longer, file.mode);
            for (std::size_t k = 0; k < 4; ++k) {
                candidates.push_back(StoredCandidate{slot, &disk[4 * i + k].source});
                expected.push_back(k == 0 ? StoredMatch::Same : StoredMatch::Different);
            }
        }
        const Result<std::vector<StoredComparison>> compared =
            compareStored(edit, candidates, threads);
        ASSERT_TRUE(compared.ok()) << compared.status().message();
        const std::vector<StoredComparison>& results = *compared;
        ASSERT_EQ(results.size(), expected.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].match, expected[i])
                << files[i / 4].name << " kind " << i % 4 << ": " << results[i].problem;
        }
    }
}

// Sectors of 2 MiB, each larger than a batch of small ones, so that a batch holds one sector,
// only a few of them fit in flight at once, and a sector's stored bytes are compared with the
// block's a piece at a time: a change in any piece is told, and the same file is the same.
TEST(CompareStored, TellsChangesWithinSectorsLargerThanABatch) {
    TempDir dir;
    constexpr std::uint32_t kSector = 2u << 20;
    std::vector<Stored> files;
    for (const std::uint32_t mode : {0x00u, 0x03u, 0x21u, 0x23u}) {
        Bytes content = makeContent(Content::Compressible, 2 * kSector, mode + 1);
        const Bytes noise = makeContent(Content::Random, kSector / 2 + 7, mode + 2);
        content.insert(content.end(), noise.begin(), noise.end());
        files.push_back({numbered("m", mode, ".bin"), content, mode});
    }
    const std::string path = archiveOf(dir, files, 12);
    for (const std::uint32_t threads : {1u, 8u}) {
        SCOPED_TRACE(numbered("threads ", threads));
        ArchiveEdit edit;
        ASSERT_EQ(begin(edit, path), UpdateStatus::Ok);
        // The same file, and one byte changed: in the first piece of sector 0, past the first
        // piece of sector 1, among the last bytes of the last sector (a short one).
        const std::size_t changes[] = {5, kSector + 300 * 1024, files[0].content.size() - 3};
        std::vector<DiskFile> disk(4 * files.size());
        std::vector<StoredCandidate> candidates;
        std::vector<StoredMatch> expected;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::int32_t slot = findEntry(edit, storedName(files[i].name.c_str()).c_str(), 0);
            ASSERT_GE(slot, 0) << files[i].name;
            for (std::size_t k = 0; k < 4; ++k) {
                Bytes content = files[i].content;
                if (k > 0) content[changes[k - 1]] ^= 0x40;
                onDisk(disk[4 * i + k], dir / numbered("t", 4 * i + k), files[i].name, content,
                       files[i].mode);
                candidates.push_back(StoredCandidate{slot, &disk[4 * i + k].source});
                expected.push_back(k == 0 ? StoredMatch::Same : StoredMatch::Different);
            }
        }
        const Result<std::vector<StoredComparison>> compared =
            compareStored(edit, candidates, threads);
        ASSERT_TRUE(compared.ok()) << compared.status().message();
        const std::vector<StoredComparison>& results = *compared;
        ASSERT_EQ(results.size(), expected.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].match, expected[i])
                << files[i / 4].name << " kind " << i % 4 << ": " << results[i].problem;
        }
    }
}

TEST(CompareStored, NamesAFileItCannotReadAsItsSizeWasTaken) {
    TempDir dir;
    const std::vector<Stored> files = storedFiles();
    const std::string path = archiveOf(dir, files);
    ArchiveEdit edit;
    ASSERT_EQ(begin(edit, path), UpdateStatus::Ok);
    const std::int32_t slot = findEntry(edit, storedName(files[1].name.c_str()).c_str(), 0);
    std::vector<DiskFile> disk(3);
    onDisk(disk[0], dir / "gone", files[1].name, files[1].content, files[1].mode);
    onDisk(disk[1], dir / "grown", files[1].name, files[1].content, files[1].mode);
    onDisk(disk[2], dir / "same", files[1].name, files[1].content, files[1].mode);
    std::remove((dir / "gone").c_str());
    Bytes grown = files[1].content;
    grown.push_back(1);
    writeAll(dir / "grown", grown);
    const Result<std::vector<StoredComparison>> compared = compareStored(
        edit, {{slot, &disk[0].source}, {slot, &disk[1].source}, {slot, &disk[2].source}}, 2);
    ASSERT_TRUE(compared.ok()) << compared.status().message();
    const std::vector<StoredComparison>& results = *compared;
    EXPECT_EQ(results[0].match, StoredMatch::Unreadable);
    EXPECT_EQ(results[0].problem, "cannot open " + disk[0].path + " again");
    EXPECT_EQ(results[1].match, StoredMatch::Unreadable);
    EXPECT_EQ(results[1].problem,
              "error while reading from " + disk[1].path + " (or it changed while it was read)");
    EXPECT_EQ(results[2].match, StoredMatch::Same);
}

TEST(Footprint, TellsWhatTheTablesWouldHold) {
    TempDir dir;
    const std::vector<Stored> files = storedFiles();
    const std::string path = archiveOf(dir, files);
    ArchiveEdit edit;
    ASSERT_EQ(begin(edit, path), UpdateStatus::Ok);
    const Archive& view = editView(edit);
    std::uint64_t stored = 0;
    for (const BlockEntry& block : view.blockTable) stored += block.compressedSize;
    EditFootprint footprint = footprintOf(edit);
    EXPECT_TRUE(footprint.fits);
    EXPECT_EQ(footprint.hashEntries, 128u);
    EXPECT_EQ(footprint.usedSlots, 24u);
    EXPECT_EQ(footprint.blockEntries, 24u);
    EXPECT_EQ(footprint.reachedBytes, stored);
    EXPECT_EQ(footprint.deadBytes, 0u);
    // One removed, one replaced (counted at its size until it is stored), one new.
    const std::int32_t removed = findEntry(edit, storedName(files[0].name.c_str()).c_str(), 0);
    const std::int32_t replaced = findEntry(edit, storedName(files[1].name.c_str()).c_str(), 0);
    const std::uint32_t removedBytes = entryBlock(edit, removed)->compressedSize;
    const std::uint32_t replacedBytes = entryBlock(edit, replaced)->compressedSize;
    removeEntry(edit, removed);
    std::vector<DiskFile> disk(2);
    onDisk(disk[0], dir / "r", files[1].name, makeContent(Content::Random, 1000, 9), 0);
    onDisk(disk[1], dir / "n", "new.bin", makeContent(Content::Random, 700, 10), 0);
    addFile(edit, disk[0].source);
    addFile(edit, disk[1].source);
    footprint = footprintOf(edit);
    EXPECT_TRUE(footprint.fits);
    EXPECT_EQ(footprint.usedSlots, 24u);
    EXPECT_EQ(footprint.blockEntries, 26u);
    EXPECT_EQ(footprint.reachedBlocks, 24u);
    EXPECT_EQ(footprint.deadBytes, removedBytes + replacedBytes);
    EXPECT_EQ(footprint.reachedBytes, stored - removedBytes - replacedBytes + 1700);
    // A table too small for what is added.
    const std::string small = dir / "small.mpq";
    writeAll(small, newArchiveBytes(1, 0, 0));
    ArchiveEdit full;
    ASSERT_EQ(begin(full, small), UpdateStatus::Ok);
    addFile(full, disk[0].source);
    addFile(full, disk[1].source);
    footprint = footprintOf(full);
    EXPECT_FALSE(footprint.fits);
    EXPECT_EQ(footprint.usedSlots, 2u);
}

// `path` with `file` added by the companion's edit.
void addByEdit(const std::string& path, const DiskFile& file) {
    ArchiveEdit edit;
    ASSERT_EQ(begin(edit, path), UpdateStatus::Ok);
    addFile(edit, file.source);
    ASSERT_EQ(commitEdit(edit), UpdateStatus::Ok);
}

TEST(InterruptedUpdate, TheNextEditWritesBehindTheBlocksAndCutsOffTheRoomLeft) {
    TempDir dir;
    const std::string path = archiveOf(dir, storedFiles());
    const Bytes original = readAll(path);
    DiskFile file;
    onDisk(file, dir / "new", "units\\new.bin", makeContent(Content::Random, 3000, 31), 0x03);
    addByEdit(path, file);
    const Bytes clean = readAll(path);
    const std::uint64_t cleanEnd = decodeHeader(clean.data()).archiveSize;
    const Bytes trailing = makeContent(Content::Random, 700, 32);
    const struct {
        std::uint32_t gap;
        bool trailing;
    } rows[] = {{0, false}, {40000, false}, {40000, true}, {0, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(numbered("gap ", row.gap, row.trailing ? ", bytes behind" : ""));
        Bytes before = interruptedArchive(original, row.gap);
        if (row.trailing) before.insert(before.end(), trailing.begin(), trailing.end());
        writeAll(path, before);
        addByEdit(path, file);
        const Bytes after = readAll(path);
        // The archive a clean edit writes, the room cut off; bytes behind the archive stay where
        // the new one does not reach.
        ASSERT_GE(after.size(), cleanEnd);
        EXPECT_TRUE(std::equal(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(cleanEnd),
                               after.begin()));
        const std::uint64_t kept =
            row.trailing ? std::max<std::uint64_t>(cleanEnd, before.size()) : cleanEnd;
        EXPECT_EQ(after.size(), kept);
        if (row.trailing && before.size() > cleanEnd) {
            EXPECT_TRUE(std::equal(trailing.begin(), trailing.end(), after.end() - 700));
        }
    }
}

// The tool writes where the hash table begins whatever lies ahead of it: the room stays, between
// the old blocks and its own. The edit then counts it as room no block holds; of the archive the
// interruption left, before the tool's update, it counts none, since the edit takes it back.
TEST(InterruptedUpdate, TheToolLeavesTheRoomAndTheFootprintCountsIt) {
    TempDir dir;
    const std::string path = archiveOf(dir, storedFiles());
    const Bytes before = interruptedArchive(readAll(path), 40000);
    writeAll(path, before);
    const ArchiveHeader header = decodeHeader(before.data());
    {
        ArchiveEdit edit;
        ASSERT_EQ(begin(edit, path), UpdateStatus::Ok);
        EXPECT_EQ(footprintOf(edit).unheldBytes, 0u);
    }
    DiskFile file;
    onDisk(file, dir / "new", "units\\new.bin", makeContent(Content::Random, 3000, 31), 0x03);
    ArchiveUpdate update;
    update.archiveOpenPath = update.archivePath = path.c_str();
    ASSERT_EQ(readArchive(update), UpdateStatus::Ok);
    ASSERT_EQ(prepareUpdate(update, &file.source, 1), UpdateStatus::Ok);
    ASSERT_EQ(writeUpdate(update), UpdateStatus::Ok);
    EXPECT_EQ(update.added[0].dataStart, header.hashTablePos);
    releaseUpdate(update);
    Archive archive;
    ASSERT_TRUE(openArchive(readAll(path), archive));
    EXPECT_EQ(verifyArchive(archive), std::vector<std::string>{});
    ArchiveEdit edit;
    ASSERT_EQ(begin(edit, path), UpdateStatus::Ok);
    EXPECT_EQ(footprintOf(edit).unheldBytes, 40000u);
}

}  // namespace
}  // namespace quentar::archive
