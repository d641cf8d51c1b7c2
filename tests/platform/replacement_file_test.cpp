// A file written beside its target and put in its place, over the POSIX backend: the short
// temporary name, privacy from the first byte, the bits and owner carried over, links
// followed, "new" never overwriting, leftovers found again, new entries made without a name and
// without flushes, files made in a held folder wherever it has gone; and the path stamp, the look
// at an entry and the write-through open that extract's outputs take.
#include "platform/replacement_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_api.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

namespace quentar::platform {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// lstat reports on the entry itself, so for a link these would be the link's own bits. A failure
// is recorded but does not stop the test, and the zeroed struct then gives mode 0.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Writes `text` through the helper and puts it in place.
Finish replaceWith(const std::string& path, Placement placement, const std::string& text) {
    ReplacementFile file;
    // A refused create and a failed finish both come back as Failed, and the error text is lost
    // with `file`. Tests that check the message or the steps in between therefore use a
    // ReplacementFile of their own.
    if (!createReplacement(path.c_str(), placement, file)) return Finish::Failed;
    const auto size = static_cast<std::uint32_t>(text.size());
    EXPECT_EQ(writeBytes(file.handle, text.data(), size), size);
    return finishReplacement(file);
}

// Sets the file mode mask for a scope.
struct Umask {
    // umask sets the new mask and returns the previous one, which is the only way it is learned
    // here. The mask holds for the whole process, so the destructor must put it back even when a
    // failed ASSERT leaves the test early; otherwise later tests would create files under the
    // wrong mask.
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

TEST(TemporaryBeside, IsShortTheSameEachTimeAndInTheTargetsFolder) {
    // A name this long leaves only ten characters before the 255 that common file systems allow. A
    // temporary name built by adding to the target's would not fit, so its length must not depend
    // on the target's.
    const std::string longName(245, 'n');
    const std::string temporary = temporaryBeside("some/folder/" + longName);
    EXPECT_EQ(temporary.rfind("some/folder/.quentar-", 0), 0u) << temporary;
    // The 29 characters are nine for ".quentar-", four for ".tmp" and sixteen between them.
    EXPECT_EQ(temporary.size(), std::string("some/folder/").size() + 29) << temporary;
    EXPECT_EQ(temporary.substr(temporary.size() - 4), ".tmp");
    // A later run finds the leftover of an earlier one only by computing the same name again, so
    // nothing random or tied to the process may enter it.
    EXPECT_EQ(temporaryBeside("some/folder/" + longName), temporary);
    EXPECT_EQ(temporaryBeside("a.mpq").find('/'), std::string::npos);
    // A backslash also ends the folder part, and it is kept as typed.
    EXPECT_EQ(temporaryBeside("x\\a.mpq").rfind("x\\.quentar-", 0), 0u);
    // Other names, other temporaries; the folder does not enter the hash.
    EXPECT_NE(temporaryBeside("a.mpq"), temporaryBeside("b.mpq"));
    EXPECT_EQ(temporaryBeside("d/a.mpq"), "d/" + temporaryBeside("a.mpq"));
}

TEST(Replacement, IsPrivateFromItsFirstByteWhateverTheMask) {
    TempDir dir;
    writeText(dir / "target", "old");
    ::chmod((dir / "target").c_str(), 0644);
    for (mode_t mask : {mode_t{0}, mode_t{022}}) {
        Umask scoped(mask);
        ReplacementFile file;
        ASSERT_TRUE(createReplacement((dir / "target").c_str(), Placement::Replace, file))
            << file.error;
        EXPECT_EQ(file.temporary, temporaryBeside(dir / "target"));
        EXPECT_EQ(modeOf(file.temporary), 0600u);
        discardReplacement(file);
        EXPECT_FALSE(fs::exists(file.temporary));
        EXPECT_EQ(readText(dir / "target"), "old");
    }
}

TEST(Replacement, TakesTheBitsOwnerAndGroupOfTheFileItReplaces) {
    TempDir dir;
    const std::string target = dir / "target";
    writeText(target, "old");
    ::chmod(target.c_str(), 0640);
    const bool privileged = ::geteuid() == 0;
    if (privileged) {
        ASSERT_EQ(::chown(target.c_str(), 4321, 5432), 0);
    }
    ASSERT_EQ(replaceWith(target, Placement::Replace, "new content"), Finish::Placed);
    EXPECT_EQ(readText(target), "new content");
    EXPECT_EQ(modeOf(target), 0640u);
    if (privileged) {
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 5432u);
    }
    EXPECT_FALSE(fs::exists(temporaryBeside(target)));
}

TEST(Replacement, GivesANewFileTheDefaultBitsUnderTheMask) {
    TempDir dir;
    Umask scoped(027);
    ASSERT_EQ(replaceWith(dir / "fresh", Placement::Replace, "a"), Finish::Placed);
    EXPECT_EQ(modeOf(dir / "fresh"), 0640u);
    ASSERT_EQ(replaceWith(dir / "made", Placement::New, "b"), Finish::Placed);
    EXPECT_EQ(modeOf(dir / "made"), 0640u);
    EXPECT_EQ(readText(dir / "made"), "b");
}

TEST(Replacement, FollowsASymbolicLinkAndReplacesWhereItLeads) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory(dir / "links");
    writeText(dir / "real/file", "old");
    ::chmod((dir / "real/file").c_str(), 0600);
    fs::create_symlink("../real/file", dir / "links/name");
    ReplacementFile file;
    ASSERT_TRUE(createReplacement((dir / "links/name").c_str(), Placement::Replace, file))
        << file.error;
    EXPECT_EQ(fs::path(file.target), fs::canonical(dir / "real/file"));
    EXPECT_EQ(fs::path(file.temporary).parent_path(), fs::canonical(dir / "real"));
    ASSERT_EQ(writeBytes(file.handle, "new", 3), 3u);
    ASSERT_EQ(finishReplacement(file), Finish::Placed) << file.error;
    EXPECT_TRUE(fs::is_symlink(dir / "links/name"));
    EXPECT_EQ(readText(dir / "real/file"), "new");
    EXPECT_EQ(modeOf(dir / "real/file"), 0600u);

    // ReplaceEntry takes the link's own place instead.
    ASSERT_EQ(replaceWith(dir / "links/name", Placement::ReplaceEntry, "entry"), Finish::Placed);
    EXPECT_FALSE(fs::is_symlink(dir / "links/name"));
    EXPECT_EQ(readText(dir / "links/name"), "entry");
    EXPECT_EQ(readText(dir / "real/file"), "new");
}

TEST(Replacement, RefusesWhatItCannotReplace) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    fs::create_symlink("nowhere", dir / "dangling");
    fs::create_directory_symlink(dir / "folder", dir / "to-folder");
    ::mkfifo((dir / "fifo").c_str(), 0644);
    writeText(dir / "existing", "keep");
    struct Row {
        std::string path;
        Placement placement;
        std::string error;
    };
    const Row rows[] = {
        {dir / "folder", Placement::Replace, dir / "folder is a folder"},
        {dir / "folder", Placement::ReplaceEntry, dir / "folder is a folder"},
        {dir / "dangling", Placement::Replace,
         dir / "dangling is a symbolic link that leads nowhere"},
        {dir / "to-folder", Placement::Replace,
         dir / "to-folder leads to " + fs::canonical(dir / "folder").string() + ", a folder"},
        {dir / "fifo", Placement::Replace, dir / "fifo is not a regular file"},
        {dir / "existing", Placement::New, "cannot create " + dir / "existing: File exists"},
        {dir / "dangling", Placement::New, "cannot create " + dir / "dangling: File exists"},
        {dir / "missing/file", Placement::Replace,
         "cannot create " + temporaryBeside(dir / "missing/file") + ": No such file or directory"},
    };
    for (const Row& row : rows) {
        ReplacementFile file;
        EXPECT_FALSE(createReplacement(row.path.c_str(), row.placement, file)) << row.path;
        EXPECT_EQ(file.error, row.error);
        EXPECT_FALSE(isOpen(file.handle));
    }
    EXPECT_EQ(readText(dir / "existing"), "keep");
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    // Nothing was left behind by the refusals.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".quentar-", 0), std::string::npos)
            << entry.path();
    }
}

TEST(Replacement, NewNeverOverwritesAFileThatAppearedMeanwhile) {
    TempDir dir;
    ReplacementFile file;
    ASSERT_TRUE(createReplacement((dir / "new.mpq").c_str(), Placement::New, file));
    ASSERT_EQ(writeBytes(file.handle, "mine", 4), 4u);
    writeText(dir / "new.mpq", "theirs");
    EXPECT_EQ(finishReplacement(file), Finish::Failed);
    EXPECT_NE(file.error.find("File exists"), std::string::npos) << file.error;
    EXPECT_EQ(readText(dir / "new.mpq"), "theirs");
    EXPECT_FALSE(fs::exists(file.temporary));
}

TEST(Replacement, ALeftoverIsRemovedAndAFileARunHoldsIsNot) {
    TempDir dir;
    const std::string target = dir / "archive.mpq";
    writeText(target, "archive");
    const std::string temporary = temporaryBeside(target);

    // A crash's leftover: nobody holds it.
    writeText(temporary, "partial");
    std::string removed;
    EXPECT_TRUE(removeLeftoverReplacement(target.c_str(), &removed));
    EXPECT_EQ(removed, temporary);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(removeLeftoverReplacement(target.c_str(), &removed));

    // The create itself removes one as well.
    writeText(temporary, "partial");
    ASSERT_EQ(replaceWith(target, Placement::Replace, "new"), Finish::Placed);
    EXPECT_EQ(readText(target), "new");

    // One that another run is writing stays.
    ReplacementFile first;
    ASSERT_TRUE(createReplacement(target.c_str(), Placement::Replace, first));
    EXPECT_FALSE(removeLeftoverReplacement(target.c_str(), &removed));
    ReplacementFile second;
    EXPECT_FALSE(createReplacement(target.c_str(), Placement::Replace, second));
    EXPECT_EQ(second.error, "cannot create " + temporary + ": File exists");
    EXPECT_TRUE(fs::exists(temporary));
    discardReplacement(first);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(readText(target), "new");

    // A leftover through a link is found beside the file the link leads to.
    fs::create_symlink(target, dir / "link.mpq");
    writeText(temporary, "partial");
    EXPECT_TRUE(removeLeftoverReplacement((dir / "link.mpq").c_str(), &removed));
    EXPECT_EQ(fs::path(removed), fs::canonical(dir.path) / fs::path(temporary).filename());
}

TEST(Replacement, KeepsAHandleOnTheTargetOpenWhereTheSystemAllows) {
    TempDir dir;
    const std::string target = dir / "archive.mpq";
    writeText(target, "old");
    FileHandle held = openForWriting(target.c_str());
    ASSERT_TRUE(isOpen(held));
    ReplacementFile file;
    ASSERT_TRUE(createReplacement(target.c_str(), Placement::Replace, file));
    ASSERT_EQ(writeBytes(file.handle, "new", 3), 3u);
    EXPECT_EQ(finishReplacement(file, &held), Finish::Placed);
    EXPECT_TRUE(isOpen(held));
    char old[3] = {};
    EXPECT_EQ(setPosition(held, 0, SeekOrigin::Begin), 0u);
    EXPECT_EQ(readBytes(held, old, 3), 3u);
    EXPECT_EQ(std::string(old, 3), "old");
    closeFile(held);
    EXPECT_EQ(readText(target), "new");
}

// Every name in `folder`, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives names in no fixed order, so they are sorted before tests compare
    // whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// A folder held for the test's scope.
struct Held {
    explicit Held(const std::string& path) {
        std::string reason;
        folder = openFolder(path.c_str(), reason);
        EXPECT_TRUE(isOpen(folder)) << path << ": " << reason;
    }
    ~Held() {
        if (isOpen(folder)) closeFolder(folder);
    }
    FolderHandle folder = kClosedFolder;
};

// A new entry has no name at all while it is written (here, where the system makes unnamed
// files): the folder shows nothing until it is placed, and nothing after a discard. It gets the
// bits of a new file, and a name taken meanwhile is left alone.
TEST(NewEntry, HasNoNameUntilItIsPlacedAndNeverReplacesAnything) {
    TempDir dir;
    Umask scoped(027);
    const Held held(dir.path);
    ReplacementFile file;
    ASSERT_TRUE(createNewEntry(held.folder, "made", (dir / "made").c_str(), file)) << file.error;
    ASSERT_TRUE(file.unnamed) << "this system makes no unnamed files";
    EXPECT_EQ(file.temporary, "");
    file.durable = false;
    ASSERT_EQ(writeBytes(file.handle, "whole", 5), 5u);
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{});
    ASSERT_EQ(finishReplacement(file), Finish::Placed) << file.error;
    EXPECT_FALSE(isOpen(file.handle));
    EXPECT_EQ(readText(dir / "made"), "whole");
    EXPECT_EQ(modeOf(dir / "made"), 0640u);

    ReplacementFile dropped;
    ASSERT_TRUE(createNewEntry(held.folder, "dropped", (dir / "dropped").c_str(), dropped));
    ASSERT_EQ(writeBytes(dropped.handle, "part", 4), 4u);
    discardReplacement(dropped);
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"made"});

    ReplacementFile late;
    ASSERT_TRUE(createNewEntry(held.folder, "late", (dir / "late").c_str(), late));
    ASSERT_EQ(writeBytes(late.handle, "mine", 4), 4u);
    writeText(dir / "late", "theirs");
    EXPECT_EQ(finishReplacement(late), Finish::Failed);
    EXPECT_EQ(late.error, "cannot create " + dir / "late: File exists");
    EXPECT_EQ(readText(dir / "late"), "theirs");
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"late", "made"}));

    // A folder that is not there any more: no file, and the reason.
    fs::create_directory(dir / "gone");
    const Held gone(dir / "gone");
    fs::remove(dir / "gone");
    ReplacementFile nowhere;
    EXPECT_FALSE(createNewEntry(gone.folder, "file", (dir / "gone/file").c_str(), nowhere));
    EXPECT_NE(nowhere.error.find("No such file or directory"), std::string::npos) << nowhere.error;
}

// The same for a typed path (new's archive): an entry there already, a link that leads nowhere
// too, is refused at once, before anything is made; otherwise the file has no name until it is
// placed, and a name taken meanwhile is left alone.
TEST(NewEntry, AtATypedPathRefusesAnEntryThereAndHasNoNameUntilPlaced) {
    TempDir dir;
    writeText(dir / "there", "theirs");
    fs::create_symlink("nowhere", dir / "link");
    for (const char* name : {"there", "link"}) {
        SCOPED_TRACE(name);
        ReplacementFile refused;
        EXPECT_FALSE(createNewEntryAt((dir / name).c_str(), refused));
        EXPECT_EQ(refused.error, "cannot create " + dir / name + ": File exists");
        EXPECT_FALSE(isOpen(refused.handle));
    }
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"link", "there"}));
    EXPECT_EQ(readText(dir / "there"), "theirs");

    ReplacementFile file;
    ASSERT_TRUE(createNewEntryAt((dir / "made").c_str(), file)) << file.error;
    ASSERT_TRUE(file.unnamed) << "this system makes no unnamed files";
    ASSERT_EQ(writeBytes(file.handle, "whole", 5), 5u);
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"link", "there"}));
    ASSERT_EQ(finishReplacement(file), Finish::Placed) << file.error;
    EXPECT_EQ(readText(dir / "made"), "whole");

    ReplacementFile late;
    ASSERT_TRUE(createNewEntryAt((dir / "late").c_str(), late)) << late.error;
    ASSERT_EQ(writeBytes(late.handle, "mine", 4), 4u);
    writeText(dir / "late", "theirs");
    EXPECT_EQ(finishReplacement(late), Finish::Failed);
    EXPECT_EQ(late.error, "cannot create " + dir / "late: File exists");
    EXPECT_EQ(readText(dir / "late"), "theirs");
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"late", "link", "made", "there"}));
}

// Every step of a file made in a held folder is taken in that folder, wherever it has gone: a
// link put in its place meanwhile leads nothing to where it points, neither a new file nor one
// replaced through a temporary, nor a removal.
TEST(HeldFolder, MakesAndReplacesInTheFolderItselfNotThroughALinkPutInItsPlace) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / "victim");
    writeText(dir / "sub/old", "old");
    writeText(dir / "victim/old", "victim's");
    writeText(dir / "victim/gone", "victim's");
    writeText(dir / "sub/gone", "ours");
    const Held held(dir / "sub");
    fs::rename(dir / "sub", dir / "moved");
    fs::create_directory_symlink(dir / "victim", dir / "sub");

    ReplacementFile made;
    ASSERT_TRUE(createNewEntry(held.folder, "new", (dir / "sub/new").c_str(), made)) << made.error;
    ASSERT_EQ(writeBytes(made.handle, "new", 3), 3u);
    ASSERT_EQ(finishReplacement(made), Finish::Placed) << made.error;
    ReplacementFile replaced;
    ASSERT_TRUE(createEntryReplacement(held.folder, "old", (dir / "sub/old").c_str(), replaced))
        << replaced.error;
    EXPECT_EQ(replaced.temporary, temporaryBeside(dir / "sub/old"));
    ASSERT_EQ(writeBytes(replaced.handle, "replaced", 8), 8u);
    ASSERT_EQ(finishReplacement(replaced), Finish::Placed) << replaced.error;
    EXPECT_EQ(entryKindIn(held.folder, "old"), PathKind::Regular);
    FileStamp stamp{};
    ASSERT_TRUE(entryStampIn(held.folder, "old", &stamp));
    EXPECT_EQ(stamp.size, 8u);
    EXPECT_TRUE(removeFileIn(held.folder, "gone"));

    EXPECT_EQ(namesIn(dir / "victim"), (std::vector<std::string>{"gone", "old"}));
    EXPECT_EQ(readText(dir / "victim/old"), "victim's");
    EXPECT_EQ(namesIn(dir / "moved"), (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(readText(dir / "moved/new"), "new");
    EXPECT_EQ(readText(dir / "moved/old"), "replaced");
}

// A folder below a held one is opened, or made, only where it is one itself: a link there,
// whatever it leads to, and anything else are refused without following or making anything.
TEST(HeldFolder, OpensOrMakesAFolderBelowAndNeverFollowsALink) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "to-folder");
    fs::create_symlink("nowhere", dir / "dangling");
    writeText(dir / "file", "abc");
    const Held held(dir.path);
    struct Row {
        const char* name;
        FolderProblem problem;
    };
    const Row rows[] = {{"folder", FolderProblem::None},
                        {"made", FolderProblem::None},
                        {"to-folder", FolderProblem::Link},
                        {"dangling", FolderProblem::Link},
                        {"file", FolderProblem::NotFolder}};
    for (const Row& row : rows) {
        FolderProblem problem = FolderProblem::NotOpened;
        std::string reason;
        const FolderHandle below = openFolderIn(held.folder, row.name, problem, reason);
        EXPECT_EQ(problem, row.problem) << row.name;
        EXPECT_EQ(isOpen(below), row.problem == FolderProblem::None) << row.name;
        if (isOpen(below)) {
            EXPECT_EQ(entryKindIn(below, "x"), PathKind::Missing);
            closeFolder(below);
        }
    }
    EXPECT_TRUE(fs::is_directory(dir / "made"));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(entryKindIn(held.folder, "to-folder"), PathKind::Other);
    EXPECT_EQ(entryKindIn(held.folder, "folder"), PathKind::Directory);

    // A folder that cannot be made (here in one removed meanwhile) says why.
    fs::create_directory(dir / "gone");
    const Held gone(dir / "gone");
    fs::remove(dir / "gone");
    FolderProblem problem = FolderProblem::None;
    std::string reason;
    EXPECT_FALSE(isOpen(openFolderIn(gone.folder, "new", problem, reason)));
    EXPECT_EQ(problem, FolderProblem::NotCreated);
    EXPECT_EQ(reason, "No such file or directory");
}

// An entry is looked at itself: a link is neither what it leads to nor missing when it leads
// nowhere.
TEST(EntryKind, LooksAtTheEntryItselfNotWhereALinkLeads) {
    TempDir dir;
    writeText(dir / "file", "abc");
    fs::create_directory(dir / "folder");
    fs::create_symlink("file", dir / "to-file");
    fs::create_symlink("folder", dir / "to-folder");
    fs::create_symlink("nowhere", dir / "dangling");
    ::mkfifo((dir / "fifo").c_str(), 0644);
    EXPECT_EQ(entryKind((dir / "file").c_str()), PathKind::Regular);
    EXPECT_EQ(entryKind((dir / "folder").c_str()), PathKind::Directory);
    // A link is Other whatever it leads to, even a regular file or a folder, so a caller that
    // accepts only Regular or Directory never goes through one. Missing is left for names with no
    // entry at all.
    EXPECT_EQ(entryKind((dir / "to-file").c_str()), PathKind::Other);
    EXPECT_EQ(entryKind((dir / "to-folder").c_str()), PathKind::Other);
    EXPECT_EQ(entryKind((dir / "dangling").c_str()), PathKind::Other);
    EXPECT_EQ(entryKind((dir / "fifo").c_str()), PathKind::Other);
    EXPECT_EQ(entryKind((dir / "missing").c_str()), PathKind::Missing);
    // A regular file in the middle of the path counts as missing, not as Other.
    EXPECT_EQ(entryKind((dir / "file/below").c_str()), PathKind::Missing);
}

TEST(PathStamp, FollowsLinksAndCountsNames) {
    TempDir dir;
    writeText(dir / "file", "abc");
    fs::create_symlink("file", dir / "link");
    FileStamp direct{};
    FileStamp linked{};
    ASSERT_TRUE(pathStamp((dir / "file").c_str(), &direct));
    ASSERT_TRUE(pathStamp((dir / "link").c_str(), &linked));
    // An inode number is unique only within its device, so both must agree before two stamps mean
    // the same file.
    EXPECT_EQ(direct.inode, linked.inode);
    EXPECT_EQ(direct.device, linked.device);
    // Three is the length of "abc". A stamp of the link itself would give 4, the length of its
    // target text "file".
    EXPECT_EQ(direct.size, 3u);
    EXPECT_EQ(direct.links, 1u);
    // A hard link is a second name for the same inode, so the count seen through the first name
    // rises from 1 to 2. A symbolic link, like the one above, does not add to it.
    fs::create_hard_link(dir / "file", dir / "second");
    ASSERT_TRUE(pathStamp((dir / "file").c_str(), &direct));
    EXPECT_EQ(direct.links, 2u);
    FileHandle open = openForReading((dir / "second").c_str());
    FileStamp held{};
    // A stamp taken from an open handle must count names as the one from a path does, whichever
    // name was opened.
    ASSERT_TRUE(fileStamp(open, &held));
    EXPECT_EQ(held.links, 2u);
    closeFile(open);
    EXPECT_FALSE(pathStamp((dir / "missing").c_str(), &direct));
}

TEST(OpenForWritingThrough, TakesDevicesAndFifosOnly) {
    TempDir dir;
    writeText(dir / "file", "keep");
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(isOpen(openForWritingThrough((dir / "file").c_str())));
    EXPECT_FALSE(isOpen(openForWritingThrough((dir / "folder").c_str())));
    EXPECT_FALSE(isOpen(openForWritingThrough((dir / "missing").c_str())));
    EXPECT_EQ(readText(dir / "file"), "keep");
    EXPECT_FALSE(fs::exists(dir / "missing"));
    const FileHandle null = openForWritingThrough("/dev/null");
    ASSERT_TRUE(isOpen(null));
    EXPECT_EQ(writeBytes(null, "xyz", 3), 3u);
    closeFile(null);
    // A FIFO with a reader takes the bytes.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const FileHandle fifo = openForWritingThrough((dir / "fifo").c_str());
    ASSERT_TRUE(isOpen(fifo));
    EXPECT_EQ(writeBytes(fifo, "abc", 3), 3u);
    char got[3] = {};
    EXPECT_EQ(::read(reader, got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "abc");
    closeFile(fifo);
    ::close(reader);
}

}  // namespace
}  // namespace quentar::platform
