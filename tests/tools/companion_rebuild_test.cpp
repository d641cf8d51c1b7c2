// A tree of 300 small files added again and again, each time as one update with its listfile,
// with compact between: the archive stays within a few KiB of a fresh build, and every file
// reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/read/archive_verify.h"
#include "archive/read/listfile.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/archive_checks.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/companion_runner.h"

namespace quentar::testing {
namespace {

constexpr std::uint32_t kFiles = 300;
constexpr std::uint32_t kModes[] = {0x00, 0x01, 0x02, 0x03, 0x10, 0x20, 0x21, 0x23};

// Round `round` of the tree: a third of the files change in every round.
std::vector<EngineFile> tree(std::uint32_t round) {
    std::vector<EngineFile> files;
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < kFiles; ++i) {
        const std::uint32_t seed = i % 3 == round % 3 ? i + 1000 * round : i;
        const std::string name =
            "data\\dir" + std::to_string(i % 7) + "\\file" + std::to_string(i) + ".dat";
        files.push_back({name,
                         makeContent(i % 2 == 0 ? Content::Compressible : Content::Random,
                                     200 + (i * 97) % 1800, seed),
                         kModes[i % 8], 0});
        names.push_back(name);
    }
    names.push_back(archive::LISTFILE_NAME);
    files.push_back({archive::LISTFILE_NAME, archive::listfileBytes(names), 0, 0});
    return files;
}

TEST(Rebuild, FiveRoundsWithCompactBetweenEndNearAFreshBuild) {
    TempDir dir;
    ASSERT_EQ(companion({"new", "game.mpq", "--entries", "1024"}, dir).exitCode, 0);
    for (std::uint32_t round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(engineAdd(dir / "game.mpq", tree(round), 4));
        const ChildResult run = companion({"compact", "game.mpq"}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    ASSERT_EQ(companion({"new", "fresh.mpq", "--entries", "1024"}, dir).exitCode, 0);
    const std::vector<EngineFile> last = tree(4);
    ASSERT_TRUE(engineAdd(dir / "fresh.mpq", last, 4));
    const Bytes rebuilt = readAll(dir / "game.mpq");
    const Bytes fresh = readAll(dir / "fresh.mpq");
    const long long difference =
        static_cast<long long>(rebuilt.size()) - static_cast<long long>(fresh.size());
    RecordProperty("rebuilt_bytes", std::to_string(rebuilt.size()));
    RecordProperty("fresh_bytes", std::to_string(fresh.size()));
    EXPECT_LE(difference < 0 ? -difference : difference, 4096)
        << rebuilt.size() << " vs " << fresh.size();

    archive::Archive archive;
    ASSERT_TRUE(archive::openArchive(rebuilt, archive));
    HeldFiles held;
    for (const EngineFile& file : last) held[{upper(file.name), 0}] = file.content;
    // compact keeps the listfile exact: it does not name itself.
    std::vector<std::string> named;
    for (const EngineFile& file : last) {
        if (file.name != archive::LISTFILE_NAME) named.push_back(file.name);
    }
    held[{"(LISTFILE)", 0}] = archive::listfileBytes(named);
    EXPECT_EQ(checkHeld(archive, held), "");
    EXPECT_EQ(archive::verifyArchive(archive), std::vector<std::string>{});
    EXPECT_EQ(archive.blockTable.size(), kFiles + 1);
}

}  // namespace
}  // namespace quentar::testing
