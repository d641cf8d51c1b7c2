// Whole files read and written by the tests that drive the built binaries; a file that cannot
// be read or written fails the test.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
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

}  // namespace quentar::testing
