// The tool end to end: the real binary run as a child process in a directory of its own, on
// archives made by the tests' archive builder, its output compared byte for byte and the archive
// it leaves read back, checked and verified by the library's reader.
//
// QUENTAR_TOOL, when set, is the command prefix to run instead of the built binary (split on
// spaces, e.g. "wine /path/QUENTAR.EXE"). A row may be limited to a POSIX or a Windows tool;
// the tool counts as Windows when QUENTAR_TOOL_PLATFORM is "windows", or, without that
// variable, when QUENTAR_TOOL names wine or an .exe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/format/names.h"
#include "archive/format/text_format.h"
#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "cipher/block_cipher.h"
#include "cipher/hash_string.h"
#include "platform/c_runtime.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

namespace quentar::cli_test {
namespace {

using archive::ArchiveRecipe;
using archive::BLOCK_COMPRESSED;
using archive::BLOCK_ENCRYPTED;
using archive::BLOCK_EXISTS;
using archive::BLOCK_IMPLODED;
using archive::BLOCK_KEY_ADJUSTED;
using archive::Bytes;
using testing::ChildResult;
using testing::Content;
using testing::makeContent;
using testing::readAll;
using testing::TempDir;
using testing::writeAll;

// ---- Running the tool ------------------------------------------------------------------------

enum class Platform { Any, PosixOnly, WindowsOnly };

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool toolIsWindows() {
    if (const char* platform = std::getenv("QUENTAR_TOOL_PLATFORM")) {
        return lowerCase(platform) == "windows";
    }
    const char* tool = std::getenv("QUENTAR_TOOL");
    if (tool == nullptr) return false;
    std::string command = lowerCase(tool);
    return command.find("wine") != std::string::npos || command.find(".exe") != std::string::npos;
}

bool runsHere(Platform platform) {
    if (platform == Platform::Any) return true;
    return (platform == Platform::WindowsOnly) == toolIsWindows();
}

const char* platformName(Platform platform) {
    return platform == Platform::WindowsOnly ? "a Windows tool" : "a POSIX tool";
}

std::vector<std::string> toolCommand() {
    const char* tool = std::getenv("QUENTAR_TOOL");
    if (tool != nullptr && *tool != '\0') return testing::splitCommand(tool);
    return {QUENTAR_TOOL_PATH};
}

ChildResult runTool(const std::vector<std::string>& args, const TempDir& dir) {
    std::vector<std::string> argv = toolCommand();
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult result = testing::runChild(argv, dir.path);
    if (toolIsWindows()) {
        // A Windows console writes its line ends as CR LF.
        std::string out;
        for (std::size_t i = 0; i < result.out.size(); ++i) {
            if (result.out[i] == '\r' && i + 1 < result.out.size() && result.out[i + 1] == '\n') continue;
            out += result.out[i];
        }
        result.out = out;
    }
    return result;
}

// ---- Files of a case -------------------------------------------------------------------------

std::string upperCase(std::string text) { return archive::storedName(text.c_str()); }

// Where a typed path lies on this file system: every backslash a directory separator.
std::string diskPathOf(std::string typed) {
    std::replace(typed.begin(), typed.end(), '\\', '/');
    return typed;
}

// "{DIR}\\" at the start of a typed path stands for the case's directory with a drive letter, as
// a Windows tool under wine names it: its drive Z: is the root of the Linux file system.
const std::string DIR_MARK = "{DIR}\\";

bool hasDirMark(const std::string& typed) { return typed.rfind(DIR_MARK, 0) == 0; }

// The path as given to the tool.
std::string typedIn(const std::string& typed, const TempDir& dir) {
    if (!hasDirMark(typed)) return typed;
    std::string windowsDir = "Z:" + dir.path;
    std::replace(windowsDir.begin(), windowsDir.end(), '/', '\\');
    return windowsDir + "\\" + typed.substr(DIR_MARK.size());
}

// Where a typed path lies, relative to the case's directory.
std::string relativeDiskPathOf(const std::string& typed) {
    return diskPathOf(hasDirMark(typed) ? typed.substr(DIR_MARK.size()) : typed);
}

// Bytes before the header that hold no header candidate of their own.
Bytes prefixBytes(std::uint32_t length) {
    Bytes bytes(length);
    for (std::uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + 7);
    return bytes;
}

// The archive the tool adds to unless a case says otherwise: two files already in it.
ArchiveRecipe standardArchive(std::uint16_t shift = 3, std::uint32_t offset = 0) {
    ArchiveRecipe recipe;
    recipe.prefix = prefixBytes(offset);
    recipe.sectorShift = shift;
    recipe.hashTableEntries = 16;
    recipe.files = {archive::fileOf("EXISTING\\ONE.TXT", makeContent(Content::Pattern, 700, 5)),
                  archive::fileOf("TWO.BIN", makeContent(Content::Random, 1500, 6),
                              BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED)};
    return recipe;
}

// Names whose home slot in a table of `entries` is `home`.
std::vector<std::string> namesWithHome(std::uint32_t entries, std::uint32_t home, std::size_t count) {
    std::vector<std::string> names;
    for (int i = 0; names.size() < count; ++i) {
        std::string name = "CHAIN" + std::to_string(i) + ".DAT";
        if (archive::homeSlot(name, entries) == home) names.push_back(name);
    }
    return names;
}

archive::FileRecipe fileAt(const std::string& name, std::int64_t slot, Bytes content,
                     std::uint32_t locale = 0) {
    archive::FileRecipe file = archive::fileOf(name, std::move(content));
    file.slot = slot;
    file.locale = locale;
    return file;
}

// ---- Failures: one line, "Operation canceled.", exit status 1, nothing changed ---------------

const char* const SYNTAX = "Syntax: QUENTAR.EXE mpqfile file [mode]\n";

struct FailureCase {
    std::string label;
    std::vector<std::string> args;                // after the program name
    std::function<void(const TempDir&)> prepare;  // writes the case's files
    std::string message;                          // printed before "Operation canceled.\n"
    Platform platform = Platform::Any;
    // A lock the test holds on one of the files while the tool runs (0: none).
    int lockKind = 0;
    std::string lockedFile = "game.mpq";
};

void writeRecipe(const TempDir& dir, const ArchiveRecipe& recipe, const std::string& name = "game.mpq") {
    writeAll(dir / name, archive::buildArchive(recipe).bytes);
}

void writeAddedFile(const TempDir& dir) {
    writeAll(dir / "a.txt", makeContent(Content::Pattern, 100));
}

// The standard archive changed by `change`, and a.txt.
std::function<void(const TempDir&)> archiveWith(std::function<void(ArchiveRecipe&)> change) {
    return [change](const TempDir& dir) {
        ArchiveRecipe recipe = standardArchive();
        change(recipe);
        writeRecipe(dir, recipe);
        writeAddedFile(dir);
    };
}

// The standard archive's bytes changed by `change`, and a.txt.
std::function<void(const TempDir&)> bytesWith(std::function<void(Bytes&)> change) {
    return [change](const TempDir& dir) {
        Bytes bytes = archive::buildArchive(standardArchive()).bytes;
        change(bytes);
        writeAll(dir / "game.mpq", bytes);
        writeAddedFile(dir);
    };
}

void standardFiles(const TempDir& dir) {
    writeRecipe(dir, standardArchive());
    writeAddedFile(dir);
}

// A sparse file of `size` bytes holding `head` at its start.
void writeSparse(const TempDir& dir, const std::string& name, std::uint64_t size, const Bytes& head,
                 std::uint64_t tailAt = 0, const Bytes& tail = {}) {
    int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    if (!tail.empty()) {
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(tailAt)),
                  static_cast<ssize_t>(tail.size()));
    }
    ::close(fd);
}

// The standard archive at `offset` with its tables moved up to end at `tablesEnd` (relative to
// the header), the space between sparse.
void archiveWithTablesEndingAt(const TempDir& dir, std::uint32_t offset, std::uint32_t tablesEnd) {
    archive::BuiltArchive built = archive::buildArchive(standardArchive(3, offset));
    const archive::ArchiveHeader old = built.header;
    const std::uint32_t tables = old.archiveSize - old.hashTablePos;
    const std::uint32_t newHashPos = tablesEnd - tables;
    archive::ArchiveHeader header = old;
    header.hashTablePos = newHashPos;
    header.blockTablePos = newHashPos + old.hashTableEntries * 16;
    header.archiveSize = newHashPos + tables;
    Bytes head(built.bytes.begin(), built.bytes.begin() + offset + old.hashTablePos);
    archive::encodeHeader(header, head.data() + offset);
    Bytes tail(built.bytes.begin() + offset + old.hashTablePos, built.bytes.end());
    writeSparse(dir, "game.mpq", std::uint64_t{offset} + header.archiveSize, head,
                std::uint64_t{offset} + newHashPos, tail);
    writeAddedFile(dir);
}

// Tables just below 4 GiB: the new data and tables would pass it.
void nearlyFourGigabyteArchive(const TempDir& dir) { archiveWithTablesEndingAt(dir, 0, 0xFFFFFFF0u); }

// Tables just below 4 GiB relative to a header at 512, so past 4 GiB in the file.
void tablesPastFourGigabytes(const TempDir& dir) { archiveWithTablesEndingAt(dir, 512, 0xFFFFFF00u); }

// A small archive in a file that goes on to just below 4 GiB: the new archive fits, but the
// safety copy of its tables behind the file's end would not.
void archiveBeforeNearlyFourGigabytes(const TempDir& dir) {
    writeSparse(dir, "game.mpq", 0xFFFFFF00ull, archive::buildArchive(standardArchive()).bytes);
    writeAddedFile(dir);
}

std::vector<FailureCase> failureCases() {
    // Two more hash slots than blocks, all of them taken: three files and a localised entry.
    auto fullProbeCycle = [](ArchiveRecipe& s) {
        s.hashTableEntries = 4;
        s.files = {fileAt("X.TXT", 0, Bytes{1}), fileAt("Y.TXT", 1, Bytes{2}), fileAt("Z.TXT", 2, Bytes{3})};
        s.rawHashEntries = {{3, {cipher::hashString("X.TXT", 1), cipher::hashString("X.TXT", 2), 0x409, 0}}};
    };
    // Six slots: A.TXT's probe runs within its home and one neighbour only; both are taken.
    auto fullHalfCycle = [](ArchiveRecipe& s) {
        s.hashTableEntries = 6;
        std::uint32_t home = archive::homeSlot("A.TXT", 6);
        s.files = {fileAt("X.TXT", home, Bytes{1}), fileAt("Y.TXT", home ^ 1u, Bytes{2})};
    };
    return {
        {"no arguments", {}, standardFiles, SYNTAX},
        {"one argument", {"game.mpq"}, standardFiles, SYNTAX},
        {"four arguments", {"game.mpq", "a.txt", "0", "0"}, standardFiles, SYNTAX},
        {"five arguments", {"game.mpq", "a.txt", "0", "0", "0"}, standardFiles, SYNTAX},
        {"file to add missing",
         {"game.mpq", "missing.txt"},
         standardFiles,
         "Error: cannot open MISSING.TXT\n"},
        {"file to add is a directory",
         {"game.mpq", "dir"},
         [](const TempDir& d) {
             standardFiles(d);
             std::filesystem::create_directory(d / "dir");
         },
         "Error: cannot open DIR\n"},
        // Windows opens a device by that name; it is no file to add. POSIX finds no such file.
        {"file to add names a device",
         {"game.mpq", "nul"},
         standardFiles,
         "Error: cannot open NUL\n"},
        {"file to add held exclusively",
         {"game.mpq", "a.txt"},
         standardFiles,
         "Error: cannot open A.TXT\n",
         Platform::PosixOnly,
         LOCK_EX,
         "a.txt"},
        {"file to add empty",
         {"game.mpq", "a.txt"},
         [](const TempDir& d) {
             writeRecipe(d, standardArchive());
             writeAll(d / "a.txt", {});
         },
         "Error: invalid filesize of A.TXT\n"},
        {"file to add of 4 GiB",
         {"game.mpq", "big.bin"},
         [](const TempDir& d) {
             standardFiles(d);
             writeSparse(d, "big.bin", 1ull << 32, Bytes{1});
         },
         "Error: invalid filesize of BIG.BIN\n"},
        {"archive missing",
         {"nothere.mpq", "a.txt"},
         standardFiles,
         "Error: cannot open NOTHERE.MPQ\n"},
        {"archive is a directory",
         {"adir", "a.txt"},
         [](const TempDir& d) {
             standardFiles(d);
             std::filesystem::create_directory(d / "adir");
         },
         "Error: cannot open ADIR\n"},
        {"archive held exclusively",
         {"game.mpq", "a.txt"},
         standardFiles,
         "Error: cannot open GAME.MPQ\n",
         Platform::PosixOnly,
         LOCK_EX},
        {"archive without a header",
         {"game.mpq", "a.txt"},
         [](const TempDir& d) {
             writeAll(d / "game.mpq", makeContent(Content::Random, 5000));
             writeAddedFile(d);
         },
         ""},
        {"archive shorter than a header",
         {"game.mpq", "a.txt"},
         bytesWith([](Bytes& b) { b.resize(31); }),
         ""},
        {"header off the 256-byte grid",
         {"game.mpq", "a.txt"},
         archiveWith([](ArchiveRecipe& s) { s.prefix = prefixBytes(100); }),
         ""},
        {"header cut by the end of the file",
         {"game.mpq", "a.txt"},
         [](const TempDir& d) {
             ArchiveRecipe s = standardArchive(3, 256);
             Bytes b = archive::buildArchive(s).bytes;
             b.resize(256 + 31);
             writeAll(d / "game.mpq", b);
             writeAddedFile(d);
         },
         ""},
        {"header size of 33",
         {"game.mpq", "a.txt"},
         archiveWith([](ArchiveRecipe& s) { s.header.headerSize = 33; }),
         ""},
        {"wrong magic",
         {"game.mpq", "a.txt"},
         archiveWith([](ArchiveRecipe& s) { s.header.magic = 0x1A51504E; }),
         ""},
        {"hash table past the archive size",
         {"game.mpq", "a.txt"},
         archiveWith([](ArchiveRecipe& s) { s.header.hashTablePos = 0x10000; }),
         "Error: invalid mpq file GAME.MPQ\n"},
        {"block table past the archive size",
         {"game.mpq", "a.txt"},
         bytesWith(
             [](Bytes& b) { archive::storeU32(b.data() + 8, archive::loadU32(b.data() + 8) - 1); }),
         "Error: invalid mpq file GAME.MPQ\n"},
        {"no hash entries",
         {"game.mpq", "a.txt"},
         archiveWith([](ArchiveRecipe& s) {
             s.files.clear();
             s.hashTableEntries = 0;
         }),
         "Error: invalid mpq file GAME.MPQ\n"},
        {"sector shift 23",
         {"game.mpq", "a.txt"},
         archiveWith([](ArchiveRecipe& s) { s.header.sectorShift = 23; }),
         "Error: invalid mpq file GAME.MPQ\n"},
        {"sector shift 255 with a high byte",
         {"game.mpq", "a.txt"},
         archiveWith([](ArchiveRecipe& s) { s.header.sectorShift = 0x01FF; }),
         "Error: invalid mpq file GAME.MPQ\n"},
        {"position plus size passes 32 bits",
         {"game.mpq", "a.txt"},
         // 0xFFFFFF00 + 256 wraps to 0: in 32 bits the block table at 0 would follow it.
         archiveWith([](ArchiveRecipe& s) {
             s.header.hashTablePos = 0xFFFFFF00;
             s.header.blockTablePos = 0;
             s.header.archiveSize = 2 * 16;
         }),
         "Error: invalid mpq file GAME.MPQ\n"},
        {"table size passes 32 bits",
         {"game.mpq", "a.txt"},
         // 0x10000010 entries are 0x100 bytes in 32 bits, where the block table then follows.
         archiveWith([](ArchiveRecipe& s) { s.header.hashTableEntries = 0x10000010; }),
         "Error: invalid mpq file GAME.MPQ\n"},
        {"block table cut by the end of the file",
         {"game.mpq", "a.txt"},
         bytesWith([](Bytes& b) { b.erase(b.end() - 16, b.end()); }),
         "Error: invalid mpq file GAME.MPQ\n"},
        {"hash table cut by the end of the file",
         {"game.mpq", "a.txt"},
         bytesWith([](Bytes& b) { b.erase(b.end() - (2 * 16 + 8 * 16), b.end()); }),
         "Error: invalid mpq file GAME.MPQ\n"},
        {"block table ahead of the hash table",
         {"game.mpq", "a.txt"},
         archiveWith([](ArchiveRecipe& s) { s.blockTableFirst = true; }),
         "Error: invalid mpq file GAME.MPQ\n"},
        {"gap between the tables",
         {"game.mpq", "a.txt"},
         archiveWith([](ArchiveRecipe& s) { s.tableGap = 16; }),
         "Error: invalid mpq file GAME.MPQ\n"},
        {"data behind the tables",
         {"game.mpq", "a.txt"},
         archiveWith([](ArchiveRecipe& s) { s.trailer = Bytes(16, 0); }),
         "Error: invalid mpq file GAME.MPQ\n"},
        {"as many blocks as hash slots",
         {"game.mpq", "a.txt"},
         archiveWith([](ArchiveRecipe& s) { s.hashTableEntries = 2; }),
         "Error: out of hash space\n"},
        {"full probe cycle",
         {"game.mpq", "a.txt"},
         archiveWith(fullProbeCycle),
         "Error: out of hash space\n"},
        {"full probe cycle of a six-slot table",
         {"game.mpq", "a.txt"},
         archiveWith(fullHalfCycle),
         "Error: out of hash space\n"},
        {"archive held by another reader",
         {"game.mpq", "a.txt"},
         standardFiles,
         "Error: cannot open GAME.MPQ for write access\n",
         Platform::PosixOnly,
         LOCK_SH},
        {"archive would grow beyond 4 GiB",
         {"game.mpq", "a.txt"},
         nearlyFourGigabyteArchive,
         "Error: GAME.MPQ would grow beyond 4 GB\n"},
        {"safety copy would lie beyond 4 GiB",
         {"game.mpq", "a.txt"},
         archiveBeforeNearlyFourGigabytes,
         "Error: GAME.MPQ leaves no room below 4 GB for a safety copy of its tables\n"},
        {"tables past 4 GiB in a longer file",
         {"game.mpq", "a.txt"},
         tablesPastFourGigabytes,
         "Error: invalid mpq file GAME.MPQ\n"},
        {"messages name the paths upper-cased",
         {"Game.Mpq", "sub\\Missing.Txt"},
         standardFiles,
         "Error: cannot open SUB\\MISSING.TXT\n"},
    };
}

// Rows print as their labels in test names and messages.
void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.label; }

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, PrintsItsLineAndLeavesEveryFileAsItWas) {
    const FailureCase& c = GetParam();
    if (!runsHere(c.platform)) GTEST_SKIP() << "this row is for " << platformName(c.platform);
    TempDir dir;
    c.prepare(dir);
    const auto before = testing::snapshotFiles(dir.path);
    int lockFd = -1;
    if (c.lockKind != 0) {
        lockFd = ::open((dir / c.lockedFile).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lockFd, 0);
        ASSERT_EQ(::flock(lockFd, c.lockKind | LOCK_NB), 0);
    }
    ChildResult run = runTool(c.args, dir);
    if (lockFd >= 0) ::close(lockFd);
    ASSERT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, c.message + "Operation canceled.\n");
    const auto after = testing::snapshotFiles(dir.path);
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : before) {
        auto found = after.find(name);
        ASSERT_NE(found, after.end()) << name << " is gone";
        EXPECT_TRUE(found->second == bytes) << name << " changed";
    }
}

std::string rowName(const std::string& label) {
    std::string name;
    for (char c : label) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, Failure, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& row) { return rowName(row.param.label); });

// ---- Additions: the output, the archive left behind, and every file in it read back ----------

struct AddCase;

struct AddOutcome {
    const AddCase& row;
    archive::BuiltArchive built;  // the archive before the run, as the builder made it
    archive::Archive before;
    archive::Archive after;
    Bytes content;
    std::string storedName;
    std::string output;  // the tool's standard output
    std::uint32_t newBlock;
    std::int64_t newSlot;
};

struct AddCase {
    std::string label;
    std::optional<std::string> mode;  // argument 3; none without it
    std::size_t size = 100;
    Content content = Content::Pattern;
    std::uint16_t shift = 3;
    std::uint32_t offset = 0;
    std::string typedPath = "a.txt";  // may start with DIR_MARK
    std::string archivePath = "game.mpq";
    // Where the two files lie when not where the typed paths say (case aside, Windows opens them).
    std::string diskPath;
    std::string archiveDiskPath;
    std::function<void(ArchiveRecipe&)> prepare;  // changes to the standard archive
    std::function<void(const AddOutcome&)> check;
    // The archive must come out byte for byte as with this mode instead.
    std::optional<std::string> sameAsMode;
    Platform platform = Platform::Any;
};

std::uint32_t modeByte(const std::optional<std::string>& mode) {
    return mode ? platform::convertHexWord(mode->c_str()) & 0xFF : 0;
}

std::uint32_t expectedFlags(std::uint32_t mode) {
    std::uint32_t flags = BLOCK_EXISTS;
    if ((mode & 0x02) != 0) {
        flags |= BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED;
    } else if ((mode & 0x01) != 0) {
        flags |= BLOCK_ENCRYPTED;
    }
    // 0x20 compresses behind a type byte; 0x10, 0x40 and 0x80 implode without one.
    if ((mode & 0x20) != 0) {
        flags |= BLOCK_COMPRESSED;
    } else if ((mode & 0xD0) != 0) {
        flags |= BLOCK_IMPLODED;
    }
    return flags;
}

struct RunOfCase {
    std::string typedPath;  // as given to the tool
    std::string archivePath;
    ChildResult result;
    archive::BuiltArchive built;
    Bytes content;
    Bytes archiveAfter;
};

RunOfCase runCase(const AddCase& c, const std::optional<std::string>& mode) {
    RunOfCase run;
    TempDir dir;
    ArchiveRecipe recipe = standardArchive(c.shift, c.offset);
    if (c.prepare) c.prepare(recipe);
    run.built = archive::buildArchive(recipe);
    const std::string archiveOnDisk =
        c.archiveDiskPath.empty() ? relativeDiskPathOf(c.archivePath) : c.archiveDiskPath;
    const std::string fileOnDisk = c.diskPath.empty() ? relativeDiskPathOf(c.typedPath) : c.diskPath;
    writeAll(dir / archiveOnDisk, run.built.bytes);
    run.content = makeContent(c.content, c.size, 9);
    writeAll(dir / fileOnDisk, run.content);
    run.typedPath = typedIn(c.typedPath, dir);
    run.archivePath = typedIn(c.archivePath, dir);
    std::vector<std::string> args{run.archivePath, run.typedPath};
    if (mode) args.push_back(*mode);
    run.result = runTool(args, dir);
    run.archiveAfter = readAll(dir / archiveOnDisk);
    EXPECT_EQ(readAll(dir / fileOnDisk), run.content) << "the added file changed";
    return run;
}

// The key the new file's sector 0 must be encrypted with, from first principles.
std::uint32_t expectedKey(const std::string& keyName, std::uint32_t flags, std::uint32_t dataStart,
                          std::uint32_t fileSize) {
    std::uint32_t key = cipher::hashString(keyName.c_str(), cipher::HASH_TYPE_FILE_KEY);
    if ((flags & BLOCK_KEY_ADJUSTED) != 0) key = (key + dataStart) ^ fileSize;
    return key;
}

void PrintTo(const AddCase& row, std::ostream* os) { *os << row.label; }

class Add : public ::testing::TestWithParam<AddCase> {};

TEST_P(Add, WritesTheFileAndKeepsTheArchiveWhole) {
    const AddCase& c = GetParam();
    if (!runsHere(c.platform)) GTEST_SKIP() << "this row is for " << platformName(c.platform);
    RunOfCase run = runCase(c, c.mode);
    const std::string stored = upperCase(run.typedPath);
    const std::string keyName = archive::fileNamePart(stored.c_str());
    const std::uint64_t sectorSize = archive::sectorSizeOf(run.built.header.sectorShift);
    ASSERT_NE(sectorSize, 0u);
    const std::uint64_t sectors = (c.size - 1) / sectorSize + 1;

    ASSERT_TRUE(run.result.exited) << "signal " << run.result.signal;
    EXPECT_EQ(run.result.out, "Adding " + stored + " to " + upperCase(run.archivePath) + "\n" +
                                  std::string(sectors, '.') + "\n");
    EXPECT_EQ(run.result.exitCode, 0);

    AddOutcome outcome{c, run.built, {}, {}, run.content, stored, run.result.out, 0, -1};
    ASSERT_TRUE(archive::openArchive(run.built.bytes, outcome.before));
    ASSERT_TRUE(archive::openArchive(run.archiveAfter, outcome.after));
    const archive::Archive& before = outcome.before;
    const archive::Archive& after = outcome.after;
    const archive::ArchiveHeader& old = before.header;
    const archive::ArchiveHeader& now = after.header;

    // The new block entry, appended.
    ASSERT_EQ(now.blockTableEntries, old.blockTableEntries + 1);
    ASSERT_EQ(after.blockTable.size(), now.blockTableEntries);
    outcome.newBlock = old.blockTableEntries;
    const archive::BlockEntry block = after.blockTable[outcome.newBlock];
    const std::uint32_t flags = expectedFlags(modeByte(c.mode));
    const bool compressed = (flags & (BLOCK_IMPLODED | BLOCK_COMPRESSED)) != 0;
    const std::uint32_t tableBytes = compressed ? static_cast<std::uint32_t>((sectors + 1) * 4) : 0;
    EXPECT_EQ(block.filePos, old.hashTablePos);
    EXPECT_EQ(block.fileSize, c.size);
    EXPECT_EQ(block.flags, flags) << archive::hex(block.flags);
    if (!compressed) {
        EXPECT_EQ(block.compressedSize, c.size);
    } else if (c.content == Content::Random || c.size < 4) {
        // Nothing to gain: every sector stored as read behind the offset table.
        EXPECT_EQ(block.compressedSize, tableBytes + c.size);
    } else if (c.content == Content::Compressible && c.size >= sectorSize) {
        EXPECT_LT(block.compressedSize, tableBytes + c.size / 2) << "compressible data did not shrink";
    }

    // The header: the tables moved behind the new data, one block entry more.
    EXPECT_EQ(after.archiveStart, before.archiveStart);
    EXPECT_EQ(std::memcmp(now.magic, old.magic, 4), 0);
    EXPECT_EQ(now.headerSize, old.headerSize);
    EXPECT_EQ(now.formatVersion, old.formatVersion);
    EXPECT_EQ(now.sectorShift, old.sectorShift);
    EXPECT_EQ(now.hashTableEntries, old.hashTableEntries);
    EXPECT_EQ(now.hashTablePos, old.hashTablePos + block.compressedSize);
    EXPECT_EQ(now.blockTablePos, now.hashTablePos + now.hashTableEntries * 16);
    EXPECT_EQ(now.archiveSize, old.archiveSize + block.compressedSize + 16);
    EXPECT_EQ(run.archiveAfter.size(), std::size_t{after.archiveStart} + now.archiveSize);

    // Everything before the old tables is untouched but the header.
    const std::size_t start = before.archiveStart;
    ASSERT_GE(run.archiveAfter.size(), start + old.hashTablePos);
    EXPECT_TRUE(std::equal(run.built.bytes.begin(), run.built.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                           run.archiveAfter.begin()))
        << "bytes before the header changed";
    EXPECT_TRUE(std::equal(run.built.bytes.begin() + static_cast<std::ptrdiff_t>(start + 32),
                           run.built.bytes.begin() + static_cast<std::ptrdiff_t>(start + old.hashTablePos),
                           run.archiveAfter.begin() + static_cast<std::ptrdiff_t>(start + 32)))
        << "data of the files already in the archive changed";

    // The stored bytes under the key the format prescribes, checked without the reader.
    const std::uint32_t dataStart = before.archiveStart + old.hashTablePos;
    const std::uint32_t key = expectedKey(keyName, flags, dataStart, static_cast<std::uint32_t>(c.size));
    const bool encrypted = (flags & BLOCK_ENCRYPTED) != 0;
    const unsigned char* data = run.archiveAfter.data() + dataStart;
    if (!compressed) {
        std::size_t first = std::min<std::size_t>(c.size, sectorSize);
        Bytes sector0(data, data + first);
        if (encrypted) cipher::decryptWithKey(key, sector0.data(), static_cast<std::uint32_t>(first));
        EXPECT_TRUE(std::equal(sector0.begin(), sector0.end(), run.content.begin())) << "sector 0";
    } else {
        Bytes table(data, data + tableBytes);
        if (encrypted) cipher::decryptWithKey(key - 1, table.data(), tableBytes);
        EXPECT_EQ(archive::loadU32(table.data()), tableBytes);
        EXPECT_EQ(archive::loadU32(table.data() + tableBytes - 4), block.compressedSize);
    }

    // The new entry is found under the stored name, and every file reads back.
    outcome.newSlot = archive::findFileSlot(after, stored.c_str(), 0);
    ASSERT_GE(outcome.newSlot, 0);
    EXPECT_EQ(after.hashTable[static_cast<std::size_t>(outcome.newSlot)].blockIndex, outcome.newBlock);
    Bytes extracted;
    std::string error;
    EXPECT_TRUE(archive::extractFile(after, stored.c_str(), 0, extracted, error)) << error;
    EXPECT_TRUE(extracted == run.content) << "the added file reads back differently";
    ArchiveRecipe recipe = standardArchive(c.shift, c.offset);
    if (c.prepare) c.prepare(recipe);
    for (const archive::FileRecipe& file : recipe.files) {
        if (!file.hashed || (upperCase(file.name) == stored && file.locale == 0)) continue;
        Bytes old_content;
        EXPECT_TRUE(archive::extractFile(after, file.name.c_str(), file.locale, old_content, error))
            << file.name << ": " << error;
        EXPECT_TRUE(old_content == file.content) << file.name << " reads back differently";
    }
    std::vector<std::string> problems = archive::verifyArchive(after);
    EXPECT_TRUE(problems.empty()) << problems.front();

    if (c.check) c.check(outcome);
    if (c.sameAsMode) {
        RunOfCase other = runCase(c, c.sameAsMode);
        EXPECT_EQ(other.result.exitCode, 0);
        EXPECT_TRUE(other.archiveAfter == run.archiveAfter)
            << "the archive differs from the one of mode " << *c.sameAsMode;
        EXPECT_EQ(other.result.out, run.result.out);
    }
}

// ---- The rows --------------------------------------------------------------------------------

std::string sizeLabel(std::size_t size, std::uint64_t sectorSize) {
    if (size < sectorSize) return std::to_string(size) + "bytes";
    std::uint64_t whole = size / sectorSize;
    std::uint64_t rest = size % sectorSize;
    return std::to_string(whole) + "sectors" + (rest != 0 ? "_plus" + std::to_string(rest) : "");
}

// Every mode over small files, a sector exactly, a sector and one to three bytes, and many
// sectors, incompressible and compressible, at sector shifts 0 and 3, and a few at 512.
std::vector<AddCase> modeMatrix() {
    const char* const modes[] = {"0",  "1",  "2",  "3",  "10", "11", "12", "13",
                                 "20", "21", "22", "23", "30", "31", "40", "80"};
    std::vector<AddCase> rows;
    auto row = [&](const char* mode, std::uint16_t shift, std::size_t size, Content content,
                   std::uint32_t offset) {
        AddCase c;
        c.mode = mode;
        c.size = size;
        c.content = content;
        c.shift = shift;
        c.offset = offset;
        c.label = std::string("mode") + mode + "_shift" + std::to_string(shift) + "_" +
                  sizeLabel(size, 512u << shift) + "_" + testing::contentName(content) +
                  (offset != 0 ? "_at" + std::to_string(offset) : "");
        rows.push_back(c);
    };
    for (const char* mode : modes) {
        for (std::uint16_t shift : {std::uint16_t{0}, std::uint16_t{3}}) {
            const std::size_t sector = 512u << shift;
            for (std::size_t size = 1; size <= 5; ++size) row(mode, shift, size, Content::Pattern, 0);
            for (std::size_t size : {sector, sector + 1, sector + 2, sector + 3, 9 * sector + 100}) {
                row(mode, shift, size, Content::Random, 0);
                row(mode, shift, size, Content::Compressible, 0);
            }
        }
        row(mode, 3, 5, Content::Pattern, 512);
        row(mode, 3, 4097, Content::Random, 512);
        row(mode, 3, 3 * 4096 + 100, Content::Compressible, 512);
    }
    return rows;
}

// The first stored sector of the new file, which is not encrypted in the rows that use this.
Bytes firstStoredSector(const AddOutcome& o) {
    const std::uint32_t dataStart = o.before.archiveStart + o.before.header.hashTablePos;
    const unsigned char* data = o.after.source.memory.data() + dataStart;
    std::uint32_t begin = archive::loadU32(data);
    std::uint32_t end = archive::loadU32(data + 4);
    return Bytes(data + begin, data + end);
}

std::vector<AddCase> specialRows() {
    const std::uint32_t chainHome = archive::homeSlot("A.TXT", 16);
    const Bytes oldContent = makeContent(Content::Random, 300, 77);
    std::vector<AddCase> rows;
    auto add = [&](AddCase c) { rows.push_back(std::move(c)); };
    const std::size_t many = 3 * 4096 + 100;

    // Mode texts are read as the Windows run-time's strtoul base 16 does, and only their low
    // byte counts.
    struct Same {
        const char* label;
        std::optional<std::string> mode;
        const char* as;
    };
    const Same same[] = {
        {"no_mode_argument", std::nullopt, "0"},
        {"mode_103_acts_as_3", "103", "3"},
        {"mode_0x3", "0x3", "3"},
        {"mode_with_leading_space", " 2", "2"},
        {"mode_without_digits", "zz", "0"},
        {"mode_digits_then_text", "1z", "1"},
        {"mode_bits_4_and_8_do_nothing", "c", "0"},
        {"mode_f_acts_as_3", "f", "3"},
        {"mode_0x20", "0x20", "20"},
        {"mode_123_acts_as_23", "123", "23"},
        {"mode_minus_1_acts_as_23", "-1", "23"},
        {"mode_30_acts_as_20", "30", "20"},
        {"mode_31_acts_as_21", "31", "21"},
        {"mode_40_acts_as_10", "40", "10"},
        {"mode_80_acts_as_10", "80", "10"},
        {"mode_c2_acts_as_12", "c2", "12"},
        // The run-time's word has 32 bits, on every platform: beyond them the value saturates,
        // and a minus sign negates the saturated word.
        {"mode_beyond_32_bits_saturates", "100000010", "23"},
        {"mode_minus_beyond_32_bits", "-100000000", "1"},
        {"mode_minus_of_all_ones", "-ffffffff", "1"},
    };
    for (const Same& s : same) {
        AddCase c;
        c.label = s.label;
        c.mode = s.mode;
        c.size = many;
        c.content = Content::Compressible;
        c.sameAsMode = s.as;
        add(c);
    }

    {
        AddCase c;
        c.label = "lower_case_path_in_subdirectories";
        c.typedPath = "units\\human\\a.mdx";
        c.mode = "3";
        c.size = 5000;
        c.check = [](const AddOutcome& o) {
            EXPECT_EQ(o.output, "Adding UNITS\\HUMAN\\A.MDX to GAME.MPQ\n..\n");
            EXPECT_EQ(archive::findFileSlot(o.after, "UNITS\\HUMAN\\A.MDX", 0), o.newSlot);
            const archive::BlockEntry& block = o.after.blockTable[o.newBlock];
            // The key comes from the last part of the name alone.
            std::uint32_t key = cipher::hashString("A.MDX", cipher::HASH_TYPE_FILE_KEY);
            if ((block.flags & BLOCK_KEY_ADJUSTED) != 0) key = (key + block.filePos) ^ 5000u;
            EXPECT_EQ(archive::entryKeyOf(o.after, o.newBlock, "UNITS\\HUMAN\\A.MDX"), key);
            EXPECT_TRUE(archive::verifyArchive(o.after).empty());
        };
        add(c);
        c.label = "lower_case_path_compressed_and_encrypted";
        c.mode = "21";
        c.content = Content::Compressible;
        add(c);
        c.label = "mixed_case_archive_path";
        c.check = [](const AddOutcome& o) {
            EXPECT_EQ(o.output, "Adding DATA\\B.TXT to GAME.MPQ\n..\n");
            EXPECT_EQ(archive::findFileSlot(o.after, "DATA\\B.TXT", 0), o.newSlot);
        };
        c.typedPath = "Data\\b.TXT";
        c.archivePath = "Game.Mpq";
        c.mode = "1";
        add(c);
    }
    {
        // Windows opens the paths upper-cased, and its file system does not tell case: files
        // whose names on disk are in another case than typed are found all the same.
        AddCase c;
        c.label = "windows_opens_paths_in_another_case";
        c.platform = Platform::WindowsOnly;
        c.typedPath = "units\\human\\a.mdx";
        c.diskPath = "Units/Human/A.Mdx";
        c.archivePath = "game.mpq";
        c.archiveDiskPath = "Game.MPQ";
        c.mode = "23";
        c.size = 5000;
        c.content = Content::Compressible;
        c.check = [](const AddOutcome& o) {
            EXPECT_EQ(o.output, "Adding UNITS\\HUMAN\\A.MDX to GAME.MPQ\n..\n");
        };
        add(c);
        // Full paths with a drive letter: stored with the drive letter, keyed by the last part.
        c = AddCase{};
        c.label = "windows_drive_letter_paths";
        c.platform = Platform::WindowsOnly;
        c.typedPath = DIR_MARK + "data\\file.bin";
        c.archivePath = DIR_MARK + "game.mpq";
        c.mode = "1";
        c.size = 5000;
        c.check = [](const AddOutcome& o) {
            EXPECT_EQ(o.storedName.substr(0, 3), "Z:\\");
            EXPECT_EQ(archive::entryKeyOf(o.after, o.newBlock, o.storedName),
                      cipher::hashString("FILE.BIN", cipher::HASH_TYPE_FILE_KEY));
        };
        add(c);
        c.label = "windows_drive_letter_paths_compressed_adjusted_key";
        c.mode = "22";
        c.content = Content::Compressible;
        c.check = [](const AddOutcome& o) { EXPECT_EQ(o.storedName.substr(0, 3), "Z:\\"); };
        add(c);
    }
    {
        // The name is in the archive at its home slot, another name of that home behind it.
        AddCase c;
        c.label = "replaces_a_name_in_its_own_slot";
        c.mode = "1";
        c.prepare = [=](ArchiveRecipe& s) {
            s.files.clear();
            s.files.push_back(fileAt("A.TXT", chainHome, oldContent));
            s.files.push_back(fileAt(namesWithHome(16, chainHome, 1)[0], (chainHome + 1) % 16, oldContent));
        };
        c.check = [=](const AddOutcome& o) {
            EXPECT_EQ(o.newSlot, chainHome);
            // The old block stays in the table, reached by no name.
            for (const archive::HashEntry& entry : o.after.hashTable) EXPECT_NE(entry.blockIndex, 0u);
            EXPECT_EQ(o.after.blockTable[0].filePos, o.before.blockTable[0].filePos);
        };
        add(c);
    }
    {
        // home: another name, home + 1: deleted, home + 2: the name, home + 3: another name.
        AddCase c;
        c.label = "replaces_a_name_behind_a_deleted_slot";
        c.mode = "12";
        c.size = 5000;
        c.content = Content::Compressible;
        c.prepare = [=](ArchiveRecipe& s) {
            std::vector<std::string> others = namesWithHome(16, chainHome, 2);
            s.files.clear();
            s.files.push_back(fileAt(others[0], chainHome, oldContent));
            s.files.push_back(fileAt("A.TXT", (chainHome + 2) % 16, oldContent));
            s.files.push_back(fileAt(others[1], (chainHome + 3) % 16, oldContent));
            s.deletedSlots = {(chainHome + 1) % 16};
        };
        c.check = [=](const AddOutcome& o) {
            EXPECT_EQ(o.newSlot, (chainHome + 1) % 16);
            EXPECT_EQ(o.after.hashTable[(chainHome + 2) % 16].blockIndex, archive::HASH_ENTRY_DELETED);
        };
        add(c);
    }
    {
        AddCase c;
        c.label = "keeps_the_same_name_in_another_locale";
        c.mode = "2";
        c.prepare = [=](ArchiveRecipe& s) { s.files = {fileAt("A.TXT", chainHome, oldContent, 0x409)}; };
        c.check = [=](const AddOutcome& o) {
            std::int64_t localised = archive::findFileSlot(o.after, "A.TXT", 0x409);
            EXPECT_EQ(localised, chainHome);
            EXPECT_NE(o.newSlot, chainHome);
        };
        add(c);
    }
    {
        AddCase c;
        c.label = "hash_table_of_one_slot";
        c.mode = "3";
        c.prepare = [](ArchiveRecipe& s) { s.files.clear(); s.hashTableEntries = 1; };
        c.check = [](const AddOutcome& o) { EXPECT_EQ(o.newSlot, 0); };
        add(c);
        c.label = "hash_table_of_six_slots";
        c.prepare = [](ArchiveRecipe& s) { s.files.clear(); s.hashTableEntries = 6; };
        c.check = {};
        add(c);
        c.label = "empty_archive_from_the_companion_defaults";
        c.prepare = [](ArchiveRecipe& s) { s.files.clear(); s.hashTableEntries = 1024; };
        add(c);
    }
    {
        AddCase c;
        c.label = "sector_shift_high_byte_does_not_count";
        c.mode = "21";
        c.size = many;
        c.content = Content::Compressible;
        c.prepare = [](ArchiveRecipe& s) { s.sectorShift = 0x0103; };
        add(c);
    }
    {
        AddCase c;
        c.label = "archive_at_768_with_adjusted_key";
        c.mode = "2";
        c.size = many;
        c.offset = 768;
        add(c);
    }
    {
        // The dictionary follows the sector's length under 0x20, and is always 4096 under 0x10;
        // the implode header's second byte names it (4: 1024 bytes, 6: 4096 bytes).
        struct Dictionary {
            const char* mode;
            std::size_t size;
            unsigned char typeByte;  // 0: none
            unsigned char dictionary;
        };
        for (Dictionary d : {Dictionary{"20", 1535, 0x08, 4}, Dictionary{"20", 1536, 0x08, 6},
                             Dictionary{"10", 1535, 0, 6}}) {
            AddCase c;
            c.label = std::string("mode") + d.mode + "_sector_of_" + std::to_string(d.size) + "_bytes_dictionary";
            c.mode = d.mode;
            c.size = d.size;
            c.shift = 2;
            c.content = Content::Compressible;
            c.check = [d](const AddOutcome& o) {
                Bytes sector = firstStoredSector(o);
                ASSERT_GE(sector.size(), 3u);
                ASSERT_LT(sector.size(), d.size);
                std::size_t at = 0;
                if (d.typeByte != 0) {
                    EXPECT_EQ(sector[at], d.typeByte);
                    ++at;
                }
                EXPECT_EQ(sector[at], 0) << "binary literals";
                EXPECT_EQ(sector[at + 1], d.dictionary);
            };
            add(c);
        }
    }
    return rows;
}

std::vector<AddCase> addCases() {
    std::vector<AddCase> rows = modeMatrix();
    std::vector<AddCase> special = specialRows();
    rows.insert(rows.end(), special.begin(), special.end());
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, Add, ::testing::ValuesIn(addCases()),
                         [](const ::testing::TestParamInfo<AddCase>& row) { return rowName(row.param.label); });

}  // namespace
}  // namespace quentar::cli_test
