// A whole addition logged, then the machine losing power at every flush point: whatever was
// flushed is on the disk, of the writes after it any choice of pages may be, and the archive
// must still read as the original or as the completed one. The same for the companion's sync in
// place, remove and rename, each with its listfile: both archives read back whole with it.
#include <gtest/gtest.h>

#include <memory>

#include "tests/safety/power_loss.h"
#include "tests/safety/safety_support.h"

namespace quentar::testing {
namespace {

const std::string kTool = QUENTAR_TOOL_PATH;
const std::string kFaulty = QUENTAR_FAULTY_PATH;
const std::string kCompanion = QUENTAR_COMPANION_PATH;
const std::string kCompanionFaulty = QUENTAR_COMPANION_FAULTY_PATH;

struct Case {
    const char* fixture;
    const char* mode;
    const char* command = nullptr;  // the companion's, on the synced fixture; null: the tool's
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.fixture << " mode " << c.mode
        << (c.command != nullptr ? std::string(" ") + c.command : "");
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.fixture) + "_mode" + info.param.mode +
           (info.param.command != nullptr ? std::string("_") + info.param.command : "");
}

class PowerLoss : public ::testing::TestWithParam<Case> {};

TEST_P(PowerLoss, EveryCrashImageIsTheOriginalOrTheCompletedArchive) {
    const std::string fixture = GetParam().fixture;
    const std::unique_ptr<Addition> made =
        GetParam().command != nullptr
            ? companionCommand(GetParam().command, GetParam().mode, kCompanion)
            : std::make_unique<Addition>(fixture == "builder"  ? builderFixture()
                                         : fixture == "offset" ? offsetFixture()
                                                               : grownFixture(kTool),
                                         GetParam().mode, additionContent(), kTool);
    const Addition& addition = *made;
    TempDir dir;
    addition.prepare(dir.path);
    const ChildResult run = addition.run(
        dir.path, GetParam().command != nullptr ? kCompanionFaulty : kFaulty, "log=" + dir / "log");
    ASSERT_TRUE(run.exited && run.exitCode == 0) << run.out;
    ASSERT_EQ(readAll(dir / kArchivePath), addition.completed());

    CrashTally tally;
    judgePowerLoss(addition, addition.fixture().bytes, readFaultLog(dir / "log"), tally);
    for (const std::string& lost : tally.lost) ADD_FAILURE() << "lost: " << lost;
    // Both outcomes occur: the images do reach into the update and beyond its end.
    EXPECT_GT(tally.original, 0u);
    EXPECT_GT(tally.completed, 0u);
    std::printf("crash images judged: %zu (%zu original, %zu completed, %zu lost)\n", tally.judged,
                tally.original, tally.completed, tally.lost.size());
}

INSTANTIATE_TEST_SUITE_P(
    , PowerLoss,
    ::testing::Values(Case{"builder", "0"}, Case{"builder", "3"}, Case{"builder", "20"},
                      Case{"builder", "23"}, Case{"offset", "0"}, Case{"offset", "3"},
                      Case{"offset", "20"}, Case{"offset", "23"}, Case{"grown", "0"},
                      Case{"grown", "20"}, Case{"synced", "0", "sync"},
                      Case{"synced", "23", "sync"}, Case{"synced", "3", "remove"},
                      Case{"synced", "0", "rename"}, Case{"synced", "23", "rename"}),
    caseName);

}  // namespace
}  // namespace quentar::testing
