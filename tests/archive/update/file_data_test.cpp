// Writing files' data takes a DataWriter and nothing of an update: into any file, at the place
// given, the bytes are those the update's engine stores there, for every thread count; a file
// that cannot be opened again is told through the writer's events, with why.
#include "archive/update/file_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/format/names.h"
#include "archive/update/sector_pipeline.h"
#include "archive/update/update.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

namespace quentar::archive {
namespace {

using testing::Content;
using testing::makeContent;
using testing::readAll;
using testing::TempDir;
using testing::writeAll;

struct Source {
    const char* name;
    Bytes content;
    std::uint32_t mode;
    // A file kept in memory is still written to disk by filesOf, because its stamp is read from
    // there; the flag only adds a pointer to its bytes.
    bool inMemory = false;
};

// The files with the texts they point at, on disk under `dir` unless kept in memory.
struct Files {
    // `sources` holds plain pointers into the strings of `paths` and `names`, so neither may grow
    // or change once it is filled. Moving a Files keeps those pointers good, since a moved vector
    // hands over its buffer and the strings stay where they are; a copy would still point into the
    // original.
    std::vector<std::string> paths;
    std::vector<std::string> names;
    std::vector<FileSource> sources;
};

Files filesOf(const TempDir& dir, const std::vector<Source>& sources) {
    Files files;
    files.paths.resize(sources.size());
    files.names.resize(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        files.paths[i] = dir / ("in" + std::to_string(i));
        writeAll(files.paths[i], sources[i].content);
        files.names[i] = sources[i].name;
        upperCaseInPlace(files.names[i].data());
    }
    // Pointers are taken in a loop of their own, after every path and name has its final text.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        FileSource file;
        file.openPath = files.paths[i].c_str();
        file.name = files.names[i].c_str();
        file.keyName = fileNamePart(file.name);
        file.mode = sources[i].mode;
        file.size = static_cast<std::uint32_t>(sources[i].content.size());
        // This points into the caller's `sources`, which therefore has to outlive the returned
        // Files when a file is in memory.
        if (sources[i].inMemory) file.content = sources[i].content.data();
        const platform::FileHandle handle = platform::openForReading(file.openPath);
        EXPECT_TRUE(platform::isOpen(handle));
        EXPECT_TRUE(platform::fileStamp(handle, &file.stamp));
        platform::closeFile(handle);
        files.sources.push_back(file);
    }
    return files;
}

// Handed to the callbacks as the untyped context of UpdateEvents; both cast it back, so the
// pointer put there has to be a Told*.
struct Told {
    std::uint64_t sectors = 0;
    std::vector<std::string> failures;  // "status path"
};

void countSectors(void* context, const FileSource&, std::uint32_t count) {
    static_cast<Told*>(context)->sectors += count;
}

void noteFailure(void* context, UpdateStatus status, const char* path) {
    static_cast<Told*>(context)->failures.push_back(std::to_string(static_cast<int>(status)) + " " +
                                                    path);
}

TEST(DataWriter, StoresWhatTheUpdateStoresIntoAnyFile) {
    const std::vector<Source> sources = {
        {"units\\a.txt", makeContent(Content::Compressible, 70000, 1), 0x23},
        {"units\\b.bin", makeContent(Content::Random, 9000, 2), 0x03},
        {"c.txt", makeContent(Content::Compressible, 300, 3), 0x20},
        {"maps\\d.bin", makeContent(Content::Random, 1 << 21, 4), 0x00},  // copied file to file
        {"e.txt", makeContent(Content::Compressible, 5000, 5), 0x11, true},
    };
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 64;
    recipe.files = {fileOf("OLD.TXT", makeContent(Content::Compressible, 5000))};
    for (const std::uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        const std::string archivePath = dir / "a.mpq";
        writeAll(archivePath, buildArchive(recipe).bytes);
        Files files = filesOf(dir, sources);
        const auto count = static_cast<std::uint32_t>(files.sources.size());

        // The engine's update, and where it put each file.
        std::vector<AddedFile> expected;
        std::uint32_t sectorSize = 0;
        {
            // The block ends the update's life before the archive is read back, so its exclusive
            // handle is closed by then. What the comparison needs later, the added entries and the
            // sector size, is copied out first.
            ArchiveUpdate update;
            update.archiveOpenPath = update.archivePath = archivePath.c_str();
            update.threads = threads;
            ASSERT_EQ(readArchive(update), UpdateStatus::Ok);
            ASSERT_EQ(prepareUpdate(update, files.sources.data(), count), UpdateStatus::Ok);
            ASSERT_EQ(writeUpdate(update), UpdateStatus::Ok);
            expected.assign(update.added, update.added + count);
            sectorSize = update.archive.sectorSize;
        }
        const Bytes archive = readAll(archivePath);

        // The same files through a writer of their data alone, into a file that is no archive.
        const std::string plainPath = dir / "plain.bin";
        // Filler up to the place where the update put its first file lets the writer start at the
        // same offset, so that the positions of both runs can be compared directly. It also shows
        // that the writer needs no archive header in front of it.
        writeAll(plainPath, Bytes(expected[0].dataStart, 0xEE));
        const platform::FileHandle plain =
            platform::openExisting(plainPath.c_str(), platform::FileAccess::Exclusive, 0);
        ASSERT_TRUE(platform::isOpen(plain));
        SectorPipeline pipeline;
        ASSERT_TRUE(startSectorPipeline(pipeline, threads, true));
        Told told;
        const UpdateEvents events{&told, nullptr, countSectors, nullptr, noteFailure};
        DataWriter writer;
        writer.destination = plain;
        writer.destinationPath = "plain.bin";
        // The sector size has to be the archive's own: it decides how the data is cut up, and so
        // which bytes are stored.
        writer.sectorSize = sectorSize;
        writer.pipeline = &pipeline;
        writer.threads = threads;
        writer.events = &events;
        std::vector<AddedFile> added(count);
        ASSERT_EQ(writeFilesData(writer, files.sources.data(), added.data(), count,
                                 expected[0].dataStart),
                  UpdateStatus::Ok);
        platform::closeFile(plain);
        EXPECT_TRUE(told.failures.empty());
        // Sectors are told for every file, whatever its mode and also when its bytes come from
        // memory, so the expected sum leaves none out.
        std::uint64_t sectors = 0;
        for (const FileSource& file : files.sources) sectors += sectorCount(file.size, sectorSize);
        EXPECT_EQ(told.sectors, sectors);

        const Bytes written = readAll(plainPath);
        for (std::uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(added[i].dataStart, expected[i].dataStart) << i;
            EXPECT_EQ(added[i].compressedSize, expected[i].compressedSize) << i;
            // This has to stop the test before std::equal, which would otherwise read beyond the
            // end of `written`. The sum is made in 64 bits so that it cannot wrap round and pass
            // by mistake.
            ASSERT_LE(std::uint64_t{added[i].dataStart} + added[i].compressedSize, written.size());
            const auto from = archive.begin() + expected[i].dataStart;
            EXPECT_TRUE(std::equal(from, from + expected[i].compressedSize,
                                   written.begin() + added[i].dataStart))
                << sources[i].name;
        }
    }
}

TEST(DataWriter, AFileThatCannotBeOpenedAgainIsToldWithWhy) {
    TempDir dir;
    Files files = filesOf(dir, {{"a.txt", makeContent(Content::Compressible, 9000, 1), 0x23},
                                {"gone.txt", makeContent(Content::Random, 100, 2), 0x23}});
    // Removed only after filesOf has taken its size and stamp, so the file is first missed when
    // the writer opens it again.
    ASSERT_EQ(std::remove(files.paths[1].c_str()), 0);
    const std::string plainPath = dir / "plain.bin";
    writeAll(plainPath, Bytes());
    const platform::FileHandle plain =
        platform::openExisting(plainPath.c_str(), platform::FileAccess::Exclusive, 0);
    ASSERT_TRUE(platform::isOpen(plain));
    SectorPipeline pipeline;
    ASSERT_TRUE(startSectorPipeline(pipeline, 2, true));
    Told told;
    const UpdateEvents events{&told, nullptr, countSectors, nullptr, noteFailure};
    // Starts as None, so the Missing expected below can only have come from the writer.
    platform::OpenProblem problem = platform::OpenProblem::None;
    DataWriter writer;
    writer.destination = plain;
    writer.destinationPath = "plain.bin";
    writer.sectorSize = 4096;
    writer.pipeline = &pipeline;
    writer.threads = 2;
    writer.events = &events;
    writer.openProblem = &problem;
    std::vector<AddedFile> added(2);
    // The place given, 1024, lies beyond the end of the empty file: the writer goes by its
    // argument and not by the file's length.
    EXPECT_EQ(writeFilesData(writer, files.sources.data(), added.data(), 2, 1024),
              UpdateStatus::CannotReopenFile);
    platform::closeFile(plain);
    // Exactly one failure is told, and it carries the stored, upper-cased name; the path on disk
    // ends in in1.
    EXPECT_EQ(told.failures,
              std::vector<std::string>{
                  std::to_string(static_cast<int>(UpdateStatus::CannotReopenFile)) + " GONE.TXT"});
    EXPECT_EQ(problem, platform::OpenProblem::Missing);
    EXPECT_EQ(added[0].dataStart, 1024u);
}

}  // namespace
}  // namespace quentar::archive
