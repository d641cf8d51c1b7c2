// The real tool on large files: killed at moments spread over a whole addition, sent a stop
// request in the middle of one, and run twice at once against one archive; the companion's add
// and sync (in place and written anew) killed the same way; the companion's extract sent each
// stop signal while it writes; extract --all of many files on several threads killed at moments
// spread over it, and sent each stop signal in the middle of it; new of a large table killed at
// moments spread over it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/safety/safety_support.h"
#include "tests/support/test_data.h"

namespace quentar::testing {
namespace {

const std::string kTool = QUENTAR_TOOL_PATH;
const std::string kCompanion = QUENTAR_COMPANION_PATH;

Bytes largeContent(std::size_t size, std::uint32_t seed) {
    // Stretches that shrink and stretches that do not, so the compressing modes store both.
    Bytes bytes = makeContent(Content::Random, size, seed);
    const Bytes text = makeContent(Content::Compressible, size, seed);
    for (std::size_t at = 0; at < size; at += 2 * 65536) {
        const std::size_t end = std::min(size, at + 65536);
        std::copy(text.begin() + static_cast<std::ptrdiff_t>(at),
                  text.begin() + static_cast<std::ptrdiff_t>(end),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return bytes;
}

std::vector<std::string> toolArgs(const Addition& addition) {
    return {kTool, kArchivePath, kFilePath, addition.mode()};
}

double secondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void sleepFor(double seconds) {
    timespec wait{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    while (::nanosleep(&wait, &wait) != 0) {
    }
}

struct KillCase {
    const char* mode;
    std::size_t bytes;
    bool batch = false;  // three files of that size in one add of the companion
    // A sync of five files of that size on an archive sync made of them: "sync" with one of
    // them changed (in place), "sync-anew" with two (written anew).
    const char* sync = nullptr;
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << "mode " << c.mode << ", " << c.bytes << " bytes" << (c.sync != nullptr ? c.sync : "");
}

class RealKill : public ::testing::TestWithParam<KillCase> {};

std::unique_ptr<Addition> killedSync(const KillCase& c) {
    std::vector<AddedFile> tree;
    for (std::uint32_t i = 0; i < 5; ++i) {
        std::string name = "BIG";
        name += std::to_string(i);
        name += ".BIN";
        tree.push_back({"mod\\" + name, name, largeContent(c.bytes, 61 + i)});
    }
    Fixture fixture = syncedFixture(kCompanion, c.mode, tree);
    const bool anew = std::string(c.sync) == "sync-anew";
    tree[0].content = largeContent(c.bytes, 71);
    if (anew) tree[1].content = largeContent(c.bytes, 72);
    std::vector<HeldFile> held;
    for (const AddedFile& file : tree) held.push_back(HeldFile{file.name, 0, file.content});
    auto sync = std::make_unique<Addition>(
        std::move(fixture), std::vector<std::string>{"sync", kArchivePath, "mod", "--mode", c.mode},
        tree, held, kCompanion);
    if (sync->cleanOutput().find(anew ? "; written anew" : "; updated in place") ==
        std::string::npos) {
        throw std::runtime_error("not the sync asked for: " + sync->cleanOutput());
    }
    return sync;
}

std::unique_ptr<Addition> killedAddition(const KillCase& c) {
    if (c.sync != nullptr) return killedSync(c);
    if (!c.batch) {
        return std::make_unique<Addition>(builderFixture(), c.mode, largeContent(c.bytes, 21),
                                          kTool);
    }
    std::vector<AddedFile> files = batchFiles();
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].content = largeContent(c.bytes, 31 + static_cast<std::uint32_t>(i));
    }
    return std::make_unique<Addition>(builderFixture(), c.mode, std::move(files), kCompanion);
}

TEST_P(RealKill, EveryKillLeavesTheOriginalOrTheCompletedArchive) {
    const std::unique_ptr<Addition> made = killedAddition(GetParam());
    const Addition& addition = *made;
    const std::vector<std::string> command =
        addition.command(addition.isBatch() ? kCompanion : kTool);
    TempDir dir;
    addition.prepare(dir.path);
    // How long a whole addition takes here; the kills are spread over it and a little beyond.
    const double whole = secondsOf([&] {
        const ChildResult result = runChild(command, dir.path);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    });
    constexpr int kKills = 24;
    std::size_t verdicts[3] = {0, 0, 0};
    for (int k = 0; k < kKills; ++k) {
        const double delay = whole * 1.2 * k / (kKills - 1);
        SCOPED_TRACE("killed after " + std::to_string(delay * 1000) + " ms of " +
                     std::to_string(whole * 1000));
        writeAll(dir / kArchivePath, addition.fixture().bytes);
        const Started child = startChild(command, dir.path, false);
        ASSERT_GT(child.pid, 0);
        sleepFor(delay);
        ::kill(child.pid, SIGKILL);
        const ChildResult result = finishChild(child);
        std::string why;
        const Verdict verdict = addition.judge(readAll(dir / kArchivePath), &why);
        ++verdicts[static_cast<int>(verdict)];
        EXPECT_NE(verdict, Verdict::Lost) << why;
        if (result.exited) {
            EXPECT_EQ(verdict, Verdict::Completed);
        }
    }
    std::printf("kill runs: %d over %.1f ms (%zu original, %zu completed, %zu lost)\n", kKills,
                whole * 1000, verdicts[0], verdicts[1], verdicts[2]);
}

INSTANTIATE_TEST_SUITE_P(, RealKill,
                         ::testing::Values(KillCase{"0", 64u << 20}, KillCase{"3", 16u << 20},
                                           KillCase{"20", 4u << 20}, KillCase{"23", 4u << 20},
                                           KillCase{"0", 16u << 20, true},
                                           KillCase{"23", 4u << 20, true},
                                           KillCase{"23", 2u << 20, false, "sync"},
                                           KillCase{"0", 8u << 20, false, "sync-anew"}),
                         [](const auto& param) {
                             std::string name = std::string("mode") + param.param.mode +
                                                (param.param.batch ? "_batch" : "");
                             if (param.param.sync != nullptr) {
                                 name += "_";
                                 name += param.param.sync[4] == '\0' ? "sync" : "sync_anew";
                             }
                             return name;
                         });

struct SignalCase {
    int signal;
    const char* mode;
    std::size_t bytes;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << "signal " << c.signal << ", mode " << c.mode << ", " << c.bytes << " bytes";
}

class RealSignal : public ::testing::TestWithParam<SignalCase> {};

// The request arrives while the tool waits to print its dots: it cannot get past its data
// before the test reads them, so the request always falls into the update.
TEST_P(RealSignal, AStopRequestMidUpdateRestoresTheArchive) {
    const Addition addition(builderFixture(), GetParam().mode, largeContent(GetParam().bytes, 22), kTool);
    TempDir dir;
    addition.prepare(dir.path);
    const Started child = startChild(toolArgs(addition), dir.path, true);
    ASSERT_GT(child.pid, 0);
    std::string out;
    while (out.find("\n.") == std::string::npos) {
        char buffer[64];
        const ssize_t got = ::read(child.out, buffer, sizeof buffer);
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_EQ(out.rfind("Adding UNITS\\NEW.TXT to GAME.MPQ\n", 0), 0u) << out;
    ::kill(child.pid, GetParam().signal);
    const ChildResult result = finishChild(child, out);
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exitCode, 1);
    bool oneLine = false;
    EXPECT_EQ(failureMessage(result.out, &oneLine), "");
    EXPECT_TRUE(oneLine) << result.out.substr(result.out.size() > 200 ? result.out.size() - 200 : 0);
    EXPECT_TRUE(readAll(dir / kArchivePath) == addition.fixture().bytes);
}

INSTANTIATE_TEST_SUITE_P(, RealSignal,
                         ::testing::Values(SignalCase{SIGINT, "0", 64u << 20},
                                           SignalCase{SIGTERM, "3", 8u << 20},
                                           SignalCase{SIGHUP, "20", 4u << 20},
                                           SignalCase{SIGINT, "23", 4u << 20}),
                         [](const auto& param) {
                             return std::string(sigabbrev_np(param.param.signal)) + "_mode" +
                                    param.param.mode;
                         });

// Two runs against one archive at the same time, each adding its own file: a run that reports
// success has its file in the archive, a run that fails says why and leaves nothing of its own.
TEST(ConcurrentRuns, NoRunThatReportsSuccessLosesItsFile) {
    const Fixture fixture = builderFixture();
    const struct {
        const char* path;
        const char* name;
        const char* mode;
        Bytes content;
    } runs[2] = {{"units\\a.txt", "UNITS\\A.TXT", "0", largeContent(1u << 20, 31)},
                 {"units\\b.txt", "UNITS\\B.TXT", "3", largeContent(1u << 20, 32)}};
    const std::set<std::string> refusals = {
        "Error: cannot open GAME.MPQ",
        "Error: cannot open GAME.MPQ for write access",
        "Error: GAME.MPQ was changed by another program",
    };
    TempDir dir;
    std::filesystem::create_directory(dir / "units");
    writeAll(dir / "units/a.txt", runs[0].content);
    writeAll(dir / "units/b.txt", runs[1].content);
    constexpr int kRounds = 40;
    int outcomes[4] = {0, 0, 0, 0};  // by which runs succeeded: none, a, b, both
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writeAll(dir / kArchivePath, fixture.bytes);
        // The second run starts a little later each round, so that it meets the first one in
        // every phase.
        const Started first = startChild({kTool, kArchivePath, runs[0].path, runs[0].mode}, dir.path, true);
        sleepFor(round * 200e-6);
        const Started second = startChild({kTool, kArchivePath, runs[1].path, runs[1].mode}, dir.path, true);
        const ChildResult results[2] = {finishChild(first), finishChild(second)};
        const Bytes image = readAll(dir / kArchivePath);
        archive::Archive archive;
        ASSERT_TRUE(archive::openArchive(image, archive));
        const std::vector<std::string> problems = archive::verifyArchive(archive);
        EXPECT_TRUE(problems.empty()) << problems.front();
        int succeeded = 0;
        for (int r = 0; r < 2; ++r) {
            const ChildResult& result = results[r];
            ASSERT_TRUE(result.exited);
            Bytes held;
            std::string error;
            const bool present = archive::extractFile(archive, runs[r].name, 0, held, error);
            if (result.exitCode == 0) {
                succeeded |= 1 << r;
                EXPECT_TRUE(present && held == runs[r].content) << runs[r].name << ": " << error;
            } else {
                EXPECT_EQ(result.exitCode, 1);
                EXPECT_FALSE(present) << runs[r].name;
                bool oneLine = false;
                const std::string message = failureMessage(result.out, &oneLine);
                EXPECT_TRUE(oneLine && refusals.count(message)) << result.out;
            }
        }
        for (const HeldFile& file : fixture.files) {
            Bytes held;
            std::string error;
            EXPECT_TRUE(archive::extractFile(archive, file.name.c_str(), file.locale, held, error) &&
                        held == file.content)
                << file.name << ": " << error;
        }
        if (succeeded == 0) {
            EXPECT_TRUE(image == fixture.bytes);
        }
        ++outcomes[succeeded];
    }
    std::printf("concurrent rounds: %d (both added %d, only the first %d, only the second %d, "
                "neither %d)\n",
                kRounds, outcomes[3], outcomes[1], outcomes[2], outcomes[0]);
}

// ---- new killed ----------------------------------------------------------------------------

// The names in `folder`.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// new of the largest table, killed at moments spread over it and a little beyond: the folder
// holds nothing at all, or the whole archive and nothing else, since the archive has no name
// until it is whole.
TEST(RealNewKill, LeavesNoFileOrTheWholeArchiveAndNothingElse) {
    const std::vector<std::string> command = {kCompanion, "new", "game.mpq", "--entries",
                                              "16777216"};
    TempDir dir;
    const double whole = secondsOf([&] {
        const ChildResult result = runChild(command, dir.path);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    });
    const Bytes made = readAll(dir / "game.mpq");
    constexpr int kKills = 16;
    std::size_t outcomes[2] = {0, 0};  // nothing, the whole archive
    for (int k = 0; k < kKills; ++k) {
        const double delay = whole * 1.2 * k / (kKills - 1);
        SCOPED_TRACE("killed after " + std::to_string(delay * 1000) + " ms of " +
                     std::to_string(whole * 1000));
        std::filesystem::remove(dir / "game.mpq");
        const Started child = startChild(command, dir.path, false);
        ASSERT_GT(child.pid, 0);
        sleepFor(delay);
        ::kill(child.pid, SIGKILL);
        finishChild(child);
        const std::vector<std::string> names = namesIn(dir.path);
        if (names.empty()) {
            ++outcomes[0];
            continue;
        }
        EXPECT_EQ(names, std::vector<std::string>{"game.mpq"});
        if (names == std::vector<std::string>{"game.mpq"}) {
            EXPECT_TRUE(readAll(dir / "game.mpq") == made) << "a part of the archive";
            ++outcomes[1];
        }
    }
    std::printf("kill runs: %d over %.1f ms (%zu left nothing, %zu the whole archive)\n", kKills,
                whole * 1000, outcomes[0], outcomes[1]);
}

// ---- extract stopped by a signal ----------------------------------------------------------

struct ExtractSignalCase {
    int signal;
    bool all;  // extract --all rather than one file
};

void PrintTo(const ExtractSignalCase& c, std::ostream* os) {
    *os << "signal " << c.signal << (c.all ? ", --all" : "");
}

class RealExtractSignal : public ::testing::TestWithParam<ExtractSignalCase> {
  protected:
    // One archive for every case: a file that takes a while to decode.
    static void SetUpTestSuite() {
        archiveDir_ = new TempDir;
        content_ = new Bytes(largeContent(24u << 20, 41));
        writeAll(*archiveDir_ / "big.bin", *content_);
        const ChildResult made =
            runChild({kCompanion, "new", "game.mpq", "--entries", "16"}, archiveDir_->path);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const ChildResult added =
            runChild({kCompanion, "add", "game.mpq", "--mode", "23", "--quiet", "big.bin"},
                     archiveDir_->path);
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    static void TearDownTestSuite() {
        delete archiveDir_;
        delete content_;
    }
    static TempDir* archiveDir_;
    static Bytes* content_;
};

TempDir* RealExtractSignal::archiveDir_ = nullptr;
Bytes* RealExtractSignal::content_ = nullptr;

std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code code;
    for (const auto& entry : std::filesystem::directory_iterator(folder, code)) {
        const std::string name = entry.path().filename().string();
        // Today's temporaries, and the suffix they had before.
        if (name.rfind(".quentar-", 0) == 0 || name.find(".quentar-partial") != std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

// The signal arrives once the partial file is there: the run must remove it, say so in a line
// and end with status 1, leaving the file that was there before.
TEST_P(RealExtractSignal, RemovesThePartialFileAndSaysSo) {
    const ExtractSignalCase& c = GetParam();
    TempDir dir;
    std::filesystem::copy_file(*archiveDir_ / "game.mpq", dir / "game.mpq");
    const std::string folder = c.all ? dir / "out" : dir.path;
    const std::string output = c.all ? dir / "out/big.bin" : dir / "out.bin";
    std::filesystem::create_directories(folder);
    const Bytes old = {'o', 'l', 'd'};
    writeAll(output, old);
    std::vector<std::string> command = {"sh",       "-c",      "exec \"$0\" \"$@\" 2>err.txt",
                                        kCompanion, "extract", "game.mpq"};
    if (c.all) {
        command.insert(command.end(), {"--all", "out"});
    } else {
        command.insert(command.end(), {"BIG.BIN", "out.bin"});
    }
    const Started child = startChild(command, dir.path, false);
    ASSERT_GT(child.pid, 0);
    bool seen = false;
    for (int wait = 0; wait < 100000 && !seen; ++wait) {
        seen = !temporariesIn(folder).empty();
        if (!seen) sleepFor(100e-6);
    }
    ::kill(child.pid, c.signal);
    const ChildResult result = finishChild(child);
    ASSERT_TRUE(seen) << "the partial file never appeared";
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exitCode, 1);
    const Bytes err = readAll(dir / "err.txt");
    const std::string message(err.begin(), err.end());
    EXPECT_EQ(message, c.all ? "quentar-archive: interrupted; big.bin and the names after it were "
                               "not written\n"
                             : "quentar-archive: interrupted; out.bin is unchanged\n");
    EXPECT_EQ(readAll(output), old);
    EXPECT_EQ(temporariesIn(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    , RealExtractSignal,
    ::testing::Values(ExtractSignalCase{SIGINT, false}, ExtractSignalCase{SIGTERM, false},
                      ExtractSignalCase{SIGHUP, false}, ExtractSignalCase{SIGQUIT, false},
                      ExtractSignalCase{SIGINT, true}, ExtractSignalCase{SIGTERM, true},
                      ExtractSignalCase{SIGHUP, true}, ExtractSignalCase{SIGQUIT, true}),
    [](const auto& param) {
        return std::string(sigabbrev_np(param.param.signal)) + (param.param.all ? "_all" : "_one");
    });

// ---- extract --all of many files on several threads, stopped --------------------------------

// A tree of files each written whole by one thread, and an archive that add made of it; the
// order in which extract --all takes their names (that of their slots).
class RealExtractAll : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        files_ = new std::map<std::string, Bytes>;
        order_ = new std::vector<std::string>;
        const char* folders[] = {"UNITS", "MAPS", "SOUNDS"};
        for (const char* folder : folders) {
            std::filesystem::create_directories(*dir_ / (std::string("tree/") + folder));
        }
        for (std::uint32_t i = 0; i < 360; ++i) {
            const std::string name =
                std::string(folders[i % 3]) + "/FILE" + std::to_string(i) + ".BIN";
            const Bytes content = largeContent(150000 + (i * 7919) % 200000, 100 + i);
            writeAll(*dir_ / ("tree/" + name), content);
            (*files_)[name] = content;
        }
        ASSERT_EQ(
            runChild({kCompanion, "new", "game.mpq", "--entries", "1024"}, dir_->path).exitCode, 0);
        const ChildResult added = runChild(
            {kCompanion, "add", "game.mpq", "--root", "tree", "--mode", "23", "--quiet", "tree"},
            dir_->path);
        ASSERT_EQ(added.exitCode, 0) << added.err;
        archive::Archive archive;
        const Status opened = archive::openArchiveFile((*dir_ / "game.mpq").c_str(), archive);
        ASSERT_TRUE(opened.ok()) << opened.message();
        std::vector<std::pair<std::int64_t, std::string>> slots;
        for (const auto& [name, content] : *files_) {
            std::string stored = name;
            std::replace(stored.begin(), stored.end(), '/', '\\');
            slots.emplace_back(archive::findFileSlot(archive, stored.c_str(), 0), name);
        }
        std::sort(slots.begin(), slots.end());
        for (const auto& [slot, name] : slots) order_->push_back(name);
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete files_;
        delete order_;
    }

    // What lies below `out`: each file whole, nothing else; the names of the files there.
    static std::set<std::string> expectWholeFilesOnly(const std::string& out) {
        std::set<std::string> present;
        std::error_code code;
        for (auto it = std::filesystem::recursive_directory_iterator(out, code);
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            if (it->is_directory()) continue;
            const std::string name = std::filesystem::relative(it->path(), out).string();
            const auto known = files_->find(name);
            if (known == files_->end()) {
                ADD_FAILURE() << "left behind: " << name;
                continue;
            }
            EXPECT_EQ(readAll(it->path().string()), known->second) << name << " is not whole";
            present.insert(name);
        }
        return present;
    }

    static std::vector<std::string> command() {
        return {kCompanion, "extract", "game.mpq", "--all", "out", "--jobs", "8"};
    }

    static TempDir* dir_;
    static std::map<std::string, Bytes>* files_;  // by path below the folder
    static std::vector<std::string>* order_;
};

TempDir* RealExtractAll::dir_ = nullptr;
std::map<std::string, Bytes>* RealExtractAll::files_ = nullptr;
std::vector<std::string>* RealExtractAll::order_ = nullptr;

// Killed anywhere, the run leaves whole files and nothing else: no part of a file, no
// temporary, since each file has no name until it is whole.
TEST_F(RealExtractAll, EveryKillLeavesWholeFilesAndNothingElse) {
    TempDir dir;
    std::filesystem::copy_file(*dir_ / "game.mpq", dir / "game.mpq");
    const double whole = secondsOf([&] {
        const ChildResult result = runChild(command(), dir.path);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    });
    EXPECT_EQ(expectWholeFilesOnly(dir / "out").size(), files_->size());
    constexpr int kKills = 20;
    std::size_t some = 0;
    for (int k = 0; k < kKills; ++k) {
        const double delay = whole * 1.2 * k / (kKills - 1);
        SCOPED_TRACE("killed after " + std::to_string(delay * 1000) + " ms of " +
                     std::to_string(whole * 1000));
        std::filesystem::remove_all(dir / "out");
        const Started child = startChild(command(), dir.path, false);
        ASSERT_GT(child.pid, 0);
        sleepFor(delay);
        ::kill(child.pid, SIGKILL);
        finishChild(child);
        const std::size_t present = expectWholeFilesOnly(dir / "out").size();
        if (present > 0 && present < files_->size()) ++some;
    }
    std::printf("kill runs: %d over %.1f ms, %zu with some of the files\n", kKills, whole * 1000,
                some);
}

class RealExtractAllSignal : public RealExtractAll, public ::testing::WithParamInterface<int> {};

// A stop request in the middle: the run says which name it stopped at, and what is there is
// exactly the files of the names before it, each whole, whatever the threads were doing.
TEST_P(RealExtractAllSignal, LeavesTheFilesOfTheNamesBeforeTheOneItNames) {
    TempDir dir;
    std::filesystem::copy_file(*dir_ / "game.mpq", dir / "game.mpq");
    std::vector<std::string> command = {"sh", "-c", "exec \"$0\" \"$@\" 2>err.txt"};
    for (const std::string& word : RealExtractAll::command()) command.push_back(word);
    const Started child = startChild(command, dir.path, false);
    ASSERT_GT(child.pid, 0);
    // Once a few files are there, many are being written.
    bool seen = false;
    for (int wait = 0; wait < 100000 && !seen; ++wait) {
        std::error_code code;
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "out/UNITS", code)) {
            (void)entry;
            ++count;
        }
        seen = count >= 10;
        if (!seen) sleepFor(100e-6);
    }
    ::kill(child.pid, GetParam());
    const ChildResult result = finishChild(child);
    ASSERT_TRUE(seen) << "the files never appeared";
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
    const std::set<std::string> present = expectWholeFilesOnly(dir / "out");
    if (result.exitCode == 0) {
        // Done before the request came.
        EXPECT_EQ(present.size(), files_->size());
        return;
    }
    EXPECT_EQ(result.exitCode, 1);
    const Bytes err = readAll(dir / "err.txt");
    const std::string message(err.begin(), err.end());
    const std::string lead = "quentar-archive: interrupted; ";
    const std::string rest = " and the names after it were not written\n";
    ASSERT_EQ(message.rfind(lead, 0), 0u) << message;
    ASSERT_GT(message.size(), lead.size() + rest.size()) << message;
    ASSERT_EQ(message.substr(message.size() - rest.size()), rest) << message;
    std::string stopped = message.substr(lead.size(), message.size() - lead.size() - rest.size());
    std::replace(stopped.begin(), stopped.end(), '\\', '/');
    const auto at = std::find(order_->begin(), order_->end(), stopped);
    ASSERT_NE(at, order_->end()) << stopped;
    EXPECT_EQ(present, std::set<std::string>(order_->begin(), at));
}

INSTANTIATE_TEST_SUITE_P(, RealExtractAllSignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& param) { return std::string(sigabbrev_np(param.param)); });

}  // namespace
}  // namespace quentar::testing
