// An update of the companion that the machine stopped twice in a row, then run to its end: every
// crash image of the update (power_loss.h) is the archive the same update runs on again, every
// crash image of that run is the archive it then completes. Whatever the two crashes left, the
// completed archive is as long as the one a clean run on the original gives, but for what
// compacting it would reclaim (the old copies of the files a completed run replaced again), keeps
// behind its end only what lay behind the end of the archive it was made from, reads back whole
// and verifies; made from an image that still held the original archive, it is byte for byte the
// archive of a clean run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "archive/read/archive_reader.h"
#include "tests/safety/power_loss.h"
#include "tests/safety/safety_support.h"

namespace quentar::testing {
namespace {

const std::string kCompanion = QUENTAR_COMPANION_PATH;
const std::string kCompanionFaulty = QUENTAR_COMPANION_FAULTY_PATH;

struct Case {
    const char* label;
    const char* mode;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label << " mode " << c.mode;
}

std::unique_ptr<Addition> additionOf(const Case& c) {
    const std::string label = c.label;
    if (label == "sync") return companionCommand("sync", c.mode, kCompanion);
    // Three files in one add, on an archive with bytes ahead of it and behind it, or without.
    return std::make_unique<Addition>(label == "offset" ? offsetFixture() : builderFixture(),
                                      c.mode, batchFiles(), kCompanion);
}

// Where the archive in `image` ends in its file.
std::uint64_t archiveEndOf(const Bytes& image) {
    archive::Archive archive;
    if (!archive::openArchive(image, archive)) return 0;
    return std::uint64_t{archive.archiveStart} + archive.header.archiveSize;
}

// Whether `a` and `b` both hold `count` bytes, the same.
bool samePrefix(const Bytes& a, const Bytes& b, std::uint64_t count) {
    if (a.size() < count || b.size() < count) return false;
    return Bytes(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count)) ==
           Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(count));
}

// The bytes between the header and the tables of the archive in `image` that no block holds.
std::uint64_t unheldBytesOf(const Bytes& image) {
    archive::Archive archive;
    if (!archive::openArchive(image, archive)) return 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const archive::BlockEntry& block : archive.blockTable) {
        ranges.emplace_back(block.filePos, std::uint64_t{block.filePos} + block.compressedSize);
    }
    std::sort(ranges.begin(), ranges.end());
    const std::uint64_t tables =
        std::min(archive.header.hashTablePos, archive.header.blockTablePos);
    std::uint64_t unheld = 0;
    std::uint64_t reached = archive::HEADER_SIZE;
    for (const auto& [from, to] : ranges) {
        if (from > reached) unheld += std::min(from, tables) - std::min(reached, tables);
        reached = std::max(reached, to);
    }
    return unheld + (tables > reached ? tables - reached : 0);
}

// Images, each once.
struct DistinctImages {
    std::set<std::string> seen;
    std::vector<Bytes> all;
    void add(const Bytes& image) {
        if (seen.insert(std::string(image.begin(), image.end())).second) all.push_back(image);
    }
};

// The update run cleanly on `start` under the fault-injecting build, logged: the distinct crash
// images of it that are not `start` itself, in the order of the run; at most `most` of them,
// spread evenly over it.
std::vector<Bytes> crashImagesOf(const Addition& addition, const Bytes& start,
                                 const std::string& dir, std::size_t most) {
    addition.prepare(dir);
    writeAll(dir + "/" + kArchivePath, start);
    std::filesystem::remove(dir + "/log");
    const ChildResult run = addition.run(dir, kCompanionFaulty, "log=" + dir + "/log");
    EXPECT_TRUE(run.exited && run.exitCode == 0) << run.out << run.err;
    DistinctImages images;
    forEachCrashImage(start, readFaultLog(dir + "/log"),
                      [&](const Bytes& image, const std::string&) {
                          if (image != start) images.add(image);
                      });
    if (images.all.size() <= most) return images.all;
    std::vector<Bytes> spread;
    for (std::size_t i = 0; i < most; ++i) {
        spread.push_back(images.all[i * (images.all.size() - 1) / (most - 1)]);
    }
    return spread;
}

class InterruptedTwice : public ::testing::TestWithParam<Case> {};

TEST_P(InterruptedTwice, TheCompletedArchiveEndsWhereACleanRunEndsIt) {
    const std::unique_ptr<Addition> made = additionOf(GetParam());
    const Addition& addition = *made;
    const Bytes& clean = addition.completed();
    const std::uint64_t cleanEnd = archiveEndOf(clean);
    const std::uint64_t cleanUnheld = unheldBytesOf(clean);
    TempDir dir;
    DistinctImages seconds;
    // Every image of the first run; of each second run, enough to reach each of its steps.
    const std::vector<Bytes> firsts =
        crashImagesOf(addition, addition.fixture().bytes, dir.path, SIZE_MAX);
    for (const Bytes& first : firsts) {
        for (const Bytes& second : crashImagesOf(addition, first, dir.path, 12))
            seconds.add(second);
    }
    std::size_t interrupted = 0;  // images whose header names the tables' safety copy
    std::size_t same = 0;         // made from the original archive, the clean run's bytes
    for (const Bytes& second : seconds.all) {
        std::string why;
        const bool original = addition.judge(second, &why) == Verdict::Original;
        const std::uint64_t secondEnd = archiveEndOf(second);
        archive::Archive before;
        ASSERT_TRUE(archive::openArchive(second, before));
        std::uint64_t blocksEnd = 0;
        for (const archive::BlockEntry& block : before.blockTable) {
            blocksEnd = std::max(blocksEnd, std::uint64_t{block.filePos} + block.compressedSize);
        }
        if (before.header.hashTablePos > blocksEnd) ++interrupted;

        addition.prepare(dir.path);
        writeAll(dir / kArchivePath, second);
        const ChildResult run = addition.run(dir.path, kCompanion);
        ASSERT_TRUE(run.exited && run.exitCode == 0) << run.out << run.err;
        const Bytes done = readAll(dir / kArchivePath);
        ASSERT_TRUE(addition.holdsCompletedFiles(done, &why)) << why;
        // No more room between the blocks than a clean run leaves: the archive is as long as a
        // clean run's but for the blocks and entries of files a completed run replaced again.
        const std::uint64_t end = archiveEndOf(done);
        EXPECT_EQ(unheldBytesOf(done), cleanUnheld)
            << "the archive ends at " << end << ", a clean run's at " << cleanEnd
            << "; made from an archive ending at " << secondEnd << " in a file of "
            << second.size();
        // Bytes behind the archive stay where they were, and only they.
        const std::uint64_t kept =
            second.size() > secondEnd ? std::max<std::uint64_t>(end, second.size()) : end;
        EXPECT_EQ(done.size(), kept)
            << "made from an archive ending at " << secondEnd << " in a file of " << second.size();
        if (original) {
            ++same;
            EXPECT_TRUE(samePrefix(done, clean, cleanEnd)) << "another archive than a clean run's";
        }
    }
    // The sweep reaches images that name the safety copy, and images of the original.
    EXPECT_GT(interrupted, 0u);
    EXPECT_GT(same, 0u);
    std::printf(
        "first crash images: %zu; second: %zu (%zu naming the safety copy, %zu holding "
        "the original)\n",
        firsts.size(), seconds.all.size(), interrupted, same);
}

INSTANTIATE_TEST_SUITE_P(, InterruptedTwice,
                         ::testing::Values(Case{"sync", "23"}, Case{"sync", "0"},
                                           Case{"builder", "3"}, Case{"offset", "20"}),
                         [](const auto& param) {
                             return std::string(param.param.label) + "_mode" + param.param.mode;
                         });

}  // namespace
}  // namespace quentar::testing
