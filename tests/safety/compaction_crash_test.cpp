// compact, remove and rename over the fault-injecting backend, stopped at every file operation
// in turn. compact, killed (SIGKILL) before or behind an operation, sent a stop request (SIGINT)
// or failing there, leaves the old archive or the new one; a run that fails or is stopped
// removes its temporary file, and the next compact removes the one a killed run left. A killed
// remove or rename leaves an archive that reads as before or as after.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_kit/archive_builder.h"
#include "archive_kit/archive_reader.h"
#include "platform/replacement_file.h"
#include "tests/cli/child_process.h"
#include "tests/cli/test_data.h"
#include "tests/cli/test_files.h"
#include "tests/platform/fault_log.h"

namespace quentar::testing {
namespace {

using kit::Bytes;

const char* const kArchive = "game.mpq";
const std::string kTemporary = platform::temporaryBeside(kArchive);

// Reclaimable space ahead of every block, blocks under every key form (one compressed one
// whose name no listfile gives), a block of several MiB, bytes before and behind the archive.
Bytes fixture() {
    using archive::BLOCK_COMPRESSED;
    using archive::BLOCK_ENCRYPTED;
    using archive::BLOCK_EXISTS;
    using archive::BLOCK_KEY_ADJUSTED;
    kit::ArchiveRecipe recipe;
    recipe.prefix = makeContent(Content::Pattern, 512, 3);
    recipe.sectorShift = 0;
    recipe.hashTableEntries = 32;
    kit::FileRecipe lost = kit::fileOf("lost.bin", makeContent(Content::Random, 3000, 1));
    lost.hashed = false;
    recipe.files.push_back(lost);
    recipe.files.push_back(kit::fileOf("units\\adjusted.txt", makeContent(Content::Random, 5001, 2),
                                       BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED));
    recipe.files.push_back(
        kit::fileOf("units\\packed.txt", makeContent(Content::Random, 4003, 3),
                    BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED | BLOCK_COMPRESSED));
    recipe.files.push_back(kit::fileOf("plain.txt", makeContent(Content::Random, 3002, 4),
                                       BLOCK_EXISTS | BLOCK_ENCRYPTED));
    recipe.files.push_back(kit::fileOf("big.bin", makeContent(Content::Random, 2600000, 5)));
    const std::string names = "units\\adjusted.txt\r\nplain.txt\r\nbig.bin\r\n";
    recipe.files.push_back(kit::fileOf("(listfile)", Bytes(names.begin(), names.end())));
    recipe.deletedSlots = {3, 7};
    Bytes bytes = kit::buildArchive(recipe).bytes;
    const Bytes behind = makeContent(Content::Pattern, 700, 8);
    bytes.insert(bytes.end(), behind.begin(), behind.end());
    return bytes;
}

ChildResult compact(const TempDir& dir, const std::string& faults) {
    return runChild(
        {"env", "QUENTAR_FAULTS=" + faults, QUENTAR_COMPANION_FAULTY_PATH, "compact", kArchive},
        dir.path);
}

class CompactionCrash : public ::testing::Test {
  protected:
    void SetUp() override {
        original_ = fixture();
        TempDir dir;
        writeAll(dir / kArchive, original_);
        const ChildResult run = compact(dir, "log=" + dir / "log");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        compacted_ = readAll(dir / kArchive);
        operations_ = static_cast<std::uint32_t>(readFaultLog(dir / "log").size());
        ASSERT_LT(compacted_.size(), original_.size());
        kit::Archive archive;
        ASSERT_TRUE(kit::openArchive(compacted_, archive));
        Bytes out;
        std::string error;
        ASSERT_TRUE(kit::extractFile(archive, "units\\packed.txt", 0, out, error)) << error;
        EXPECT_EQ(out, makeContent(Content::Random, 4003, 3));
        ASSERT_TRUE(kit::extractFile(archive, "units\\adjusted.txt", 0, out, error)) << error;
        EXPECT_EQ(out, makeContent(Content::Random, 5001, 2));
        // Some writes of the new file and the replacement among them.
        ASSERT_GT(operations_, 20u);
    }

    // Which of the two the archive is now; fails the test for anything else.
    bool isCompacted(const TempDir& dir) {
        const Bytes now = readAll(dir / kArchive);
        EXPECT_TRUE(now == original_ || now == compacted_);
        return now == compacted_;
    }

    Bytes original_;
    Bytes compacted_;
    std::uint32_t operations_ = 0;
};

TEST_F(CompactionCrash, AKillLeavesTheOldOrTheNewArchiveAndTheNextRunCleansUp) {
    std::uint32_t outcomes[2] = {0, 0};
    // Killed before each operation, and right behind it (behind part of a write).
    for (std::uint32_t run = 0; run < 2 * operations_; ++run) {
        const std::string faults = (run % 2 == 0 ? "stop=" : "tear=") + std::to_string(run / 2);
        SCOPED_TRACE(faults);
        TempDir dir;
        writeAll(dir / kArchive, original_);
        const ChildResult killed = compact(dir, faults);
        EXPECT_FALSE(killed.exited);
        const bool done = isCompacted(dir);
        ++outcomes[done ? 1 : 0];
        const bool leftover = std::filesystem::exists(dir / kTemporary);
        const ChildResult again = compact(dir, "");
        ASSERT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.out.find("left behind by a compaction") != std::string::npos, leftover);
        EXPECT_EQ(readAll(dir / kArchive), compacted_);
        EXPECT_FALSE(std::filesystem::exists(dir / kTemporary));
    }
    EXPECT_GT(outcomes[0], 0u);
    EXPECT_GT(outcomes[1], 0u);
}

TEST_F(CompactionCrash, AStopRequestOrAFailureLeavesNoTemporaryFile) {
    for (const char* plan : {"signal=%u:2", "fail=%u"}) {
        std::uint32_t failed = 0;
        for (std::uint32_t at = 0; at < operations_; ++at) {
            char faults[32];
            std::snprintf(faults, sizeof faults, plan, at);
            SCOPED_TRACE(faults);
            TempDir dir;
            writeAll(dir / kArchive, original_);
            const ChildResult run = compact(dir, faults);
            ASSERT_TRUE(run.exited);
            EXPECT_EQ(run.exitCode == 0, isCompacted(dir)) << run.err;
            EXPECT_FALSE(std::filesystem::exists(dir / kTemporary));
            if (run.exitCode != 0) {
                ++failed;
                EXPECT_NE(run.err.find("game.mpq is unchanged"), std::string::npos) << run.err;
            }
        }
        EXPECT_GT(failed, operations_ / 2);
    }
}

// What a reader finds: every name of `present` with its content, none of `absent`.
bool holds(const Bytes& image, const std::vector<std::pair<std::string, Bytes>>& present,
           const std::vector<std::string>& absent) {
    kit::Archive archive;
    if (!kit::openArchive(image, archive)) return false;
    for (const auto& [name, content] : present) {
        Bytes out;
        std::string error;
        if (!kit::extractFile(archive, name.c_str(), 0, out, error) || out != content) return false;
    }
    for (const std::string& name : absent) {
        if (kit::findFileSlot(archive, name.c_str(), 0) >= 0) return false;
    }
    return true;
}

TEST(UpdateCrash, RemoveAndRenameKilledAnywhereLeaveTheOldOrTheNewEntries) {
    const Bytes original = fixture();
    const Bytes adjusted = makeContent(Content::Random, 5001, 2);
    const Bytes plain = makeContent(Content::Random, 3002, 4);
    struct Row {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, Bytes>> before;
        std::vector<std::pair<std::string, Bytes>> after;
        std::vector<std::string> gone;
    };
    const Row rows[] = {
        {{"remove", kArchive, "plain.txt", "units\\adjusted.txt"},
         {{"plain.txt", plain}, {"units\\adjusted.txt", adjusted}},
         {},
         {"plain.txt", "units\\adjusted.txt"}},
        {{"rename", kArchive, "units\\adjusted.txt", "maps\\moved.txt"},
         {{"units\\adjusted.txt", adjusted}},
         {{"maps\\moved.txt", adjusted}},
         {"units\\adjusted.txt"}},
    };
    for (const Row& row : rows) {
        TempDir counted;
        writeAll(counted / kArchive, original);
        std::vector<std::string> argv{"env", "QUENTAR_FAULTS=log=" + counted / "log",
                                      QUENTAR_COMPANION_FAULTY_PATH};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        ASSERT_EQ(runChild(argv, counted.path).exitCode, 0);
        const auto operations = static_cast<std::uint32_t>(readFaultLog(counted / "log").size());
        std::uint32_t outcomes[2] = {0, 0};
        for (std::uint32_t run = 0; run < 2 * operations; ++run) {
            const std::string faults = (run % 2 == 0 ? "stop=" : "tear=") + std::to_string(run / 2);
            SCOPED_TRACE(row.args[0] + " " + faults);
            TempDir dir;
            writeAll(dir / kArchive, original);
            argv[1] = "QUENTAR_FAULTS=" + faults;
            runChild(argv, dir.path);
            const Bytes image = readAll(dir / kArchive);
            std::vector<std::string> newNames;
            for (const auto& entry : row.after) newNames.push_back(entry.first);
            const bool old = holds(image, row.before, newNames);
            const bool done = holds(image, row.after, row.gone);
            EXPECT_TRUE(old || done);
            ++outcomes[done ? 1 : 0];
        }
        EXPECT_GT(outcomes[0], 0u);
        EXPECT_GT(outcomes[1], 0u);
    }
}

}  // namespace
}  // namespace quentar::testing
