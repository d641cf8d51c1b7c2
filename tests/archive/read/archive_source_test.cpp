// Archives read from their files by position agree with the same bytes read from memory: the
// header search, the tables, and every file's bytes; and only regular files are opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

namespace quentar::archive {
namespace {

using testing::Content;
using testing::makeContent;
using testing::TempDir;

// Uses EXPECT rather than ASSERT throughout, so one mismatch does not hide the later ones; the
// label tells which row of the caller's table failed.
void expectSameArchive(const Archive& fromFile, const Archive& fromMemory,
                       const std::string& label) {
    EXPECT_EQ(fromFile.archiveStart, fromMemory.archiveStart) << label;
    EXPECT_EQ(fromFile.source.size, fromMemory.source.size) << label;
    EXPECT_EQ(fromFile.hashTable.size(), fromMemory.hashTable.size()) << label;
    EXPECT_EQ(fromFile.blockTable.size(), fromMemory.blockTable.size()) << label;
    EXPECT_EQ(fromFile.hashTableComplete, fromMemory.hashTableComplete) << label;
    EXPECT_EQ(fromFile.blockTableComplete, fromMemory.blockTableComplete) << label;
    // Bounded by both sizes, because a size mismatch above does not stop the function and the
    // longer table would otherwise index past the shorter one.
    for (std::size_t i = 0; i < fromFile.hashTable.size() && i < fromMemory.hashTable.size(); ++i) {
        EXPECT_EQ(fromFile.hashTable[i].blockIndex, fromMemory.hashTable[i].blockIndex) << label;
        EXPECT_EQ(fromFile.hashTable[i].hashA, fromMemory.hashTable[i].hashA) << label;
    }
    // The two problem lists must be equal, not empty: an archive with a cut table may have
    // problems, as long as both ways of reading tell the same ones.
    EXPECT_EQ(verifyArchive(fromFile), verifyArchive(fromMemory)) << label;
}

TEST(ArchiveSource, AFileReadsAsItsBytesInMemory) {
    struct Row {
        const char* label;
        std::size_t prefix;
        std::size_t cutTo;  // 0: whole
    };
    // The prefix is the file offset of the header. 300 * 1024 is 1200 * 256 and so still on the
    // search grid, while 100 is not a multiple of 256 and leads to the branch where no archive is
    // found.
    const Row rows[] = {
        {"at the start", 0, 0},
        {"at 256", 256, 0},
        {"far into the file, past one chunk of the search", 300 * 1024, 0},
        {"block table cut short", 512, 0xFFFFFFFF - 40},
        {"header cut", 256, 256 + 20},
        {"off the grid", 100, 0},
    };
    for (const Row& row : rows) {
        ArchiveRecipe recipe;
        recipe.prefix.assign(row.prefix, 0x5A);
        // Shift 0 gives the smallest sectors, 512 bytes, so the 3000-byte file spans six of them
        // and the 2000-byte file four.
        recipe.sectorShift = 0;
        recipe.files = {fileOf("DIR\\A.BIN", makeContent(Content::Random, 3000)),
                        fileOf("B.TXT", makeContent(Content::Pattern, 2000), PACKED)};
        Bytes bytes = buildArchive(recipe).bytes;
        // The full size is known only after building, so this one value means "40 bytes off the
        // end". Other nonzero values are the length to keep: 256 + 20 leaves the prefix and 20
        // bytes of the header.
        if (row.cutTo == 0xFFFFFFFF - 40)
            bytes.resize(bytes.size() - 40);
        else if (row.cutTo != 0)
            bytes.resize(row.cutTo);
        TempDir dir;
        const std::string path = dir / "game.mpq";
        testing::writeAll(path, bytes);
        std::string error;

        Archive fromMemory;
        // The result from memory is the reference; the table of rows does not say which of them
        // hold an archive.
        const bool found = openArchive(bytes, fromMemory);
        Archive fromFile;
        // Kept lets an archive with cut tables open, as openArchive does, so that the cut row can
        // be compared too.
        const Status opened = openArchiveFile(path.c_str(), fromFile, CutShortTables::Kept);
        error = opened.message();
        EXPECT_EQ(opened.ok(), found) << row.label << ": " << error;
        if (!found) {
            EXPECT_EQ(error, "no archive header on a 256-byte boundary in " + path) << row.label;
            continue;
        }
        expectSameArchive(fromFile, fromMemory, row.label);
        // What every reading command but verify opens: the whole tables, or a refusal.
        const std::string cutShort = cutShortText(path.c_str(), fromMemory);
        // Without Kept the same file must be refused exactly when cutShortText has something to
        // say, and with that very text. For whole tables both strings are empty.
        Archive whole;
        const Status wholeOpened = openArchiveFile(path.c_str(), whole);
        const std::string refusal = wholeOpened.message();
        EXPECT_EQ(wholeOpened.ok(), cutShort.empty()) << row.label;
        EXPECT_EQ(refusal, cutShort) << row.label;
        for (const FileRecipe& file : recipe.files) {
            Bytes a;
            Bytes b;
            std::string errorA;
            std::string errorB;
            // A failed extraction counts as agreement if both fail alike, so the error text must
            // not depend on where the bytes came from.
            EXPECT_EQ(extractFile(fromFile, file.name.c_str(), 0, a, errorA),
                      extractFile(fromMemory, file.name.c_str(), 0, b, errorB))
                << row.label;
            EXPECT_EQ(a, b) << row.label;
            EXPECT_EQ(errorA, errorB) << row.label;
        }
    }
}

TEST(ArchiveSource, TablesPastTheEndOfTheFileAreToldWithWhereTheyEnd) {
    ArchiveRecipe recipe;
    recipe.prefix.assign(512, 0);
    recipe.files = {fileOf("A.BIN", makeContent(Content::Random, 3000))};
    const BuiltArchive built = buildArchive(recipe);
    // Table positions in the header count from the start of the archive, hence the 512 of the
    // prefix. The block table follows the hash table directly, so its start is also the hash
    // table's end.
    const std::uint64_t hashEnd = 512 + built.header.blockTablePos;
    const std::uint64_t whole = built.bytes.size();
    const std::string past = ", past the end of the file at ";
    struct Row {
        const char* label;
        std::uint64_t size;
        std::string text;  // behind "game.mpq"; empty: both tables whole
    };
    // The end of the tables stays at the whole size in each cut row; only the file's own end
    // changes. Cutting at 512 + 100 loses both tables but keeps the header, so the archive still
    // opens.
    const Row rows[] = {
        {"whole", whole, ""},
        {"one byte of the block table", whole - 1,
         ": cut short: the archive's tables reach to byte " + std::to_string(whole) + past +
             std::to_string(whole - 1)},
        {"the block table gone", hashEnd,
         ": cut short: the archive's tables reach to byte " + std::to_string(whole) + past +
             std::to_string(hashEnd)},
        {"within the data", 512 + 100,
         ": cut short: the archive's tables reach to byte " + std::to_string(whole) + past +
             std::to_string(512 + 100)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Archive archive;
        ASSERT_TRUE(openArchive(
            Bytes(built.bytes.begin(), built.bytes.begin() + static_cast<long>(row.size)),
            archive));
        EXPECT_EQ(cutShortText("game.mpq", archive), row.text.empty() ? "" : "game.mpq" + row.text);
    }
    // The hash table cut alone (a header that puts it last).
    Bytes bytes = built.bytes;
    // Offset 16 in the header holds the hash table's position. Moving it 16 bytes past the start
    // of the block table puts it behind the single 16-byte block entry, at the end of the file.
    archive::storeU32(bytes.data() + 512 + 16, built.header.blockTablePos + 16);
    Archive archive;
    ASSERT_TRUE(openArchive(bytes, archive));
    EXPECT_TRUE(archive.blockTableComplete);
    EXPECT_FALSE(archive.hashTableComplete);
    // The moved table would hold 16 entries of 16 bytes, so it ends 256 bytes after its new start,
    // while the file keeps its whole length.
    const std::uint64_t movedEnd = 512 + built.header.blockTablePos + 16 + 16 * 16;
    EXPECT_EQ(cutShortText("game.mpq", archive),
              "game.mpq: cut short: the archive's tables reach to byte " +
                  std::to_string(movedEnd) + past + std::to_string(whole));
}

TEST(ArchiveSource, OpensOnlyRegularFiles) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    struct Row {
        std::string path;
        const char* error;
    };
    // A missing path and one of the wrong kind get different messages. The device rows matter
    // because reading /dev/zero to its end would never finish; those paths do not exist on
    // Windows.
    const Row rows[] = {
        {dir / "missing.mpq", ": no such file"},
        {dir / "folder", ": not a regular file"},
#ifndef _WIN32
        {"/dev/zero", ": not a regular file"},
        {"/dev/null", ": not a regular file"},
#endif
    };
    for (const Row& row : rows) {
        Archive archive;
        const Status opened = openArchiveFile(row.path.c_str(), archive);
        EXPECT_FALSE(opened.ok()) << row.path;
        EXPECT_EQ(opened.message(), "cannot open " + row.path + row.error);
    }
}

}  // namespace
}  // namespace quentar::archive
