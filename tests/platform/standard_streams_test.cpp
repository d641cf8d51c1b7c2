// A process started without its standard descriptors gets the null device on them, so that
// the files it opens next get numbers of their own.
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/file_api.h"
#include "tests/support/child_process.h"

namespace quentar::platform {
namespace {

bool isNullDevice(int fd) {
    struct stat null {};
    struct stat info {};
    return ::stat("/dev/null", &null) == 0 && ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) &&
           info.st_rdev == null.st_rdev;
}

TEST(ProtectStandardStreams, FillsTheClosedOnesAndKeepsTheOpenOnes) {
    const std::vector<std::vector<int>> closedSets = {{0}, {1}, {2}, {0, 1, 2}, {1, 2}, {0, 2}, {}};
    testing::TempDir dir;
    const std::string file = dir / "file";
    ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    for (const std::vector<int>& closed : closedSets) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        const int verdict = testing::runInChild(
            [&] {
                // Every stream that stays open is the file, so that it can be told from the
                // null device that fills the others.
                for (int stream = 0; stream <= 2; ++stream) {
                    ::dup2(::open(file.c_str(), O_RDONLY), stream);
                }
                for (int stream : closed) ::close(stream);
                protectStandardStreams();
                for (int stream = 0; stream <= 2; ++stream) {
                    bool wasClosed = false;
                    for (int c : closed) wasClosed = wasClosed || c == stream;
                    if (isNullDevice(stream) != wasClosed) return 10 + stream;
                }
                const FileHandle opened = openForReading(file.c_str());
                return isOpen(opened) && opened.value > 2 ? 0 : 1;
            },
            30);
        EXPECT_EQ(verdict, 0);
    }
}

}  // namespace
}  // namespace quentar::platform
