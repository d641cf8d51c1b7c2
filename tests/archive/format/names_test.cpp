// The key name is the text behind the last backslash; no other character separates.
#include <gtest/gtest.h>

#include <string>

#include "archive/format/names.h"

namespace quentar::archive {
namespace {

TEST(FileNamePart, OnlyBackslashesSeparate) {
    const struct {
        const char* path;
        const char* part;
    } cases[] = {
        {"DIR\\SUB\\FILE.DAT", "FILE.DAT"}, {"FILE.DAT", "FILE.DAT"}, {"DIR\\", ""},
        {"C:\\GAMES\\A.MDX", "A.MDX"},       {"C:A.MDX", "C:A.MDX"},  {"UNITS/HUMAN/A.MDX", "UNITS/HUMAN/A.MDX"},
        {"\\\\SERVER\\SHARE\\X", "X"},       {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(fileNamePart(c.path)), c.part) << c.path;
}

}  // namespace
}  // namespace quentar::archive
