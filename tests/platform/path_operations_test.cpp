// The POSIX backend's operations on paths: what a path names, directory listings, a new file
// created beside an old one, its permissions, and the replacement of one by the other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_api.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

namespace quentar::platform {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;
namespace fs = std::filesystem;

// One of every kind a walk meets, in `dir`.
void makeEveryKind(const TempDir& dir) {
    writeText(dir / "file", "x");
    fs::create_directory(dir / "dir");
    // Gives the folder an entry of its own, so that a path through the folder or through a link to
    // it has something to reach.
    writeText(dir / "dir/inner", "y");
    ::mkfifo((dir / "fifo").c_str(), 0644);
    fs::create_symlink(dir / "file", dir / "link-to-file");
    fs::create_symlink(dir / "dir", dir / "link-to-dir");
    // Making a link does not check its target, and nothing here creates that name, so the link
    // stays dangling.
    fs::create_symlink(dir / "nothing", dir / "dangling");
}

// Gives the kinds as words, so that a failed comparison prints "missing" or "other" rather than a
// bare enum value.
const char* kindName(PathKind kind) {
    switch (kind) {
        case PathKind::Missing:
            return "missing";
        case PathKind::Regular:
            return "regular";
        case PathKind::Directory:
            return "directory";
        case PathKind::Other:
            return "other";
    }
    // Reached only by a value outside the four cases; it matches no expected name, so the
    // comparison fails.
    return "?";
}

TEST(PathKind, TellsWhatAPathLeadsTo) {
    TempDir dir;
    makeEveryKind(dir);
    // A path that runs on below a regular file counts as missing, just like a name that is not
    // there, and backslashes separate folders as slashes do.
    const struct {
        std::string path;
        PathKind kind;
    } rows[] = {
        {dir / "file", PathKind::Regular},
        {dir / "dir", PathKind::Directory},
        {dir / "fifo", PathKind::Other},
        {dir / "link-to-file", PathKind::Regular},
        {dir / "link-to-dir", PathKind::Directory},
        {dir / "dangling", PathKind::Missing},
        {dir / "nothing", PathKind::Missing},
        {dir / "file/below", PathKind::Missing},
        {dir.path + "\\dir\\inner", PathKind::Regular},
        {"/dev/null", PathKind::Other},
    };
    for (const auto& row : rows) {
        EXPECT_STREQ(kindName(pathKind(row.path.c_str())), kindName(row.kind)) << row.path;
    }
}

TEST(ResolvedPath, FollowsEveryLinkOnTheWay) {
    TempDir dir;
    makeEveryKind(dir);
    fs::create_directory(dir / "dir/deeper");
    // A relative target is read from the folder that holds the link: from dir/deeper, the first
    // ".." gives dir and the second the test's root, hence the empty suffix expected for this
    // link.
    fs::create_symlink("../..", dir / "dir/deeper/up");
    // The temporary directory may itself lie behind a link, so expected paths are built on its
    // canonical form, not on the path as typed.
    const std::string base = fs::canonical(dir.path).string();
    const struct {
        std::string path;
        const char* resolved;  // below `base`; nullptr: leads nowhere
    } rows[] = {
        {dir / "file", "/file"},
        {dir / "link-to-file", "/file"},
        {dir / "link-to-dir", "/dir"},
        {dir / "link-to-dir/inner", "/dir/inner"},
        // ".." after a link leaves what the link leads to, not the folder that holds the link.
        {dir / "link-to-dir/deeper/..", "/dir"},
        {dir / "dir/deeper/up", ""},
        {dir / "dir/deeper/up/link-to-file", "/file"},
        {dir.path + "\\dir\\..\\file", "/file"},
        {dir / "dangling", nullptr},
        {dir / "nothing", nullptr},
        {dir / "file/below", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Filled beforehand so that a result appended to the old text, or never written, fails the
        // comparison.
        std::string out = "stale";
        EXPECT_EQ(resolvedPath(row.path.c_str(), out), row.resolved != nullptr);
        if (row.resolved != nullptr) {
            EXPECT_EQ(out, base + row.resolved);
        }
    }
}

TEST(ListDirectory, NamesEveryEntryByWhatItLeadsToAndTellsLinks) {
    TempDir dir;
    makeEveryKind(dir);
    struct Seen {
        std::string name;
        const char* kind;
        bool link;
    };
    // Sorted by name, because the results are compared index by index: "dangling" comes before
    // "dir", and "link-to-dir" before "link-to-file". Neither "." and ".." nor the nested "inner"
    // belongs in the listing.
    const std::vector<Seen> expected = {
        {"dangling", "missing", true},      {"dir", "directory", false},
        {"fifo", "other", false},           {"file", "regular", false},
        {"link-to-dir", "directory", true}, {"link-to-file", "regular", true},
    };
    // Three spellings of one directory, which must give the same listing: plain, with a trailing
    // separator, and down into a folder and back up.
    for (const std::string& typed : {dir.path, dir.path + "\\", dir.path + "\\dir\\.."}) {
        SCOPED_TRACE(typed);
        // The listing must replace what the vector held: were the six entries added to this one,
        // the size would be 7.
        std::vector<DirectoryEntry> entries = {{"stale", PathKind::Regular, false, false}};
        ASSERT_TRUE(listDirectory(typed.c_str(), entries));
        std::vector<Seen> seen;
        for (const DirectoryEntry& entry : entries) {
            seen.push_back(Seen{entry.name, kindName(entry.kind), entry.link});
        }
        // Fatal on a mismatch, since the loop below indexes both vectors by the same number.
        ASSERT_EQ(seen.size(), expected.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].name, expected[i].name);
            EXPECT_STREQ(seen[i].kind, expected[i].kind) << seen[i].name;
            EXPECT_EQ(seen[i].link, expected[i].link) << seen[i].name;
        }
        // A dangling link is missing but not unseen: the look at it worked and found that it leads
        // nowhere.
        for (const DirectoryEntry& entry : entries) EXPECT_FALSE(entry.unseen) << entry.name;
    }
    std::vector<DirectoryEntry> entries;
    EXPECT_TRUE(listDirectory((dir / "dir").c_str(), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "inner");
    EXPECT_FALSE(listDirectory((dir / "nothing").c_str(), entries));
    EXPECT_FALSE(listDirectory((dir / "file").c_str(), entries));
    fs::create_directory(dir / "empty");
    EXPECT_TRUE(listDirectory((dir / "empty").c_str(), entries));
    // The vector still went in with whatever the earlier calls left there, so an empty folder must
    // clear it as well as report success.
    EXPECT_TRUE(entries.empty());
}

// A folder that may be read but not searched names its entries, but none can be looked at:
// each is unseen, not taken for a device or for a link that leads nowhere.
TEST(ListDirectory, EntriesThatCannotBeLookedAtAreUnseen) {
    TempDir dir;
    fs::create_directory(dir / "locked");
    writeText(dir / "locked/file", "x");
    fs::create_directory(dir / "locked/dir");
    // The child may run as another user, who needs search permission here to get as far as the
    // locked folder.
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    // Read without execute: the names can be listed, but looking up anything below the folder is
    // denied.
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0444), 0);
    // Root searches any folder: the listing is another user's then.
    const bool root = ::geteuid() == 0;
    // Run in a child because dropping root cannot be undone and would affect every later test in
    // this process. Each return value from 2 to 5 marks a different failed step.
    const int verdict = testing::runInChild(
        [&] {
            // The group goes first: once the user is no longer root, the process may not change
            // its group to this one.
            if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
            std::vector<DirectoryEntry> entries;
            if (!listDirectory((dir / "locked").c_str(), entries)) return 3;
            if (entries.size() != 2 || entries[0].name != "dir" || entries[1].name != "file")
                return 4;
            for (const DirectoryEntry& entry : entries) {
                // The kind alone would read like that of a FIFO or device; the unseen flag is what
                // tells the two apart.
                if (!entry.unseen || entry.kind != PathKind::Other) return 5;
            }
            return 0;
        },
        30);
    ::chmod((dir / "locked").c_str(), 0755);
    EXPECT_EQ(verdict, 0);
}

TEST(CreateNewFile, MakesOnlyANewFileAndHoldsIt) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    const std::string typed = dir.path + "\\sub\\new";
    const FileHandle created = createNewFile(typed.c_str());
    ASSERT_TRUE(isOpen(created));
    const int fd = static_cast<int>(created.value);
    // Close-on-exec keeps a program started later from inheriting the descriptor.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(fileSize(created), 0u);
    // Held as a writer holds a file: no one else opens it meanwhile.
    EXPECT_FALSE(isOpen(openForReading((dir / "sub/new").c_str())));
    EXPECT_FALSE(isOpen(createNewFile(typed.c_str())));
    ASSERT_EQ(writeBytes(created, "abc", 3), 3u);
    // The write left the position at 3, the end of the file, so without going back the read would
    // return nothing.
    ASSERT_EQ(setPosition(created, 0, SeekOrigin::Begin), 0u);
    char back[3];
    EXPECT_EQ(readBytes(created, back, 3), 3u);
    EXPECT_EQ(std::string(back, 3), "abc");
    closeFile(created);

    // A file that exists, a link (even one that leads nowhere) and a directory are not new.
    writeText(dir / "old", "old");
    fs::create_symlink(dir / "nothing", dir / "dangling");
    for (const char* name : {"old", "dangling", "sub"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isOpen(createNewFile((dir / name).c_str())));
    }
    EXPECT_EQ(readText(dir / "old"), "old");
    // Creating through the dangling link would have made its target, so the target's absence shows
    // that the link was not followed.
    EXPECT_FALSE(fs::exists(dir / "nothing"));
}

TEST(CopyPermissions, GivesTheNewFileTheOldOnesBits) {
    TempDir dir;
    for (mode_t bits : {mode_t{0640}, mode_t{0755}, mode_t{0600}, mode_t{02750}}) {
        SCOPED_TRACE(bits);
        writeText(dir / "old", "o");
        // Set by chmod, since bits given at creation would be cut by the process's mask.
        ASSERT_EQ(::chmod((dir / "old").c_str(), bits), 0);
        // createNewFile refuses a name that exists, so the file of the previous round has to go;
        // in the first round there is none, which is not an error.
        fs::remove(dir / "new");
        const FileHandle from = openForReading((dir / "old").c_str());
        const FileHandle to = createNewFile((dir / "new").c_str());
        ASSERT_TRUE(isOpen(from) && isOpen(to));
        EXPECT_TRUE(copyPermissions(from, to));
        struct stat info {};
        ASSERT_EQ(::stat((dir / "new").c_str(), &info), 0);
        // st_mode also carries the file type: a regular file with 0640 reads 0100640, and the mask
        // leaves 0640. It keeps the set-group-ID bit, which the 02750 round needs.
        EXPECT_EQ(info.st_mode & 07777, bits);
        closeFile(from);
        closeFile(to);
    }
}

TEST(ReplaceFile, PutsTheNewFileInTheOldOnesPlace) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    const struct {
        const char* label;
        bool targetExists;
        std::string from;
        std::string to;
    } rows[] = {
        {"over an old file", true, dir / "sub/new", dir / "sub/old"},
        {"where nothing was", false, dir / "sub/new", dir / "sub/old"},
        {"typed with backslashes", true, dir.path + "\\sub\\new", dir.path + "\\sub\\old"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts without a target, whatever the row before left, so that the row's flag
        // alone decides whether one exists.
        fs::remove(dir / "sub/old");
        if (row.targetExists) writeText(dir / "sub/old", "old");
        writeText(dir / "sub/new", "new");
        EXPECT_TRUE(replaceFile(row.from.c_str(), row.to.c_str()));
        EXPECT_EQ(readText(dir / "sub/old"), "new");
        EXPECT_FALSE(fs::exists(dir / "sub/new"));
    }
    // In the working directory, by names without a directory.
    const int replacedHere = testing::runInChild(
        [&] {
            // The working directory belongs to the whole process, so it is changed only in the
            // child.
            if (::chdir((dir / "sub").c_str()) != 0) return 2;
            writeText("here", "here");
            // "old" is still there from the last row with "new" in it, so reading "here" proves a
            // replacement.
            return replaceFile("here", "old") && readText("old") == "here" ? 0 : 1;
        },
        30);
    EXPECT_EQ(replacedHere, 0);
    EXPECT_FALSE(replaceFile((dir / "sub/missing").c_str(), (dir / "sub/old").c_str()));
    // The text is what the child put there: a replacement whose source is missing leaves the
    // target as it was.
    EXPECT_EQ(readText(dir / "sub/old"), "here");
}

TEST(RemoveFile, RemovesAFileOnly) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    writeText(dir / "sub/file", "x");
    EXPECT_TRUE(removeFile((dir.path + "\\sub\\file").c_str()));
    EXPECT_FALSE(fs::exists(dir / "sub/file"));
    EXPECT_FALSE(removeFile((dir / "sub/file").c_str()));
    // The folder is empty by now, so it is refused for being a folder, not for having contents.
    EXPECT_FALSE(removeFile((dir / "sub").c_str()));
    EXPECT_TRUE(fs::exists(dir / "sub"));
}

}  // namespace
}  // namespace quentar::platform
