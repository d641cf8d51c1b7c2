// Sequences of additions (by the tool and by the engine), replacements, removals and renames,
// then compact: every name still there reads back byte for byte in its locale, nothing that
// lookups could not reach is left, and compacting again changes nothing. Without names, a
// block whose key depends on its position and that has no offset table to find the key from
// stops the compaction before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "archive/format/text_format.h"
#include "archive/read/archive_verify.h"
#include "archive/rewrite/compaction.h"
#include "platform/replacement_file.h"
#include "tests/support/archive_checks.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/companion_runner.h"
#include "tests/tools/tool_runner.h"

namespace quentar::testing {
namespace {

// Puts one archive through a fixed list of additions, replacements, removals and renames while a
// model in memory records what should still be readable. runSteps fills that model: held maps an
// upper-cased name and a locale to the content, names collects each spelling used, and gone the
// entries taken away. The parameterized test checks the archive against the model, compacts it,
// checks again, then compacts once more and expects the same bytes. Whether compaction must
// succeed or refuse depends on the mode and on whether names are known, so the test works out the
// expected outcome first.
constexpr std::uint32_t kEntries = 16;
const char* const kArchive = "game.mpq";

// Tool and Engine both add or replace a file, by two different writers, so compaction meets blocks
// written by either; Remove and Rename go through the companion.
enum class Op { Tool, Engine, Remove, Rename };

struct Step {
    Op op;
    std::string name;
    std::string other;  // the new name of a rename
    std::uint32_t locale = 0;
    std::uint32_t seed = 0;
};

// Takes no locale because the tool is given only the archive, the name and the mode; runSteps
// records such a file under locale 0.
Step byTool(std::string name, std::uint32_t seed) {
    return {Op::Tool, std::move(name), "", 0, seed};
}
Step byEngine(std::string name, std::uint32_t seed, std::uint32_t locale = 0) {
    return {Op::Engine, std::move(name), "", locale, seed};
}
Step removal(std::string name, std::uint32_t locale = 0) {
    return {Op::Remove, std::move(name), "", locale, 0};
}
Step renaming(std::string from, std::string to, std::uint32_t locale = 0) {
    return {Op::Rename, std::move(from), std::move(to), locale, 0};
}

struct Sequence {
    std::string label;
    std::vector<Step> steps;
    bool ownListfile = false;  // the archive gets a (listfile) naming every file
    std::uint32_t offset = 0;  // where the archive starts in its file
};

// Several sectors of 512 bytes, the last one rarely whole; shrinking or not by the seed.
Bytes contentOf(std::uint32_t seed) {
    // Sizes run from 600 to 3099 bytes. Seed 1 gives 600 + 733 = 1333 random bytes, two whole
    // sectors and 309 bytes; seed 4 gives 600 + 2932 % 2500 = 1032 compressible ones. The result
    // must depend on the seed alone, since runSteps calls this once to write a file and again to
    // record it.
    const std::size_t size = 600 + (seed * 733) % 2500;
    return makeContent(seed % 2 == 0 ? Content::Compressible : Content::Random, size, seed);
}

std::vector<Sequence> sequences() {
    // The names are picked for kEntries slots, the size the test also passes to `new`: a name's
    // home slot depends on the table size, so the two must agree.
    const std::vector<std::string> c = namesOfOneChain(4, kEntries, "c");
    return {
        {"ReplacementsInOneChain",
         {byTool(c[0], 1), byTool(c[1], 2), byTool(c[2], 3), byEngine(c[1], 4), byTool(c[0], 5),
          byEngine(c[3], 6)}},
        {"DeletedSlotsAheadOfLiveOnes",
         {byTool(c[0], 7), byTool(c[1], 8), byTool(c[2], 9), removal(c[0]), removal(c[1]),
          byEngine("x.bin", 10)},
         false,
         256},
        {"OtherLocales",
         {byEngine("a.bin", 11), byEngine("a.bin", 12, 0x407), byTool("b.bin", 13),
          byEngine("a.bin", 14, 0x407), removal("a.bin"), byEngine("c.bin", 15, 0x409),
          renaming("c.bin", "d.bin", 0x409)}},
        {"Renames",
         {byTool("lead.bin", 16), byTool("x.bin", 17), byTool("sub\\y.bin", 18),
          renaming("x.bin", "z.bin"), renaming("sub\\y.bin", "other\\w.bin"), byTool("x.bin", 19),
          renaming("z.bin", "z.bin"), renaming("z.bin", "dir\\z.bin"), removal("lead.bin")}},
        {"OwnListfile",
         {byEngine("p.bin", 20), byEngine("q.bin", 21), byTool("s.bin", 22), removal("q.bin"),
          byEngine("p.bin", 23)},
         true,
         512},
    };
}

struct Case {
    std::uint32_t mode;
    bool listfileGiven;
};

std::string modeText(std::uint32_t mode) {
    // Cuts the first two characters from hex's text. The rest serves as the tool's mode argument
    // and as part of a test name, where gtest accepts no punctuation.
    return archive::hex(mode).substr(2);
}

// gtest finds this by argument-dependent lookup and uses it to print the parameter, so it has to
// stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) {
    *os << "mode " << modeText(c.mode) << (c.listfileGiven ? " with a listfile" : " without names");
}

// Carries no state of its own. The first parameter is an index into sequences(), which is rebuilt
// on each call and so must return the same list every time.
class CompactAfter : public ::testing::TestWithParam<std::tuple<std::size_t, Case>> {};

// Runs the steps against the archive in `dir`, keeping the model up to date.
void runSteps(const Sequence& sequence, std::uint32_t mode, const TempDir& dir, HeldFiles& held,
              std::set<std::string>& names,
              std::vector<std::pair<std::string, std::uint32_t>>& gone) {
    for (const Step& step : sequence.steps) {
        SCOPED_TRACE(step.name);
        switch (step.op) {
            case Op::Tool: {
                writeAll(dir / pathOnDisk(step.name), contentOf(step.seed));
                const ChildResult run = tool({kArchive, step.name, modeText(mode)}, dir);
                ASSERT_EQ(run.exitCode, 0) << run.out;
                held[{upper(step.name), 0}] = contentOf(step.seed);
                break;
            }
            case Op::Engine:
                ASSERT_TRUE(engineAdd(dir / kArchive,
                                      {{step.name, contentOf(step.seed), mode, step.locale}}));
                held[{upper(step.name), step.locale}] = contentOf(step.seed);
                break;
            case Op::Remove: {
                const ChildResult run = companion(
                    {"remove", kArchive, step.name, "--locale", archive::hex(step.locale)}, dir);
                ASSERT_EQ(run.exitCode, 0) << run.err;
                held.erase({upper(step.name), step.locale});
                gone.push_back({step.name, step.locale});
                break;
            }
            case Op::Rename: {
                // Worked out before the command runs, because the model is changed below. In these
                // sequences only z.bin renamed onto itself expects exit code 1.
                const bool present = held.count({upper(step.name), step.locale}) != 0;
                const ChildResult run = companion({"rename", kArchive, step.name, step.other,
                                                   "--locale", archive::hex(step.locale)},
                                                  dir);
                // A name that is not there cannot be renamed; onto itself is refused too.
                ASSERT_EQ(run.exitCode, present && step.name != step.other ? 0 : 1) << run.err;
                if (run.exitCode == 0) {
                    held[{upper(step.other), step.locale}] = held[{upper(step.name), step.locale}];
                    held.erase({upper(step.name), step.locale});
                    // Entries are not taken out of gone when the name is added again: in Renames,
                    // x.bin ends up both in gone and in held.
                    gone.push_back({step.name, step.locale});
                }
                // Recorded whether or not the rename went through, so names holds more than what
                // the archive still has.
                names.insert(step.other);
                break;
            }
        }
        names.insert(step.name);
    }
}

TEST_P(CompactAfter, KeepsWhatLookupsReachAndNothingElse) {
    // Copied out of the temporary vector; a reference to the element would dangle after this
    // statement.
    const Sequence sequence = sequences()[std::get<0>(GetParam())];
    const Case c = std::get<1>(GetParam());
    TempDir dir;
    ASSERT_EQ(companion({"new", kArchive, "--entries", std::to_string(kEntries), "--sector-shift",
                         "0", "--offset", std::to_string(sequence.offset)},
                        dir)
                  .exitCode,
              0);
    HeldFiles held;
    std::set<std::string> names;
    std::vector<std::pair<std::string, std::uint32_t>> gone;
    runSteps(sequence, c.mode, dir, held, names, gone);
    // An ASSERT inside runSteps leaves only that function, so the failure has to be looked for
    // here before going on with a half-built model.
    if (::testing::Test::HasFatalFailure()) return;
    std::string listing;
    for (const std::string& name : names) listing += name + "\r\n";
    if (sequence.ownListfile) {
        listing += "(listfile)\r\n";
        const Bytes content(listing.begin(), listing.end());
        ASSERT_TRUE(engineAdd(dir / kArchive, {{"(listfile)", content, 0, 0}}));
        held[{"(LISTFILE)", 0}] = content;
    }
    writeAll(dir / "names.txt", Bytes(listing.begin(), listing.end()));

    const Bytes before = readAll(dir / kArchive);
    archive::Archive old;
    ASSERT_TRUE(archive::openArchive(before, old));
    ASSERT_EQ(checkHeld(old, held, gone), "");
    // Every sequence leaves its first block unreachable, so that every kept block moves.
    ASSERT_FALSE(archive::reachedBlocks(old)[0]);

    std::vector<std::string> args{"compact", kArchive};
    if (c.listfileGiven) args.insert(args.end(), {"--listfile", "names.txt"});
    const ChildResult run = companion(args, dir);
    const bool namesKnown = c.listfileGiven || sequence.ownListfile;
    // Among the modes tested this holds for 0x02 and 0x03. Mode 0x23 has the bit too, but its high
    // digit means an offset table from which the key can be found.
    const bool adjustedRaw = (c.mode & 0x02) != 0 && (c.mode & 0xF0) == 0;
    // Checked ahead of the branch below, so a leftover temporary file fails the test whether the
    // compaction succeeded or refused.
    EXPECT_FALSE(std::filesystem::exists(dir / platform::temporaryBeside("game.mpq")));
    if (adjustedRaw && !namesKnown) {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("its name is needed to move it"), std::string::npos) << run.err;
        EXPECT_EQ(readAll(dir / kArchive), before);
        return;
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (sequence.ownListfile) {
        // The listfile made exact: the names of what is still there, in its order, not itself.
        std::string exact;
        // In OwnListfile the old listing names p.bin, q.bin, s.bin and the listfile itself. With
        // q.bin removed, the text expected is p.bin and s.bin, each followed by CR LF.
        for (const std::string& name : names) {
            const bool there = std::any_of(held.begin(), held.end(), [&](const auto& file) {
                return file.first.first == upper(name);
            });
            if (there) exact += name + "\r\n";
        }
        held[{"(LISTFILE)", 0}] = Bytes(exact.begin(), exact.end());
    }
    const Bytes after = readAll(dir / kArchive);
    EXPECT_LT(after.size(), before.size());
    archive::Archive compacted;
    ASSERT_TRUE(archive::openArchive(after, compacted));
    EXPECT_EQ(checkHeld(compacted, held, gone), "");
    EXPECT_EQ(archive::verifyArchive(compacted), std::vector<std::string>{});
    // One used slot and one block for each held file: a block dropped by mistake or a stale one
    // kept shows up in these counts even if every lookup works.
    EXPECT_EQ(usedSlots(compacted), held.size());
    EXPECT_EQ(compacted.blockTable.size(), held.size());
    EXPECT_EQ(compacted.header.hashTableEntries, kEntries);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + sequence.offset, after.begin()));
    const archive::ReclaimableSpace space = reclaimable(compacted);
    EXPECT_EQ(space.bytes, 0u);
    EXPECT_EQ(space.unreachableBlocks, 0u);
    EXPECT_EQ(space.freeBlockEntries, 0u);
    // An entry without a known name keeps its slot, and the slots where its home may lie.
    if (namesKnown) {
        EXPECT_EQ(space.deletedSlots, 0u);
    }
    // Only mode 0x23 gets here without names, as 0x02 and 0x03 have returned above.
    if (!namesKnown && (c.mode & 0x02) != 0) {
        EXPECT_NE(run.out.find("keys found from offset tables"), std::string::npos) << run.out;
    }

    // Run with the same arguments, so a given names.txt still lists removed names; these must not
    // cause another change.
    const ChildResult again = companion(args, dir);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(readAll(dir / kArchive), after);
}

std::string nameOf(const ::testing::TestParamInfo<std::tuple<std::size_t, Case>>& info) {
    const Case c = std::get<1>(info.param);
    return sequences()[std::get<0>(info.param)].label + "_Mode" + modeText(c.mode) +
           (c.listfileGiven ? "_Listfile" : "_NoNames");
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (std::uint32_t mode : {0x00u, 0x01u, 0x02u, 0x03u, 0x10u, 0x20u, 0x21u, 0x23u}) {
        all.push_back({mode, true});
        all.push_back({mode, false});
    }
    return all;
}

// The range must match the number of entries in sequences(): a sixth would not run until 5 is
// raised. Five sequences by sixteen cases make 80 tests.
INSTANTIATE_TEST_SUITE_P(Sequences, CompactAfter,
                         ::testing::Combine(::testing::Range<std::size_t>(0, 5),
                                            ::testing::ValuesIn(cases())),
                         nameOf);

}  // namespace
}  // namespace quentar::testing
