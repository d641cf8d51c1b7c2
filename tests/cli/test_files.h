// Whole files read and written by the tests that drive the built binaries; a file that cannot
// be read or written fails the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "archive/read/file_bytes.h"

namespace quentar::testing {

inline archive::Bytes readAll(const std::string& path) {
    archive::Bytes bytes;
    std::string error;
    EXPECT_TRUE(archive::readFileBytes(path.c_str(), bytes, error)) << error;
    return bytes;
}

inline void writeAll(const std::string& path, const archive::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// Every regular file below `root` with its bytes, by its path relative to `root`, the folders
// joined by `separator` (`\\` gives the names an archive stores).
inline std::map<std::string, archive::Bytes> filesBelow(const std::filesystem::path& root,
                                                        char separator = '/') {
    std::map<std::string, archive::Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string name = std::filesystem::relative(entry.path(), root).generic_string();
        for (char& c : name) c = c == '/' ? separator : c;
        files[name] = readAll(entry.path().string());
    }
    return files;
}

}  // namespace quentar::testing
