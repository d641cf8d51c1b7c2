// Whole files read and written by the tests that drive the built binaries; a file that cannot
// be read or written fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "archive_kit/file_bytes.h"

namespace quentar::testing {

inline kit::Bytes readAll(const std::string& path) {
    kit::Bytes bytes;
    std::string error;
    EXPECT_TRUE(kit::readFileBytes(path.c_str(), bytes, error)) << error;
    return bytes;
}

inline void writeAll(const std::string& path, const kit::Bytes& bytes) {
    std::string error;
    ASSERT_TRUE(kit::writeFileBytes(path.c_str(), bytes, error)) << error;
}

}  // namespace quentar::testing
