// The files extract writes: what it does with each kind of output path (a regular file, a
// link, a device, a FIFO, standard output, the archive itself, a folder), how a full write or
// a closed pipe ends it, names too long for a temporary with a suffix, and which entries
// extract --all writes where (one entry a name, by locale; two names that land on one file;
// names that only Windows refuses; nothing outside its folder while a folder below it is
// swapped for a link).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/read/listfile.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/companion_runner.h"

namespace quentar::archive {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::ChildSetup;
using testing::companion;
using testing::Content;
using testing::pathOnDisk;
using testing::permissionBits;
using testing::readAll;
using testing::TempDir;
using testing::textBytes;
using testing::writeAll;

// Files under their names, with a listfile that names them all.
BuiltArchive archiveOf(const std::vector<FileRecipe>& files) {
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 64;
    recipe.files = files;
    std::vector<std::string> names;
    for (const FileRecipe& file : files) names.push_back(file.name);
    recipe.files.push_back(fileOf(LISTFILE_NAME, listfileBytes(names)));
    return buildArchive(recipe);
}

// Every file name in `folder` that a temporary of the helper would have.
std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".quentar-", 0) == 0 || name.find("partial") != std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

const Bytes kContent = testing::makeContent(Content::Random, 20000, 7);

class ExtractOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        archive_ = archiveOf({fileOf("A.TXT", kContent)}).bytes;
        writeAll(dir_ / "game.mpq", archive_);
    }
    ChildResult extractTo(const std::string& out) {
        return companion({"extract", "game.mpq", "A.TXT", out}, dir_);
    }
    TempDir dir_;
    Bytes archive_;
};

TEST_F(ExtractOutput, ReplacesARegularFileWholeAndKeepsItsBits) {
    writeAll(dir_ / "out.bin", textBytes("old"));
    ASSERT_EQ(::chmod((dir_ / "out.bin").c_str(), 0600), 0);
    const ChildResult run = extractTo("out.bin");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readAll(dir_ / "out.bin"), kContent);
    EXPECT_EQ(permissionBits(dir_ / "out.bin"), 0600u);
    EXPECT_TRUE(temporariesIn(dir_.path).empty());
}

TEST_F(ExtractOutput, FollowsASymbolicLinkAndReplacesTheFileBesideItself) {
    fs::create_directory(dir_ / "real");
    writeAll(dir_ / "real/file.txt", textBytes("old"));
    ASSERT_EQ(::chmod((dir_ / "real/file.txt").c_str(), 0640), 0);
    fs::create_symlink("real/file.txt", dir_ / "link.txt");
    const ChildResult run = extractTo("link.txt");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
    EXPECT_EQ(readAll(dir_ / "real/file.txt"), kContent);
    EXPECT_EQ(permissionBits(dir_ / "real/file.txt"), 0640u);
    EXPECT_TRUE(temporariesIn(dir_.path).empty());
    EXPECT_TRUE(temporariesIn(dir_ / "real").empty());
}

TEST_F(ExtractOutput, WritesThroughADeviceOrAFifoAsItIs) {
    // A null device of the test's own (the system's is no place to try a companion that might
    // replace it): made where the test may make devices, else the system's is only read about.
    ChildResult run;
    if (::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        run = extractTo("null");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(fs::is_character_file(dir_ / "null"));
    }

    // The reader is there first, so the open for writing does not wait; the pipe's buffer holds
    // the whole file until it is read.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const int reader = ::open((dir_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    run = extractTo("fifo");
    std::string received;
    char buffer[4096];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(reader);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(received == std::string(kContent.begin(), kContent.end())) << received.size();
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
    EXPECT_TRUE(temporariesIn(dir_.path).empty());

    // A link to the pipe that is the child's standard output.
    run = extractTo("/proc/self/fd/1");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out == std::string(kContent.begin(), kContent.end())) << run.out.size();
}

TEST_F(ExtractOutput, TakesADashForStandardOutput) {
    const ChildResult run = extractTo("-");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out == std::string(kContent.begin(), kContent.end())) << run.out.size();
    EXPECT_FALSE(fs::exists(dir_ / "-"));
}

TEST_F(ExtractOutput, RefusesTheArchiveItselfAndAFolderInTheFolder) {
    fs::create_symlink("game.mpq", dir_ / "link.mpq");
    fs::create_hard_link(dir_ / "game.mpq", dir_ / "second.mpq");
    fs::create_directory(dir_ / "folder");
    // A folder given takes the file under its name's last part, as cp copies into one: where
    // that is a folder too, it is refused.
    fs::create_directories(dir_ / "holder/A.TXT");
    const std::pair<const char*, const char*> rows[] = {
        {"game.mpq", "game.mpq is the archive itself"},
        {"link.mpq", "link.mpq is the archive itself"},
        {"second.mpq", "second.mpq is the archive itself"},
        {"holder", "holder/A.TXT is a folder"},
    };
    for (const auto& [out, error] : rows) {
        const ChildResult run = extractTo(out);
        EXPECT_EQ(run.exitCode, 1) << out;
        EXPECT_EQ(run.err, std::string("quentar-archive: ") + error + "\n");
        EXPECT_EQ(readAll(dir_ / "game.mpq"), archive_);
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.mpq"));
    EXPECT_TRUE(fs::is_empty(dir_ / "holder/A.TXT"));
    EXPECT_TRUE(temporariesIn(dir_.path).empty());
    // Into the folder that is there.
    const ChildResult into = extractTo("folder");
    ASSERT_EQ(into.exitCode, 0) << into.err;
    EXPECT_EQ(readAll(dir_ / "folder/A.TXT"), kContent);
}

// The size limit and a closed pipe fail the write with a message instead of ending the process
// (SIGXFSZ, SIGPIPE); the file that was there stays.
TEST_F(ExtractOutput, AFailedWriteSaysSoAndLeavesTheOldFile) {
    writeAll(dir_ / "out.bin", textBytes("old"));
    ChildSetup limited;
    limited.fileSizeLimit = 4096;
    ChildResult run = testing::runChild(
        {QUENTAR_ARCHIVE_PATH, "extract", "game.mpq", "A.TXT", "out.bin"}, dir_.path, limited);
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("quentar-archive: cannot write .quentar-", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("; out.bin is unchanged\n"), std::string::npos) << run.err;
    EXPECT_EQ(readAll(dir_ / "out.bin"), textBytes("old"));
    EXPECT_TRUE(temporariesIn(dir_.path).empty());

    ChildSetup closed;
    closed.outputReaderGone = true;
    run = testing::runChild({QUENTAR_ARCHIVE_PATH, "extract", "game.mpq", "A.TXT"}, dir_.path,
                            closed);
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quentar-archive: cannot write to standard output\n");
}

TEST(ExtractLongNames, AFileWhoseNameFillsTheSystemsLimitIsWritten) {
    TempDir dir;
    const std::string last(245, 'n');
    writeAll(dir / "game.mpq", archiveOf({fileOf("dir\\" + last, kContent)}).bytes);
    ChildResult run = companion({"extract", "game.mpq", "dir\\" + last, last}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readAll(dir / last), kContent);
    run = companion({"extract", "game.mpq", "--all", "out"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readAll(dir / ("out/dir/" + last)), kContent);
    EXPECT_TRUE(temporariesIn(dir / "out/dir").empty());
}

std::string summary(int extracted, int refused, int skipped, int unnamed) {
    return std::to_string(extracted) + " extracted, " + std::to_string(refused) +
           " refused, 0 failed, " + std::to_string(skipped) + " skipped in other locales, " +
           std::to_string(unnamed) + " without a name in any listfile\n";
}

TEST(ExtractAllPlaces, RefusesASecondEntryThatLandsOnAFileWrittenInTheRun) {
    TempDir dir;
    const BuiltArchive built = archiveOf(
        {fileOf("sub\\f.txt", textBytes("backslash")), fileOf("sub/f.txt", textBytes("slash"))});
    writeAll(dir / "game.mpq", built.bytes);
    const bool backslashFirst = built.fileSlots[0] < built.fileSlots[1];
    const std::string first = backslashFirst ? "sub\\f.txt" : "sub/f.txt";
    const std::string second = backslashFirst ? "sub/f.txt" : "sub\\f.txt";
    const ChildResult run = companion({"extract", "game.mpq", "--all", "out"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quentar-archive: refused " + second + ": it lands on out/sub/f.txt, " +
                           "written from " + first + " already\n");
    EXPECT_EQ(run.out, summary(1, 1, 0, 0));
    EXPECT_EQ(readAll(dir / "out/sub/f.txt"), textBytes(backslashFirst ? "backslash" : "slash"));
}

// Two names that differ as text but lead to one file (here through a link that was in the
// folder before; on a file system that ignores case, names that differ in case): the files
// written are told by their identity.
TEST(ExtractAllPlaces, TellsTheFilesItWroteByIdentityNotByName) {
    TempDir dir;
    const BuiltArchive built =
        archiveOf({fileOf("one.txt", textBytes("one")), fileOf("two.txt", textBytes("two"))});
    writeAll(dir / "game.mpq", built.bytes);
    const bool oneFirst = built.fileSlots[0] < built.fileSlots[1];
    const std::string first = oneFirst ? "one.txt" : "two.txt";
    const std::string second = oneFirst ? "two.txt" : "one.txt";
    fs::create_directory(dir / "out");
    writeAll(dir / ("out/" + first), textBytes("before"));
    fs::create_symlink(first, dir / ("out/" + second));
    const ChildResult run = companion({"extract", "game.mpq", "--all", "out"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quentar-archive: refused " + second + ": it lands on out/" + second +
                           ", written from " + first + " already\n");
    EXPECT_EQ(readAll(dir / ("out/" + first)), textBytes(oneFirst ? "one" : "two"));
}

TEST(ExtractAllPlaces, RefusesToReplaceTheArchiveBeingRead) {
    TempDir dir;
    fs::create_directory(dir / "out");
    writeAll(dir / "out/game.mpq", archiveOf({fileOf("game.mpq", textBytes("inner"))}).bytes);
    const Bytes archive = readAll(dir / "out/game.mpq");
    const ChildResult run = companion({"extract", "out/game.mpq", "--all", "out"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quentar-archive: refused game.mpq: out/game.mpq is the archive itself\n");
    EXPECT_EQ(readAll(dir / "out/game.mpq"), archive);
}

// Names that only Windows reads as devices, streams or trimmed names are ordinary names here.
TEST(ExtractAllPlaces, WritesNamesThatAreOrdinaryOnThisSystem) {
    TempDir dir;
    const std::vector<std::string> names = {
        "aux.txt", "a:b.txt", "end.", "dir\\COM1", "C:\\WINDOWS\\X.DLL", "q?.txt", "trail "};
    std::vector<FileRecipe> files;
    for (const std::string& name : names) files.push_back(fileOf(name, textBytes(name)));
    writeAll(dir / "game.mpq", archiveOf(files).bytes);
    const ChildResult run = companion({"extract", "game.mpq", "--all", "out"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, summary(static_cast<int>(names.size()), 0, 0, 0));
    for (const std::string& name : names) {
        EXPECT_EQ(readAll(dir / ("out/" + pathOnDisk(name))), textBytes(name)) << name;
    }
}

TEST(ExtractAllPlaces, TakesOneEntryANameByLocaleAndCountsTheOthers) {
    TempDir dir;
    std::vector<FileRecipe> files = {
        fileOf("T.TXT", textBytes("neutral")), fileOf("T.TXT", textBytes("english")),
        fileOf("T.TXT", textBytes("german")), fileOf("ONLY.TXT", textBytes("only german")),
        fileOf("PLAIN.TXT", textBytes("plain"))};
    files[1].locale = 0x409;
    files[2].locale = 0x407;
    files[3].locale = 0x407;
    writeAll(dir / "game.mpq", archiveOf(files).bytes);
    struct Row {
        std::vector<std::string> locale;
        const char* t;
    };
    const Row rows[] = {{{}, "neutral"},
                        {{"--locale", "409"}, "english"},
                        {{"--locale", "407"}, "german"},
                        {{"--locale", "40c"}, "neutral"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.t);
        const std::string out = std::string("out-") + row.t;
        std::vector<std::string> args = {"extract", "game.mpq", "--all", out};
        args.insert(args.end(), row.locale.begin(), row.locale.end());
        const ChildResult run = companion(args, dir);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, summary(3, 0, 2, 0));
        EXPECT_EQ(readAll(dir / (out + "/T.TXT")), textBytes(row.t));
        EXPECT_EQ(readAll(dir / (out + "/ONLY.TXT")), textBytes("only german"));
        EXPECT_EQ(readAll(dir / (out + "/PLAIN.TXT")), textBytes("plain"));
    }
}

// ---- a folder below extract --all's swapped for a link while it runs ----------------------

// A folder of the tree put aside and a link to a folder outside it put in its place, the
// moment the run is stopped before its file operation `at` (the fault backend stops the process
// with SIGSTOP; the test swaps and lets it go on): once for every operation it makes, on any
// thread.
struct SwapCase {
    const char* label;
    std::vector<std::string> names;  // of the archive's files; their last components differ
    std::string swapped;             // the folder below `out` that is swapped
    std::vector<std::string> options;
    bool existing;  // the files are there before the run, with old content
};

void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.label;
}

const Bytes kOld = textBytes("old");
const Bytes kVictims = textBytes("victim's");

// Every entry below `folder`, a link not followed, with what it is: a folder, a link, or a
// regular file's bytes.
std::map<std::string, std::string> entriesBelow(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), folder).string();
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            entries[name] = "link to " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            entries[name] = "folder";
        } else {
            const Bytes bytes = readAll(it->path().string());
            entries[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return entries;
}

std::string lastComponent(const std::string& name) {
    return name.substr(name.find_last_of("\\/") + 1);
}

class ExtractAllSwap : public ::testing::TestWithParam<SwapCase> {
  protected:
    static Bytes contentOf(const std::string& name) { return textBytes("entry " + name); }

    // The archive, `out` as the case has it, and `victim` outside it with the folders the run
    // would write into below the swapped one, under the same paths, and a file of the victim's
    // for every other file the run would write there (to be overwritten, or to stand in the way).
    void prepare(const TempDir& dir) const {
        std::vector<FileRecipe> files;
        for (const std::string& name : GetParam().names)
            files.push_back(fileOf(name, contentOf(name)));
        writeAll(dir / "game.mpq", archiveOf(files).bytes);
        fs::create_directories(dir / "victim");
        bool mirrored = false;
        for (const std::string& name : GetParam().names) {
            const std::string onDisk = pathOnDisk(name);
            const std::string below = onDisk.substr(GetParam().swapped.size() + 1);
            fs::create_directories(fs::path(dir / ("victim/" + below)).parent_path());
            if ((mirrored = !mirrored)) writeAll(dir / ("victim/" + below), kVictims);
            if (GetParam().existing) writeAll(dir / ("out/" + onDisk), kOld);
        }
    }
};

TEST_P(ExtractAllSwap, WritesNothingOutsideItsFolderWhateverIsSwappedAndWhen) {
    const SwapCase& c = GetParam();
    std::map<std::string, Bytes> contents;
    for (const std::string& name : c.names) contents[lastComponent(name)] = contentOf(name);
    // Runs swapped while they wrote: some of the files whole in the folder, not all.
    std::uint32_t midway = 0;
    for (std::uint32_t at = 0; at < 10000; ++at) {
        SCOPED_TRACE("swapped before operation " + std::to_string(at));
        TempDir dir;
        prepare(dir);
        const std::map<std::string, std::string> victim = entriesBelow(dir / "victim");
        const std::string swapped = dir / ("out/" + c.swapped);
        bool stopped = false;
        ChildSetup setup;
        setup.onStop = [&] {
            stopped = true;
            std::size_t written = 0;
            for (const std::string& name : c.names) {
                const std::string path = dir / ("out/" + pathOnDisk(name));
                if (fs::is_regular_file(path) && readAll(path) == contentOf(name)) ++written;
            }
            if (written > 0 && written < c.names.size()) ++midway;
            std::error_code ignored;
            fs::rename(swapped, swapped + ".moved", ignored);
            fs::create_directory_symlink(dir / "victim", swapped, ignored);
        };
        std::vector<std::string> argv = {
            "env",
            "QUENTAR_FAULTS=on=any signal=" + std::to_string(at) + ":" + std::to_string(SIGSTOP),
            QUENTAR_ARCHIVE_FAULTY_PATH,
            "extract",
            "game.mpq",
            "--all",
            "out"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const ChildResult run = testing::runChild(argv, dir.path, setup);
        if (!stopped) {
            // Past the run's last operation: it ran whole, untouched.
            EXPECT_EQ(run.exitCode, 0) << run.err;
            break;
        }
        ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;

        // Nothing outside `out` was made, changed or removed.
        EXPECT_EQ(entriesBelow(dir / "victim"), victim);

        // Below it, each file is an entry's, whole, or an old one; one line for every entry that
        // was not written, and as many written as the closing line says.
        int extracted = -1;
        int refused = -1;
        int failed = -1;
        ASSERT_EQ(std::sscanf(run.out.c_str(), "%d extracted, %d refused, %d failed", &extracted,
                              &refused, &failed),
                  3)
            << run.out;
        EXPECT_EQ(static_cast<std::size_t>(extracted + refused + failed), c.names.size());
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), refused + failed) << run.err;
        EXPECT_EQ(run.exitCode, refused + failed == 0 ? 0 : 1) << run.err;
        int whole = 0;
        for (const auto& [name, what] : entriesBelow(dir / "out")) {
            if (what == "folder" || what.rfind("link to ", 0) == 0) continue;
            const auto entry = contents.find(lastComponent(name));
            ASSERT_NE(entry, contents.end()) << "left below out: " << name;
            const Bytes bytes(what.begin(), what.end());
            if (bytes == entry->second) {
                ++whole;
            } else {
                EXPECT_TRUE(c.existing && bytes == kOld) << name << " holds " << what;
            }
        }
        EXPECT_EQ(whole, extracted);
    }
    EXPECT_GT(midway, 0u);
}

std::vector<std::string> namesBelow(const std::string& folder, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(folder + "\\F" + std::to_string(i) + ".TXT");
    return names;
}

INSTANTIATE_TEST_SUITE_P(
    , ExtractAllSwap,
    ::testing::Values(
        SwapCase{"new_files", namesBelow("units", 6), "units", {"--jobs", "1"}, false},
        // Replaced through a named temporary each.
        SwapCase{"files_there_already", namesBelow("units", 6), "units", {"--jobs", "1"}, true},
        // The folder above the one the files go into.
        SwapCase{"a_folder_above", namesBelow("units\\human", 6), "units", {"--jobs", "1"}, false},
        // Written on several threads at once.
        SwapCase{"on_threads", namesBelow("units", 24), "units", {"--jobs", "4"}, false}),
    [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace quentar::archive
