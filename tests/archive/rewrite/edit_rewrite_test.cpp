// An edit carried out as a rewrite: the archive left a compaction of the edited table with the
// edit's files behind the kept blocks, and refused where another program changed it since the
// edit read it.
#include "archive/rewrite/edit_rewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "archive/read/listfile.h"
#include "tests/archive/edit/edit_fixtures.h"

namespace quentar::archive {
namespace {

using testing::archiveOf;
using testing::begin;
using testing::Content;
using testing::DiskFile;
using testing::makeContent;
using testing::onDisk;
using testing::readAll;
using testing::Stored;
using testing::storedFiles;
using testing::TempDir;

TEST(EditRewrite, LeavesTheEditedTableCompactedWithTheFilesBehindIt) {
    TempDir dir;
    const std::vector<Stored> files = storedFiles();
    const std::string path = archiveOf(dir, files);
    ArchiveEdit edit;
    ASSERT_EQ(begin(edit, path), UpdateStatus::Ok);
    // The first file is removed before anything is added, so the rewrite has a kept, a removed, a
    // replaced and a new entry to deal with at once.
    removeEntry(edit, findEntry(edit, storedName(files[0].name.c_str()).c_str(), 0));
    std::vector<DiskFile> disk(2);
    const Bytes replaced = makeContent(Content::Compressible, 4000, 21);
    const Bytes added = makeContent(Content::Random, 900, 22);
    // This one takes the name of files[4], so adding it replaces that entry; the next has a name
    // the archive does not hold yet.
    onDisk(disk[0], dir / "r", files[4].name, replaced, 0x23);
    onDisk(disk[1], dir / "n", "units\\new.bin", added, 0x03);
    addFile(edit, disk[0].source);
    addFile(edit, disk[1].source);
    CompactionChanges changes;
    std::string problem;
    ASSERT_TRUE(rewriteChanges(edit, 2, nullptr, changes, problem)) << problem;
    Compaction compaction;
    // A table of another size takes every name.
    std::vector<std::string> names;
    // Only the names stored at first are listed. The new file is not among them, yet it must be
    // found by name in the finished archive.
    for (const Stored& file : files) names.push_back(file.name);
    // The changes are moved into the compaction and must not be used afterwards.
    const Status prepared = prepareCompaction(editView(edit), slotNames(editView(edit), names), 256,
                                              compaction, std::move(changes));
    ASSERT_TRUE(prepared.ok()) << prepared.message();
    Archive held;
    std::string error;
    // The archive is held only now, just before writing; this step also refuses one that has
    // changed since the edit read it.
    ASSERT_TRUE(holdEditedArchive(edit, held, error)) << error;
    const Status written = writeCompaction(held, path.c_str(), compaction);
    ASSERT_TRUE(written.ok()) << written.message();
    // Lets go of the held archive before the file is read again.
    held = Archive{};
    Archive archive;
    // Opened afresh from the bytes on disk, so the checks below see what was written and not what
    // the edit has in memory.
    ASSERT_TRUE(openArchive(readAll(path), archive));
    EXPECT_EQ(verifyArchive(archive), std::vector<std::string>{});
    EXPECT_EQ(archive.header.hashTableEntries, 256u);
    // Every block reached: 24 files, one removed, one replaced, one new.
    EXPECT_EQ(archive.blockTable.size(), 24u);
    // An unreached block would mean that the content of the removed file or the old content of the
    // replaced one was carried along.
    for (const bool reached : reachedBlocks(archive)) EXPECT_TRUE(reached);
    // Starts at 1 because files[0] was removed. Number 4 is held against its replacement, the
    // others against what was stored at first.
    for (std::size_t i = 1; i < files.size(); ++i) {
        Bytes out;
        ASSERT_TRUE(extractFile(archive, files[i].name.c_str(), 0, out, error)) << error;
        EXPECT_EQ(out, i == 4 ? replaced : files[i].content) << files[i].name;
    }
    Bytes out;
    EXPECT_FALSE(extractFile(archive, files[0].name.c_str(), 0, out, error));
    ASSERT_TRUE(extractFile(archive, "units\\new.bin", 0, out, error)) << error;
    EXPECT_EQ(out, added);
    // The length worked out for the plan must be that of the file really written.
    EXPECT_EQ(compaction.newFileLength, readAll(path).size());
}

TEST(EditRewrite, RefusesAnArchiveChangedSinceTheEditReadIt) {
    TempDir dir;
    const std::string path = archiveOf(dir, storedFiles());
    ArchiveEdit edit;
    ASSERT_EQ(begin(edit, path), UpdateStatus::Ok);
    // Another program adds a file meanwhile, while the first edit holds nothing.
    {
        ArchiveEdit other;
        DiskFile file;
        onDisk(file, dir / "x", "x.bin", {1, 2, 3}, 0);
        // The second edit begins while the first is still open, so both start from the same state
        // of the archive.
        ASSERT_EQ(begin(other, path), UpdateStatus::Ok);
        addFile(other, file.source);
        // The first edit gives up its source and its update before the other commits, but keeps
        // what it has read. That leaves it out of date when it asks for the archive again.
        edit.view.source = ArchiveSource{};
        releaseUpdate(edit.update);
        ASSERT_EQ(commitEdit(other), UpdateStatus::Ok);
    }
    // Taken after the other program's commit, so the last check shows that the refusal left that
    // program's work as it was.
    const Bytes after = readAll(path);
    Archive held;
    std::string error;
    EXPECT_FALSE(holdEditedArchive(edit, held, error));
    EXPECT_EQ(error, path + " was changed by another program");
    EXPECT_EQ(readAll(path), after);
}

}  // namespace
}  // namespace quentar::archive
