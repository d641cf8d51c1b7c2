// The header search over real files: candidates on 256-byte boundaries, the two low bytes of
// the header size, and the end of the file within a candidate's 32 bytes.
#include "archive/format/header_search.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "archive/format/archive_format.h"
#include "platform/file_api.h"
#include "tests/support/test_files.h"

namespace quentar::archive {
namespace {

struct SearchCase {
    const char* what;
    std::size_t fileLength;
    std::vector<std::size_t> headersAt;  // where header-like bytes are placed
    unsigned char headerSizeHigh;        // bytes 6 and 7 of the header
    bool found;
    std::uint32_t archiveStart;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.what; }

// One file per case: the cases may run at the same time in separate processes.
std::string tempPath(const char* stem) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(stem) + "_" + info->name() + ".bin";
    for (char& ch : name) {
        if (ch == '/') ch = '_';
    }
    return ::testing::TempDir() + name;
}

void placeHeader(std::vector<unsigned char>& file, std::size_t at, unsigned char high) {
    const unsigned char bytes[8] = {0x4D, 0x50, 0x51, 0x1A, 0x20, 0x00, high, high};
    for (std::size_t i = 0; i < 8 && at + i < file.size(); ++i) file[at + i] = bytes[i];
}

struct SearchResult {
    bool found = false;
    std::uint32_t archiveStart = 0xDEAD;
    unsigned char header[HEADER_SIZE] = {};
};

// Writes the bytes to a file of their own and searches it through the file API.
SearchResult searchFile(const std::vector<unsigned char>& file, const char* stem) {
    SearchResult result;
    const std::string path = tempPath(stem);
    testing::writeAll(path, file);
    platform::FileHandle handle = platform::openForReading(path.c_str());
    EXPECT_TRUE(platform::isOpen(handle));
    result.found = findArchiveHeader(handle, &result.archiveStart, result.header);
    platform::closeFile(handle);
    return result;
}

class HeaderSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(HeaderSearch, FindsTheFirstCandidate) {
    const SearchCase& c = GetParam();
    std::vector<unsigned char> file(c.fileLength, 0x5A);
    for (std::size_t at : c.headersAt) placeHeader(file, at, c.headerSizeHigh);
    const SearchResult r = searchFile(file, "header_search");
    EXPECT_EQ(r.found, c.found) << c.what;
    if (r.found) {
        EXPECT_EQ(r.archiveStart, c.archiveStart) << c.what;
        EXPECT_EQ(0, std::memcmp(r.header, file.data() + r.archiveStart, HEADER_SIZE));
    }
}

constexpr std::size_t kChunk = 128 * 1024;  // the search's read size: cases straddle it

INSTANTIATE_TEST_SUITE_P(
    Table, HeaderSearch,
    ::testing::Values(
        SearchCase{"at the start", 4096, {0}, 0, true, 0},
        SearchCase{"at 256", 4096, {256}, 0, true, 256},
        SearchCase{"at 512, not the later one", 4096, {512, 1024}, 0, true, 512},
        SearchCase{"high bytes of the header size are not looked at", 4096, {768}, 0xAB, true, 768},
        SearchCase{"off a 256-byte boundary", 4096, {100}, 0, false, 0},
        SearchCase{"file shorter than 32 bytes", 31, {0}, 0, false, 0},
        SearchCase{"exactly 32 bytes", 32, {0}, 0, true, 0},
        SearchCase{"last candidate one byte short of 32", 256 + 31, {256}, 0, false, 0},
        SearchCase{"last candidate with exactly 32 bytes", 256 + 32, {256}, 0, true, 256},
        SearchCase{"first candidate of the second chunk", kChunk + 32, {kChunk}, 0, true, kChunk},
        SearchCase{"last candidate of the first chunk", kChunk, {kChunk - 256}, 0, true,
                   kChunk - 256},
        SearchCase{"far into a large file", 3 * kChunk + 4096, {3 * kChunk + 2816}, 0, true,
                   3 * kChunk + 2816},
        SearchCase{"no header in a large file", 3 * kChunk + 100, {}, 0, false, 0}));

TEST(HeaderSearchMagic, OtherSizeOrMagicIsNoHeader) {
    std::vector<unsigned char> file(1024, 0);
    placeHeader(file, 0, 0);
    file[4] = 0x2C;  // header size 44
    placeHeader(file, 256, 0);
    file[256 + 3] = 0x1B;  // wrong magic
    placeHeader(file, 512, 0);
    const SearchResult r = searchFile(file, "header_magic");
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.archiveStart, 512u);
}

}  // namespace
}  // namespace quentar::archive
