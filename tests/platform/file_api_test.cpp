// The POSIX backend of the file API: what its opens take and refuse, the locks that stand
// for share modes, the stamp of an open file, positioned reads from several threads at once, and
// file-to-file copies that tell which side stopped them.
#include "platform/file_api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

namespace quentar::platform {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

std::string makeFile(const std::string& path, std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + seed + i / 977);
    writeText(path, bytes);
    return bytes;
}

enum class Opener { Reading, Writing, ReadingWaiting, WritingWaiting };

// Lets one table or loop drive all four opens. The plain opens take no waiting time, so
// waitMilliseconds has no effect on them.
FileHandle openWith(Opener opener, const char* path, std::uint32_t waitMilliseconds = 0) {
    switch (opener) {
        case Opener::Reading:
            return openForReading(path);
        case Opener::Writing:
            return openForWriting(path);
        case Opener::ReadingWaiting:
            return openForReadingWaiting(path, waitMilliseconds);
        case Opener::WritingWaiting:
            return openForWritingWaiting(path, waitMilliseconds);
    }
    // Reached only by a value outside the enumeration.
    return kClosedFile;
}

const Opener kOpeners[] = {Opener::Reading, Opener::Writing, Opener::ReadingWaiting,
                           Opener::WritingWaiting};

// ---- What the opens take ---------------------------------------------------------------------

struct Refused {
    const char* label;
    std::function<std::string(const TempDir&)> make;  // returns the path to open
};

// Each open runs in a child of its own: an open that blocks is killed there and fails the
// row, instead of stopping the test.
TEST(Open, RefusesAtOnceWhatIsNoRegularFile) {
    // The plain blocking way to open a FIFO for reading sleeps until a writer appears, so the FIFO
    // rows catch an open that checks the file's type too late. The link row needs the check to
    // apply to what the link leads to.
    const Refused rows[] = {
        {"missing", [](const TempDir& d) { return d / "missing"; }},
        {"directory",
         [](const TempDir& d) {
             std::filesystem::create_directory(d / "dir");
             return d / "dir";
         }},
        {"FIFO without a writer",
         [](const TempDir& d) {
             ::mkfifo((d / "fifo").c_str(), 0644);
             return d / "fifo";
         }},
        {"link to a FIFO",
         [](const TempDir& d) {
             ::mkfifo((d / "fifo").c_str(), 0644);
             std::filesystem::create_symlink(d / "fifo", d / "link");
             return d / "link";
         }},
        {"character device", [](const TempDir&) { return std::string("/dev/null"); }},
    };
    for (const Refused& row : rows) {
        for (Opener opener : kOpeners) {
            SCOPED_TRACE(std::string(row.label) + ", opener " +
                         std::to_string(static_cast<int>(opener)));
            // A new directory for every opener: the make functions expect an empty one, and
            // create_symlink would throw if the link were already there.
            TempDir dir;
            const std::string path = row.make(dir);
            // The child answers 1 for an open handle and 0 for a refusal; the message below reads
            // a negative result as a child that gave no answer. The 100 ms reach only the waiting
            // openers.
            const int opened = testing::runInChild(
                [&] { return isOpen(openWith(opener, path.c_str(), 100)) ? 1 : 0; }, 20);
            EXPECT_EQ(opened, 0) << (opened < 0 ? "the open blocked" : "the open succeeded");
        }
    }
}

TEST(Open, TakesARegularFileBlockingByBackslashedPath) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    const std::string bytes = makeFile(dir / "sub/file", 100);
    // The file was made under sub/file, so this open succeeds only if backslashes in the typed
    // path are taken as separators.
    const std::string typed = dir.path + "\\sub\\file";
    for (Opener opener : kOpeners) {
        SCOPED_TRACE(static_cast<int>(opener));
        const FileHandle handle = openWith(opener, typed.c_str());
        ASSERT_TRUE(isOpen(handle));
        const int fd = static_cast<int>(handle.value);
        // F_GETFL gives the status flags and F_GETFD the descriptor's own, hence two calls. Later
        // reads rely on a blocking descriptor, and close-on-exec keeps a started program from
        // inheriting the descriptor and, with it, the flock lock.
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        char buffer[100];
        EXPECT_EQ(readBytes(handle, buffer, 100), 100u);
        EXPECT_EQ(std::string(buffer, 100), bytes);
        // Must come before the next opener's turn: a reader's lock still held here would make the
        // following write open fail.
        closeFile(handle);
    }
}

// ---- The locks that stand for share modes ----------------------------------------------------

struct LockCase {
    const char* label;
    int heldLock;  // the other handle's lock
    Opener opener;
    std::uint32_t waitMilliseconds;
    bool releasedMeanwhile;  // the other handle lets go while the open waits
    bool opens;
};

// A reader goes along with a shared lock and is stopped by an exclusive one; a writer is stopped
// by either. Rows with releasedMeanwhile set tell waiting from refusing: a plain open that did
// wait would get the file after the release and fail its row.
TEST(Open, WaitsForTheOtherSideOnlyWhenAskedTo) {
    const LockCase rows[] = {
        {"reading beside a reader", LOCK_SH, Opener::Reading, 0, false, true},
        {"reading beside a writer", LOCK_EX, Opener::Reading, 0, false, false},
        {"writing beside a reader", LOCK_SH, Opener::Writing, 0, false, false},
        {"a plain open never waits", LOCK_EX, Opener::Reading, 0, true, false},
        {"a plain write open never waits", LOCK_SH, Opener::Writing, 0, true, false},
        {"waiting gives up at its time", LOCK_EX, Opener::ReadingWaiting, 50, false, false},
        {"waiting writer gives up at its time", LOCK_SH, Opener::WritingWaiting, 50, false, false},
        {"waiting reader gets the file", LOCK_EX, Opener::ReadingWaiting, 60000, true, true},
        {"waiting writer gets the file", LOCK_SH, Opener::WritingWaiting, 60000, true, true},
        {"waiting reader beside a reader", LOCK_SH, Opener::ReadingWaiting, 0, false, true},
    };
    for (const LockCase& row : rows) {
        SCOPED_TRACE(row.label);
        TempDir dir;
        const std::string path = dir / "file";
        makeFile(path, 10);
        // flock locks belong to the open file description, so this separate open conflicts with
        // the tested one even though both are in the same process.
        const int other = ::open(path.c_str(), O_RDWR);
        // LOCK_NB makes an unexpected holder fail the test here instead of hanging it.
        ASSERT_EQ(::flock(other, row.heldLock | LOCK_NB), 0);
        std::thread release;
        if (row.releasedMeanwhile) {
            release = std::thread([other] {
                // The 50 ms are far below the 60000 ms the successful waiters are given, so a slow
                // machine does not turn their rows into timeouts.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::close(other);
            });
        }
        const FileHandle handle = openWith(row.opener, path.c_str(), row.waitMilliseconds);
        EXPECT_EQ(isOpen(handle), row.opens);
        if (isOpen(handle)) closeFile(handle);
        // The descriptor is closed once, by the thread if there is one and otherwise here; a
        // second close could hit a number already reused. The join is also required because
        // destroying a joinable std::thread ends the program.
        if (release.joinable()) {
            release.join();
        } else {
            ::close(other);
        }
    }
}

// An update that puts a new file in the path's place while it holds the lock (a compaction)
// leaves the old file to no path at all: an open that was waiting for that lock takes the new
// file, or what it writes would be lost.
TEST(Open, TakesTheFileThePathNamesOnceTheLockIsHad) {
    // The plain opens are left out: the exclusive lock held below would simply refuse them.
    for (const Opener opener : {Opener::ReadingWaiting, Opener::WritingWaiting}) {
        TempDir dir;
        const std::string path = dir / "file";
        makeFile(path, 10, 1);
        // Seeds 1 and 2 make the two files differ in every byte, so the old content cannot pass
        // for the new.
        const std::string replacement = makeFile(dir / "new", 10, 2);
        const int holder = ::open(path.c_str(), O_RDWR);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        bool replaced = false;
        std::thread replace([&] {
            // Long enough for the open to be waiting for the lock on the old file.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The replacement comes before the close that drops the lock. By the time the waiting
            // open gets its lock, the path already names the new file; in the other order, getting
            // the old file could be correct.
            replaced = replaceFile((dir / "new").c_str(), path.c_str());
            ::close(holder);
        });
        const FileHandle handle = openWith(opener, path.c_str(), 60000);
        // Joined before any assertion: a failing ASSERT returns from the test, and leaving with
        // the thread unjoined would end the program. The join also makes it sound to read
        // replaced.
        replace.join();
        ASSERT_TRUE(replaced);
        ASSERT_TRUE(isOpen(handle));
        std::string content(10, '\0');
        // Done for both openers, so a handle opened for writing has to be readable too.
        EXPECT_EQ(readBytes(handle, content.data(), 10), 10u);
        EXPECT_EQ(content, replacement);
        closeFile(handle);
    }
}

// ---- The stamp of an open file ---------------------------------------------------------------

TEST(FileStamp, TellsTheFileItsSizeAndItsLastWrite) {
    TempDir dir;
    makeFile(dir / "a", 1000);
    makeFile(dir / "b", 1000);
    const FileHandle a = openForWriting((dir / "a").c_str());
    const FileHandle again = openForReadingWaiting((dir / "a").c_str(), 0);
    const FileHandle b = openForReading((dir / "b").c_str());
    ASSERT_TRUE(isOpen(a));
    ASSERT_FALSE(isOpen(again));  // the writer holds it
    ASSERT_TRUE(isOpen(b));
    // Leaves the access time alone and plants a fixed modification time, far enough in the past
    // that the later writes are sure to change it.
    const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 987654321}};
    ASSERT_EQ(::futimens(static_cast<int>(a.value), times), 0);

    FileStamp stampA{};
    FileStamp stampB{};
    ASSERT_TRUE(fileStamp(a, &stampA));
    ASSERT_TRUE(fileStamp(b, &stampB));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "a").c_str(), &info), 0);
    EXPECT_EQ(stampA.device, static_cast<std::uint64_t>(info.st_dev));
    EXPECT_EQ(stampA.inode, static_cast<std::uint64_t>(info.st_ino));
    EXPECT_EQ(stampA.size, 1000u);
    // The seconds are scaled to nanoseconds and the rest added: 1234567890987654321, which fits a
    // signed 64-bit number. The LL suffix keeps the product from being computed in a narrower
    // type.
    EXPECT_EQ(stampA.modifiedNanoseconds, 1234567890LL * 1000000000 + 987654321);
    // Both files lie in one directory, so the device is the same and the inode alone tells them
    // apart.
    EXPECT_EQ(stampB.device, stampA.device);
    EXPECT_NE(stampB.inode, stampA.inode);

    ASSERT_EQ(setPosition(a, 0, SeekOrigin::Begin), 0u);
    // Overwrites the first byte, which leaves the size at 1000.
    ASSERT_EQ(writeBytes(a, "x", 1), 1u);
    // Seeks past the end, so the next one-byte write lands at offset 5000 and the size becomes
    // 5001, with a gap of zeros after the old content. The inode must stay the same through both
    // writes.
    ASSERT_EQ(setPosition(a, 5000, SeekOrigin::Begin), 5000u);
    ASSERT_EQ(writeBytes(a, "y", 1), 1u);
    FileStamp written{};
    ASSERT_TRUE(fileStamp(a, &written));
    EXPECT_EQ(written.inode, stampA.inode);
    EXPECT_EQ(written.size, 5001u);
    EXPECT_NE(written.modifiedNanoseconds, stampA.modifiedNanoseconds);
    closeFile(a);
    closeFile(b);
}

// The look at a file of a tree before it is read: the stamp its open would give, false where the
// open would fail, and no hold left behind (a writer opens the file at once after it).
TEST(FileStamp, ReadableFileStampIsTheStampOfAnOpenWithoutItsHold) {
    TempDir dir;
    makeFile(dir / "a", 1000);
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    FileStamp looked{};
    ASSERT_TRUE(readableFileStamp((dir / "a").c_str(), &looked));
    const FileHandle writer = openForWriting((dir / "a").c_str());
    ASSERT_TRUE(isOpen(writer));
    FileStamp opened{};
    ASSERT_TRUE(fileStamp(writer, &opened));
    EXPECT_TRUE(sameFileUnchanged(looked, opened));
    EXPECT_EQ(looked.size, 1000u);
    closeFile(writer);
    for (const char* name : {"missing", "folder", "fifo"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(readableFileStamp((dir / name).c_str(), &looked));
    }
    // A listing's look gives the stamp a look at the path gives (of where a link leads), and
    // whether a regular file may be read, which spares the next look.
    std::filesystem::create_symlink(dir / "a", dir / "link");
    std::filesystem::create_symlink(dir / "fifo", dir / "fifo-link");
    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(listDirectory(dir.path.c_str(), entries));
    ASSERT_EQ(entries.size(), 5u);
    for (const DirectoryEntry& entry : entries) {
        SCOPED_TRACE(entry.name);
        ASSERT_TRUE(entry.stamped);
        const bool file = entry.name == "a" || entry.name == "link";
        EXPECT_EQ(entry.readable, file);
        if (!file) continue;
        EXPECT_TRUE(sameFileUnchanged(entry.stamp, opened));
        FileStamp spared{};
        const SeenFile seen{entry.stamp, entry.readable};
        ASSERT_TRUE(readableFileStamp((dir / entry.name).c_str(), &spared, &seen));
        EXPECT_TRUE(sameFileUnchanged(spared, opened));
    }
    // What the listing saw stands for the path: a file it could not read is not looked at again.
    const SeenFile unreadable{opened, false};
    EXPECT_FALSE(readableFileStamp((dir / "a").c_str(), &looked, &unreadable));
}

// ---- Positioned reads ------------------------------------------------------------------------

// Each read takes the bytes at its own position, whatever the others do meanwhile, and leaves
// the handle's position alone; at the end it comes up short, beyond it it moves nothing.
TEST(ReadBytesAt, ReadsAtItsOwnPositionFromSeveralThreadsAtOnce) {
    TempDir dir;
    const std::string bytes = makeFile(dir / "a", 1 << 20);
    const FileHandle file = openForReading((dir / "a").c_str());
    ASSERT_TRUE(isOpen(file));
    ASSERT_EQ(setPosition(file, 77, SeekOrigin::Begin), 77u);
    constexpr int kThreads = 8;
    int mismatches[kThreads] = {};
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&, t] {
            std::string piece(4096 + static_cast<std::size_t>(t), '\0');
            for (std::uint32_t round = 0; round < 200; ++round) {
                const std::uint64_t at = (round * 7919u + static_cast<std::uint32_t>(t) * 104729u) %
                                         (bytes.size() - piece.size());
                const std::uint32_t got =
                    readBytesAt(file, at, piece.data(), static_cast<std::uint32_t>(piece.size()));
                if (got != piece.size() || piece != bytes.substr(at, piece.size())) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    char tail[100];
    EXPECT_EQ(readBytesAt(file, bytes.size() - 40, tail, sizeof tail), 40u);
    EXPECT_EQ(std::string(tail, 40), bytes.substr(bytes.size() - 40));
    EXPECT_EQ(readBytesAt(file, bytes.size() + 10, tail, sizeof tail), 0u);
    EXPECT_EQ(setPosition(file, 0, SeekOrigin::Current), 77u);
    closeFile(file);
}

// ---- File-to-file copies ---------------------------------------------------------------------

enum class Source { Regular, Directory, ShortSysfsFile };
enum class Destination { Regular, FullDevice, ReadOnly };

struct CopyCase {
    const char* label;
    Source source;
    std::size_t sourceBytes;  // of a regular source
    std::uint32_t startAt;    // the source's position when the copy starts
    Destination destination;
    std::uint32_t count;
    std::uint32_t copied;  // expected; UINT32_MAX: the sysfs file's own length
    // True when the source ran out or could not be read. False when the full count was moved, even
    // if that was exactly the source's size, or when the destination refused the bytes.
    bool sourceEnded;
};

// A sysfs attribute: it says 4096 bytes and holds a few. None on this machine: empty.
std::string shortSysfsFile() {
    for (const char* path : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/profiling",
                             "/sys/power/state", "/sys/kernel/uevent_seqnum"}) {
        struct stat info {};
        if (::stat(path, &info) == 0 && info.st_size == 4096 && ::access(path, R_OK) == 0 &&
            !readText(path).empty() && readText(path).size() < 4096) {
            return path;
        }
    }
    return "";
}

TEST(CopyFileBytes, SaysWhichSideStoppedIt) {
    const std::uint32_t big = 3u << 20;
    const CopyCase rows[] = {
        {"all of a small file", Source::Regular, 1000, 0, Destination::Regular, 1000, 1000, false},
        {"all of a large file", Source::Regular, big, 0, Destination::Regular, big, big, false},
        {"part of a file from its position", Source::Regular, big, 100000, Destination::Regular,
         1u << 20, 1u << 20, false},
        {"more than the file holds", Source::Regular, 1000, 0, Destination::Regular, 5000, 1000,
         true},
        {"a large file that ends early", Source::Regular, big, 4096, Destination::Regular, big,
         big - 4096, true},
        {"from its end", Source::Regular, 1000, 1000, Destination::Regular, 10, 0, true},
        {"a source that cannot be read", Source::Directory, 0, 0, Destination::Regular, 100, 0,
         true},
        {"a sysfs file shorter than its size", Source::ShortSysfsFile, 0, 0, Destination::Regular,
         4096, UINT32_MAX, true},
        {"into a full device", Source::Regular, big, 0, Destination::FullDevice, big, 0, false},
        {"into a handle that cannot write", Source::Regular, 1000, 0, Destination::ReadOnly, 1000,
         0, false},
    };
    const std::string sysfs = shortSysfsFile();
    for (const CopyCase& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.source == Source::ShortSysfsFile && sysfs.empty()) {
            std::printf("no short sysfs file here: \"%s\" not run\n", row.label);
            continue;
        }
        TempDir dir;
        std::string sourceBytes;
        int from = -1;
        switch (row.source) {
            case Source::Regular:
                sourceBytes = makeFile(dir / "from", row.sourceBytes);
                from = ::open((dir / "from").c_str(), O_RDONLY);
                break;
            case Source::Directory:
                from = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
                break;
            case Source::ShortSysfsFile:
                sourceBytes = readText(sysfs);
                from = ::open(sysfs.c_str(), O_RDONLY);
                break;
        }
        makeFile(dir / "to", 0);
        int to = -1;
        switch (row.destination) {
            case Destination::Regular:
                to = ::open((dir / "to").c_str(), O_RDWR);
                break;
            case Destination::FullDevice:
                to = ::open("/dev/full", O_WRONLY);
                break;
            case Destination::ReadOnly:
                to = ::open((dir / "to").c_str(), O_RDONLY);
                break;
        }
        ASSERT_GE(from, 0);
        ASSERT_GE(to, 0);
        ASSERT_EQ(::lseek(from, row.startAt, SEEK_SET), static_cast<off_t>(row.startAt));

        const CopyOutcome outcome = copyFileBytes(FileHandle{from}, FileHandle{to}, row.count);
        const std::uint32_t expected =
            row.copied == UINT32_MAX ? static_cast<std::uint32_t>(sourceBytes.size()) : row.copied;
        EXPECT_EQ(outcome.copied, expected);
        EXPECT_EQ(outcome.sourceEnded, row.sourceEnded);
        if (row.destination == Destination::Regular) {
            EXPECT_TRUE(readText(dir / "to") == sourceBytes.substr(row.startAt, expected));
            // Both positions stand behind what was copied.
            EXPECT_EQ(::lseek(to, 0, SEEK_CUR), static_cast<off_t>(expected));
            if (row.source == Source::Regular) {
                EXPECT_EQ(::lseek(from, 0, SEEK_CUR), static_cast<off_t>(row.startAt + expected));
            }
        }
        ::close(from);
        ::close(to);
    }
}

}  // namespace
}  // namespace quentar::platform
