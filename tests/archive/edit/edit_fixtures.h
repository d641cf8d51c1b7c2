// Edits made in the tests of the edit and of an edit carried out as a rewrite: files on disk as
// an edit takes them, and an archive holding three files in every mode, added by one edit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/edit/archive_edit.h"
#include "archive/format/names.h"
#include "archive/format/table_codec.h"
#include "archive/read/archive_reader.h"
#include "platform/file_api.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

namespace quentar::testing {

// A file on disk as an edit takes it, with the texts its record points at.
struct DiskFile {
    std::string path;
    std::string name;  // stored, upper-cased
    archive::FileSource source{};
};

// Writes `content` to `path` and makes the record of the file, its size and identity taken.
inline void onDisk(DiskFile& file, const std::string& path, const std::string& name,
                   const archive::Bytes& content, std::uint32_t mode) {
    file.path = path;
    file.name = archive::storedName(name.c_str());
    writeAll(path, content);
    const platform::FileHandle handle = platform::openForReading(path.c_str());
    ASSERT_TRUE(platform::isOpen(handle));
    ASSERT_TRUE(platform::fileStamp(handle, &file.source.stamp));
    platform::closeFile(handle);
    file.source.openPath = file.path.c_str();
    file.source.name = file.name.c_str();
    file.source.keyName = archive::fileNamePart(file.name.c_str());
    file.source.mode = mode;
    file.source.size = static_cast<std::uint32_t>(content.size());
}

inline archive::UpdateStatus begin(archive::ArchiveEdit& edit, const std::string& path) {
    return archive::beginEdit(
        edit, archive::EditSettings{.openPath = path.c_str(), .path = path.c_str()});
}

// `prefix` and the number (built by appending, which GCC 12's overlap warning leaves alone).
inline std::string numbered(const char* prefix, std::size_t number, const char* suffix = "") {
    std::string text = prefix;
    text += std::to_string(number);
    text += suffix;
    return text;
}

inline constexpr std::uint32_t kModes[] = {0x00, 0x01, 0x02, 0x03, 0x10, 0x20, 0x21, 0x23};

struct Stored {
    std::string name;
    archive::Bytes content;
    std::uint32_t mode;
};

// Three files in every mode, with 512-byte sectors: one sector, several (the last one short,
// stretches that shrink and ones that do not), and one byte.
inline std::vector<Stored> storedFiles() {
    std::vector<Stored> files;
    for (const std::uint32_t mode : kModes) {
        const std::string folder = numbered("m", mode, "\\");
        archive::Bytes mixed = makeContent(Content::Compressible, 2600, mode + 1);
        const archive::Bytes noise = makeContent(Content::Random, 2403, mode + 2);
        mixed.insert(mixed.end(), noise.begin(), noise.end());
        files.push_back(
            {folder + "one.txt", makeContent(Content::Compressible, 300, mode + 3), mode});
        files.push_back({folder + "many.bin", mixed, mode});
        files.push_back({folder + "b", {'x'}, mode});
    }
    return files;
}

// An archive holding `files`, added by one edit from disk in `dir`.
inline std::string archiveOf(const TempDir& dir, const std::vector<Stored>& files,
                             std::uint16_t sectorShift = 0) {
    const std::string path = dir / "game.mpq";
    writeAll(path, archive::newArchiveBytes(128, sectorShift, 0));
    std::vector<DiskFile> disk(files.size());
    archive::ArchiveEdit edit;
    EXPECT_EQ(begin(edit, path), archive::UpdateStatus::Ok);
    for (std::size_t i = 0; i < files.size(); ++i) {
        onDisk(disk[i], dir / numbered("in", i), files[i].name, files[i].content, files[i].mode);
        archive::addFile(edit, disk[i].source);
    }
    EXPECT_EQ(archive::commitEdit(edit), archive::UpdateStatus::Ok);
    return path;
}

}  // namespace quentar::testing
