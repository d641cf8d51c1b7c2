// The library as a program that links it sees it: only include/quentar/. An archive made, edited,
// read back in every way, synced with a tree, verified and compacted, and the codes of the
// failures a program acts on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quentar/archive.h"
#include "quentar/compact.h"
#include "quentar/create.h"
#include "quentar/edit.h"
#include "quentar/extract.h"
#include "quentar/sync.h"
#include "quentar/verify.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

namespace quentar {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using testing::readAll;
using testing::writeAll;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The remainder repeats every 251 bytes, and the xor with i >> 9 changes the pattern from one
// 512-byte block to the next, so data put back from the wrong block does not look right. With seed
// 1, byte 0 is 1 and byte 512 is 71 ^ 1 = 70.
Bytes patterned(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>((i * 7 + seed) % 251 ^ (i >> 9));
    }
    return bytes;
}

// Members are initialised in the order they stand in, and dir_ and archive_ are both built from
// temp_, so temp_ has to stay first. archive_ is only a path: a test makes the file itself, and
// the sync test relies on starting without one.
class PublicApi : public ::testing::Test {
protected:
    quentar::testing::TempDir temp_;
    fs::path dir_{temp_.path};
    std::string archive_ = temp_ / "game.mpq";
};

// What each mode stores reads back whole, pulled in pieces of any size, handed to a sink and
// written to a file; the entries carry the names the edit gave them and the modes they were
// stored in.
TEST_F(PublicApi, WhatAnEditStoresReadsBackEveryWay) {
    ASSERT_TRUE(createArchive(archive_, NewArchive{64, 3, 0}).ok());
    struct Row {
        const char* name;
        std::uint32_t mode;
        std::size_t size;
    };
    // No size is a multiple of 512, so each file ends in a piece shorter than a sector, and the
    // three bytes of Tiny.txt never fill one.
    const Row rows[] = {{"Units\\Plain.txt", 0x00, 9000},     {"Units\\Secret.bin", 0x03, 5000},
                        {"sound\\Imploded.wav", 0x10, 12000}, {"Packed.mdx", 0x23, 20000},
                        {"Tiny.txt", 0x21, 3}};
    {
        // The inner block ends the edit's life before the archive is opened for reading below.
        Result<Edit> edit = Edit::begin(archive_);
        ASSERT_TRUE(edit.ok()) << edit.status().message();
        for (const Row& row : rows) {
            // The mode doubles as the seed. The modes are all different, so each file has its own
            // bytes, and the reading loop can make them again from the row alone.
            const Bytes data = patterned(row.size, row.mode);
            ASSERT_TRUE(edit->add(row.name, data, AddOptions{row.mode, 0}).ok());
        }
        Result<CommitReport> committed = edit->commit();
        ASSERT_TRUE(committed.ok()) << committed.status().message();
        EXPECT_TRUE(committed->written);
        EXPECT_EQ(committed->files.size(), std::size(rows) + 1);  // and the listfile
    }
    Result<Archive> opened = Archive::open(archive_);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    const Archive& archive = *opened;
    for (const Row& row : rows) {
        const Bytes data = patterned(row.size, row.mode);
        Result<Entry> entry = archive.find(row.name);
        ASSERT_TRUE(entry.ok()) << row.name;
        EXPECT_EQ(entry->name, row.name);  // the listfile keeps the spelling
        EXPECT_EQ(entry->size, row.size);
        // Every mode in the table lies within the mask, as 0x23 & 0x33 = 0x23, so an entry must
        // report exactly the mode it was added with. A row with a bit outside 0x33 would be
        // expected back without that bit.
        EXPECT_EQ(entry->mode, row.mode & 0x33) << row.name;

        Bytes whole;
        ASSERT_TRUE(archive.read(*entry, whole).ok()) << row.name;
        EXPECT_EQ(whole, data) << row.name;

        // One byte at a time, a size that divides none of the larger files (9000 is 11 * 777 +
        // 453), and a buffer larger than any file. Each size gets a reader of its own, since
        // reading uses one up.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{777}, std::size_t{65536}}) {
            Result<EntryReader> reader = archive.reader(*entry);
            ASSERT_TRUE(reader.ok()) << row.name;
            Bytes pulled;
            Bytes buffer(piece);
            for (;;) {
                Result<std::size_t> got = reader->read(buffer);
                ASSERT_TRUE(got.ok()) << got.status().message();
                // A count of zero marks the end. Before that a read may fill only part of the
                // buffer, so just the first *got bytes are taken; what lies behind them can be
                // left from the read before.
                if (*got == 0) break;
                pulled.insert(pulled.end(), buffer.begin(), buffer.begin() + static_cast<long>(*got));
            }
            EXPECT_EQ(pulled, data) << row.name << " in pieces of " << piece;
            EXPECT_EQ(reader->remaining(), 0u);
        }

        // Every row extracts to the same path, so from the second row on a file is already there.
        // The 5000 bytes of Secret.bin follow the 9000 of Plain.txt, and a tail left from the
        // longer file would fail the comparison.
        const fs::path out = dir_ / "out.bin";
        ASSERT_TRUE(extractEntry(archive, *entry, out.string()).ok()) << row.name;
        EXPECT_EQ(readAll(out), data) << row.name;
    }
    // The listfile names every file once; the entries come sorted by name.
    std::vector<std::string> names;
    for (const Entry& entry : archive.entries()) names.push_back(entry.name);
    // The order ignores case: by plain byte values the lower-case "sound" would come behind
    // "Units".
    EXPECT_EQ(names, (std::vector<std::string>{"(listfile)", "Packed.mdx", "sound\\Imploded.wav",
                                               "Tiny.txt", "Units\\Plain.txt", "Units\\Secret.bin"}));
}

// The refused calls come between accepted ones on the same edit, and the commit must still
// succeed, so a refusal may not spoil the changes already collected.
TEST_F(PublicApi, RemovalsAndRenamesGoInOneUpdateAndTheirRefusalsHaveCodes) {
    ASSERT_TRUE(createArchive(archive_).ok());
    {
        Result<Edit> edit = Edit::begin(archive_);
        ASSERT_TRUE(edit.ok());
        // Each file holds its own name as content, which shows after the rename which file the new
        // name leads to.
        for (const char* name : {"a.txt", "b.txt", "dir\\c.txt"}) {
            ASSERT_TRUE(edit->add(name, bytesOf(name), AddOptions{0x23, 0}).ok());
        }
        ASSERT_TRUE(edit->commit().ok());
    }
    Result<Edit> edit = Edit::begin(archive_);
    ASSERT_TRUE(edit.ok());
    EXPECT_EQ(edit->remove("nothing.txt").code(), ErrorCode::NotFound);
    EXPECT_TRUE(edit->remove("a.txt").ok());
    EXPECT_TRUE(edit->remove("A.TXT").ok());  // the same entry, once
    // The slash counts as a backslash here, so this meets the existing dir\c.txt. The same
    // conversion shows in the new name reported below.
    EXPECT_EQ(edit->rename("b.txt", "dir/c.txt").status().code(), ErrorCode::AlreadyExists);
    EXPECT_EQ(edit->rename("b.txt", "bad;name").status().code(), ErrorCode::Refused);
    Result<RenameReport> renamed = edit->rename("b.txt", "dir/d.txt");
    ASSERT_TRUE(renamed.ok()) << renamed.status().message();
    EXPECT_EQ(renamed->newName, "dir\\d.txt");
    // The last part of the name changes from b.txt to d.txt, and the key is made from that part,
    // so the stored bytes no longer fit their key as they are.
    EXPECT_TRUE(renamed->encryptedAgain);  // mode 23's key follows the name
    Result<CommitReport> committed = edit->commit();
    ASSERT_TRUE(committed.ok()) << committed.status().message();
    EXPECT_EQ(committed->removed, std::vector<std::string>{"a.txt"});

    Result<Archive> archive = Archive::open(archive_);
    ASSERT_TRUE(archive.ok());
    EXPECT_EQ(archive->find("a.txt").status().code(), ErrorCode::NotFound);
    EXPECT_EQ(archive->find("b.txt").status().code(), ErrorCode::NotFound);
    Result<Entry> moved = archive->find("dir\\d.txt");
    ASSERT_TRUE(moved.ok());
    Bytes data;
    ASSERT_TRUE(archive->read(*moved, data).ok());
    EXPECT_EQ(data, bytesOf("b.txt"));
}

// A tree synced, changed and synced again: the report counts what changed, an unchanged tree
// writes nothing, verify agrees with the tree, and compact keeps every file.
TEST_F(PublicApi, SyncVerifyAndCompactFollowATree) {
    const fs::path tree = dir_ / "mod";
    writeAll(tree / "a.txt", bytesOf("first"));
    writeAll(tree / "units" / "b.bin", patterned(30000, 1));
    writeAll(tree / "units" / "gone.txt", bytesOf("to go"));
    writeAll(tree / "scratch.tmp", bytesOf("left out"));
    SyncOptions options;
    options.selection.mode = 0x23;
    options.selection.excludes = {"*.tmp"};
    options.dryRun = true;
    Result<SyncReport> planned = sync(archive_, tree.string(), options);
    ASSERT_TRUE(planned.ok()) << planned.status().message();
    EXPECT_EQ(planned->way, SyncReport::Way::Make);
    // a.txt, b.bin and gone.txt. The excluded scratch.tmp is not counted, nor is the listfile.
    EXPECT_EQ(planned->added, 3u);
    EXPECT_FALSE(fs::exists(archive_));

    options.dryRun = false;
    ASSERT_TRUE(sync(archive_, tree.string(), options).ok());
    Result<SyncReport> again = sync(archive_, tree.string(), options);
    ASSERT_TRUE(again.ok());
    // The tree has not changed since the sync before, so all three files must be recognised as the
    // ones already stored.
    EXPECT_EQ(again->way, SyncReport::Way::Nothing);
    EXPECT_EQ(again->kept.size(), 3u);

    // Small changes beside a large file kept: an update in place, which leaves dead bytes.
    writeAll(tree / "a.txt", bytesOf("second"));
    fs::remove(tree / "units" / "gone.txt");
    writeAll(tree / "c.txt", bytesOf("new"));
    // One file for each count: c.txt is added, a.txt replaced, gone.txt removed, while b.bin with
    // its 30000 bytes stays.
    Result<SyncReport> changed = sync(archive_, tree.string(), options);
    ASSERT_TRUE(changed.ok()) << changed.status().message();
    EXPECT_EQ(changed->added, 1u);
    EXPECT_EQ(changed->replaced, 1u);
    EXPECT_EQ(changed->removed, 1u);
    EXPECT_EQ(changed->way, SyncReport::Way::InPlace);

    // Only the tree is handed over, not the sync's exclude patterns, which is why scratch.tmp is
    // expected as a difference.
    VerifyOptions check;
    check.against = tree.string();
    Result<VerifyReport> verified = verify(archive_, check);
    ASSERT_TRUE(verified.ok());
    // The excluded file is one the archive lacks.
    EXPECT_EQ(verified->differences.lines, std::vector<std::string>{"missing: scratch.tmp"});
    EXPECT_TRUE(verified->problems.empty());
    // The compaction below needs this: without dead bytes the file could not be expected to get
    // shorter.
    EXPECT_GT(verified->reclaimableBytes, 0u);

    Result<CompactReport> compacted = compact(archive_);
    ASSERT_TRUE(compacted.ok()) << compacted.status().message();
    EXPECT_LT(compacted->newFileLength, compacted->oldFileLength);
    // This time no tree is given, so the scratch.tmp difference has no part in the result.
    Result<VerifyReport> after = verify(archive_);
    ASSERT_TRUE(after.ok());
    EXPECT_TRUE(after->ok());
    EXPECT_EQ(after->reclaimableBytes, 0u);
    Result<Archive> archive = Archive::open(archive_);
    ASSERT_TRUE(archive.ok());
    Bytes data;
    ASSERT_TRUE(archive->read(*archive->find("a.txt"), data).ok());
    EXPECT_EQ(data, bytesOf("second"));
}

// Each row holds a call's status, the code expected and a text its message must contain: the path,
// or a part of the reason.
TEST_F(PublicApi, FailuresCarryTheirCodeAndNameTheFile) {
    struct Row {
        const char* label;
        Status status;
        ErrorCode code;
        std::string named;
    };
    writeAll(dir_ / "plain.txt", bytesOf("no archive in here"));
    ASSERT_TRUE(createArchive(archive_).ok());
    const std::string missing = (dir_ / "missing.mpq").string();
    const std::string plain = (dir_ / "plain.txt").string();
    // The calls run while the table is filled, from top to bottom, before any row is checked. The
    // refused creation must therefore leave no file at `missing`, or the edit and compact rows
    // behind it would find one there.
    const Row rows[] = {
        {"open a missing file", Archive::open(missing).status(), ErrorCode::NotFound, missing},
        {"open a file without an archive", Archive::open(plain).status(), ErrorCode::NotAnArchive,
         plain},
        {"create over an archive", createArchive(archive_), ErrorCode::AlreadyExists, archive_},
        {"create with a table not a power of two", createArchive(missing, NewArchive{1000, 3, 0}),
         ErrorCode::InvalidArgument, "power of two"},
        {"edit a missing file", Edit::begin(missing).status(), ErrorCode::NotFound, missing},
        {"sync with no tree", sync(archive_, (dir_ / "none").string()).status(),
         ErrorCode::NotFound, "none"},
        {"compact a missing file", compact(missing).status(), ErrorCode::NotFound, missing},
        {"compact a file without an archive", compact(plain).status(), ErrorCode::NotAnArchive,
         plain},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the others; the label tells which
    // call it was.
    for (const Row& row : rows) {
        EXPECT_EQ(row.status.code(), row.code) << row.label << ": " << row.status.message();
        EXPECT_NE(row.status.message().find(row.named), std::string::npos)
            << row.label << ": " << row.status.message();
    }
}

}  // namespace
}  // namespace quentar
