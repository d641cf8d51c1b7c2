// The header search over real files: candidates on 256-byte boundaries, the two low bytes of
// the header size, and the end of the file within a candidate's 32 bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/header_search.h"
#include "platform/file_api.h"

namespace quentar::archive {
namespace {

// archiveStart is compared only when a header was found, so rows that expect none carry a 0 that
// is not checked.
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
    // A table case's test name holds a slash before its index, which would be read as a folder, so
    // the loop below replaces it: the first row's file becomes
    // header_search_FindsTheFirstCandidate_0.bin.
    std::string name = std::string(stem) + "_" + info->name() + ".bin";
    for (char& ch : name) {
        if (ch == '/') ch = '_';
    }
    return ::testing::TempDir() + name;
}

void placeHeader(std::vector<unsigned char>& file, std::size_t at, unsigned char high) {
    // Bytes 4 and 5 give a little-endian header size of 32. With high at 0xAB the whole field
    // reads 0xABAB0020, which must still count as 32.
    const unsigned char bytes[8] = {0x4D, 0x50, 0x51, 0x1A, 0x20, 0x00, high, high};
    // The bound keeps a header placed near the end from writing outside the vector.
    for (std::size_t i = 0; i < 8 && at + i < file.size(); ++i) file[at + i] = bytes[i];
}

class HeaderSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(HeaderSearch, FindsTheFirstCandidate) {
    const SearchCase& c = GetParam();
    // The filler differs from the first magic byte, so nothing but the placed headers can look
    // like one.
    std::vector<unsigned char> file(c.fileLength, 0x5A);
    for (std::size_t at : c.headersAt) placeHeader(file, at, c.headerSizeHigh);
    const std::string path = tempPath("header_search");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    // Closing flushes the buffered bytes to disk, so it has to come before the file is opened
    // again for the search.
    std::fclose(out);

    platform::FileHandle handle = platform::openForReading(path.c_str());
    ASSERT_TRUE(platform::isOpen(handle));
    // This is no multiple of 256, so a search that reports success without setting the start
    // cannot match a row by chance.
    std::uint32_t start = 0xDEAD;
    unsigned char bytes[HEADER_SIZE] = {};
    const bool found = findArchiveHeader(handle, &start, bytes);
    platform::closeFile(handle);
    EXPECT_EQ(found, c.found) << c.what;
    if (found) {
        EXPECT_EQ(start, c.archiveStart) << c.what;
        // The bytes handed back must be those stored at the reported start, not those of another
        // candidate or of the start of the chunk.
        EXPECT_EQ(0, std::memcmp(bytes, file.data() + start, HEADER_SIZE));
    }
}

constexpr std::size_t kChunk = 128 * 1024;  // the search's read size: cases straddle it

// With a chunk of 131072 bytes, the last candidate of the first chunk starts at 130816 and the
// first of the second at 131072. The length rows come in pairs around the limit: a candidate at
// 256 needs 288 bytes of file, and 287 is one too few. In the two-header row the lower position
// must win.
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
    // Each of the first two candidates is wrong in just one respect, the size at 0 and the magic
    // at 256, so the search must reject both and go on to 512.
    std::vector<unsigned char> file(1024, 0);
    placeHeader(file, 0, 0);
    file[4] = 0x2C;  // header size 44
    placeHeader(file, 256, 0);
    file[256 + 3] = 0x1B;  // wrong magic
    placeHeader(file, 512, 0);
    const std::string path = tempPath("header_magic");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    platform::FileHandle handle = platform::openForReading(path.c_str());
    // Starting at 0 rather than 512 means the check below passes only if the search sets the
    // value.
    std::uint32_t start = 0;
    unsigned char bytes[HEADER_SIZE];
    EXPECT_TRUE(findArchiveHeader(handle, &start, bytes));
    EXPECT_EQ(start, 512u);
    platform::closeFile(handle);
}

}  // namespace
}  // namespace quentar::archive
