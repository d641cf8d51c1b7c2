// The companion's listing for people and its names and patterns: list's files by name with
// their sizes, ratios and modes, the totals, the unnamed entries and unreached blocks after them;
// the JSON document's files; and list, extract and remove choosing entries by plain names (a
// `/` found as `\`) and by patterns, each word that reaches nothing a line of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/format/text_format.h"
#include "archive/read/archive_reader.h"
#include "archive/read/listfile.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/companion_runner.h"
#include "tests/tools/json_value.h"

namespace quentar::archive {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::companion;
using testing::Content;
using testing::filesBelow;
using testing::JsonValue;
using testing::readAll;
using testing::TempDir;
using testing::textBytes;
using testing::writeAll;

// The same size and seed must give the same bytes each time, because tests build their expected
// content by calling this again instead of keeping a copy. A different seed for each file makes a
// mix-up between files show as a content mismatch.
Bytes contentOf(std::size_t size, std::uint32_t seed) {
    return testing::makeContent(Content::Pattern, size, seed);
}

// Files in every mode the listing names, one of them in a second locale, one that no listfile
// names and one block that no entry reaches. Recipe order: see the indices below.
enum FileIndex : std::size_t { FOOTMAN, MAP, MAP_ENGLISH, BRIDGE, EMPTY, SECRET, GONE, LISTFILE };

// These names give the listfile's 59 bytes that the listing test expects: 23 + 9 + 10 + 9
// characters, plus two bytes of line end for each of the four. Adding or renaming one changes that
// size, the totals and the match counts in the tests below. SECRET.BIN and gone.bin are left out
// on purpose of the tests for unnamed and unreached data.
const std::vector<std::string> LISTED = {"Units\\Human\\Footman.mdx", "war3map.j", "maps\\b.txt",
                                         "empty.txt"};

// Block numbers, slots and sizes in the tests follow from this recipe, so a change to one file
// here reaches most of the expected texts. The two war3map.j entries differ in length, 300 and 5
// bytes, which tells a test at once which locale was picked.
BuiltArchive sampleArchive() {
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 64;
    recipe.files = {
        fileOf("Units\\Human\\Footman.mdx", contentOf(9000, 1), PACKED),
        fileOf("war3map.j", contentOf(300, 2)),
        fileOf("war3map.j", contentOf(5, 3), archive::BLOCK_EXISTS | archive::BLOCK_ENCRYPTED),
        fileOf("maps\\b.txt", contentOf(5000, 4), archive::BLOCK_EXISTS | archive::BLOCK_IMPLODED),
        fileOf("empty.txt", Bytes{}),
        fileOf("SECRET.BIN", contentOf(700, 5), archive::BLOCK_EXISTS | archive::BLOCK_ENCRYPTED),
        fileOf("gone.bin", contentOf(50, 6)),
        fileOf(LISTFILE_NAME, listfileBytes(LISTED), PACKED),
    };
    // These lines index the list just filled, so they must come after it, and the enumerators must
    // keep the order of its rows.
    recipe.files[MAP_ENGLISH].locale = 0x409;
    // The block is written but gets no hash entry. That leaves eight blocks and only seven used
    // slots, the counts the JSON test checks.
    recipe.files[GONE].hashed = false;
    return buildArchive(recipe);
}

// Each Sample owns a fresh folder with its own copy of the archive, so a test that removes files
// cannot disturb another. The bytes and positions in built describe the archive as first written,
// and stay so after a command has changed game.mpq.
struct Sample {
    TempDir dir;
    BuiltArchive built = sampleArchive();
    Sample() {
        writeAll(dir / "game.mpq", built.bytes);
        // The one place that names secret.bin. It counts only when a command is given --listfile
        // more.txt; without that, a pattern cannot find the file.
        writeAll(dir / "more.txt", textBytes("secret.bin\r\n"));
    }
    // Reads game.mpq from disk on each call, so a call after a remove shows the new state, while
    // an Archive taken earlier keeps the old one. The check is an EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    Archive opened() const {
        Archive archive;
        EXPECT_TRUE(openArchive(readAll(dir / "game.mpq"), archive));
        return archive;
    }
};

// The leading space belongs to the size column, which is five wide here because the total, 14364,
// has five digits. Listings with a smaller total use a narrower column and spell out their own
// heading.
const char* const HEADING = " size  stored  ratio  mode                                  name\n";
// Stored is 16 bytes over the size: an offset table of four 4-byte entries, for three sectors and
// their end. 9016 / 9000 = 1.0018, shown as 1.002.
const char* const FOOTMAN_ROW =
    " 9000    9016  1.002  compressed, encrypted (adjusted key)  Units\\Human\\Footman.mdx\n";

TEST(CompanionList, ShowsTheNamedFilesByNameWithTotalsThenTheRest) {
    Sample sample;
    const Archive archive = sample.opened();
    const HashEntry& secret =
        archive.hashTable[static_cast<std::size_t>(sample.built.fileSlots[SECRET])];
    const BlockEntry& gone = archive.blockTable[sample.built.fileBlocks[GONE]];
    ChildResult run = companion({"list", "game.mpq"}, sample.dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The listfile: 59 bytes in one sector, behind an offset table of 8 bytes. It is shown, but
    // the totals are the files': the archive's bookkeeping is not one of them.
    EXPECT_EQ(run.out,
              std::string(HEADING) +
                  "   59      67  1.136  compressed, encrypted (adjusted key)  (listfile)\n"
                  "    0       0      -  uncompressed                          empty.txt\n"
                  " 5000    5012  1.002  imploded                              maps\\b.txt\n" +
                  FOOTMAN_ROW +
                  "  300     300  1.000  uncompressed                          war3map.j\n"
                  "    5       5  1.000  uncompressed, encrypted               war3map.j (locale "
                  "0x0409)\n"
                  "-----  ------  -----                                        -------\n"
                  "14305   14333  1.002                                        5 files\n"
                  "\n"
                  "1 entry without a name in any listfile:\n"
                  "  hashA " +
                  hex(secret.hashA, 8) + ", hashB " + hex(secret.hashB, 8) +
                  ", locale 0x0000, block " + decimal(sample.built.fileBlocks[SECRET]) +
                  ": size 700, stored 700 (ratio 1.000), uncompressed, encrypted\n"
                  "\n"
                  "1 block that no entry reaches, " +
                  decimal(gone.compressedSize) + " bytes stored (see --slots)\n");
}

// With no files there is no size to divide by, so the ratio is a dash, and each column shrinks to
// its heading. The sections for unnamed entries and unreached blocks are left out altogether when
// they have nothing to show.
TEST(CompanionList, AnEmptyArchiveHasTotalsOfNothing) {
    TempDir dir;
    ASSERT_EQ(companion({"new", "empty.mpq", "--entries", "4"}, dir).exitCode, 0);
    ChildResult run = companion({"list", "empty.mpq"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "size  stored  ratio  mode  name\n"
              "----  ------  -----        -------\n"
              "   0       0      -        0 files\n");
}

// Names and patterns choose the files and the totals; the unnamed entries and unreached
// blocks, which no name reaches, are left out. A word that reaches nothing is a line of its own.
TEST(CompanionList, NamesAndPatternsChooseTheFiles) {
    Sample sample;
    ChildResult run = companion(
        {"list", "game.mpq", "UNITS/*", "nothing.here", "war3map.?", "*.zip"}, sample.dir);
    // One word without a match is enough for exit code 1, though the files that the other words
    // found are still listed.
    EXPECT_EQ(run.exitCode, 1);
    // The lines follow the order of the words. A plain name is reported in upper case, a pattern
    // as it was typed.
    EXPECT_EQ(run.err,
              "quentar-archive: NOTHING.HERE is not in the archive\n"
              "quentar-archive: *.zip matches no name in the archive\n");
    // The columns as wide as the widest of the files shown.
    EXPECT_EQ(
        run.out,
        "size  stored  ratio  mode                                  name\n"
        "9000    9016  1.002  compressed, encrypted (adjusted key)  Units\\Human\\Footman.mdx\n"
        " 300     300  1.000  uncompressed                          war3map.j\n"
        "   5       5  1.000  uncompressed, encrypted               war3map.j (locale 0x0409)\n"
        "----  ------  -----                                        -------\n"
        "9305    9321  1.002                                        3 files\n");

    // A plain name is found by its hashes, in every locale, whether or not a listfile names
    // it, and a `/` in it as a `\`.
    ChildResult plain =
        companion({"list", "game.mpq", "secret.bin", "units/human/footman.mdx"}, sample.dir);
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    // No listfile gives secret.bin a spelling, so the row shows the word as typed, while Footman
    // keeps the listfile's spelling although it was asked for in lower case. The rows are sorted
    // by name here as well, and not in the order of the words.
    EXPECT_EQ(
        plain.out,
        "size  stored  ratio  mode                                  name\n"
        " 700     700  1.000  uncompressed, encrypted               secret.bin\n"
        "9000    9016  1.002  compressed, encrypted (adjusted key)  Units\\Human\\Footman.mdx\n"
        "----  ------  -----                                        -------\n"
        "9700    9716  1.002                                        2 files\n");

    // The slot view shows the slots chosen, and no unreached block.
    ChildResult slots = companion({"list", "game.mpq", "--slots", "*.mdx"}, sample.dir);
    EXPECT_EQ(slots.exitCode, 0) << slots.err;
    // Only the start of the line, up to the block number, is fixed here. Block 0 holds because
    // Footman is the first file of the recipe.
    const std::string footmanSlot =
        "slot " + decimal(static_cast<std::uint64_t>(sample.built.fileSlots[FOOTMAN])) +
        ": Units\\Human\\Footman.mdx, locale 0x0000, block 0: ";
    // The line break in front ties the match to the start of a line.
    EXPECT_NE(slots.out.find("\n" + footmanSlot), std::string::npos) << slots.out;
    // The line count catches any further slot that the pattern should have kept out, without
    // spelling out the other lines.
    EXPECT_EQ(std::count(slots.out.begin(), slots.out.end(), '\n'), 5) << slots.out;
    EXPECT_EQ(slots.out.find("unreached"), std::string::npos) << slots.out;
}

TEST(CompanionList, JsonCarriesEveryFileWithItsSizesModeAndTotals) {
    Sample sample;
    ChildResult run = companion({"list", "game.mpq", "--json"}, sample.dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    JsonValue doc;
    ASSERT_TRUE(testing::parseJson(run.out, doc)) << run.out;
    // The fields it had stay.
    EXPECT_EQ(doc["slots"].items.size(), 7u);
    EXPECT_EQ(doc["blocks"].items.size(), 8u);
    const JsonValue& files = doc["files"];
    ASSERT_EQ(files.items.size(), 6u);
    const char* order[] = {"(listfile)", "empty.txt", "maps\\b.txt", "Units\\Human\\Footman.mdx",
                           "war3map.j",  "war3map.j"};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(files[i]["name"].text, order[i]) << i;
    const JsonValue& footman = files[3];
    EXPECT_EQ(footman["size"].number, 9000);
    EXPECT_EQ(footman["storedSize"].number, 9016);
    EXPECT_DOUBLE_EQ(footman["ratio"].number, 1.002);
    EXPECT_EQ(footman["mode"].text, "compressed, encrypted (adjusted key)");
    // Beside the words, the flags word and the mode number that stores a file so.
    EXPECT_EQ(footman["flags"].number,
              sample.opened().blockTable[sample.built.fileBlocks[FOOTMAN]].flags);
    EXPECT_EQ(footman["modeNumber"].number, 0x23);
    EXPECT_EQ(files[1]["flags"].number, 0x80000000u);
    EXPECT_EQ(files[1]["modeNumber"].number, 0);
    EXPECT_EQ(footman["locale"].number, 0);
    EXPECT_EQ(footman["block"].number, sample.built.fileBlocks[FOOTMAN]);
    EXPECT_EQ(footman["slot"].number, static_cast<double>(sample.built.fileSlots[FOOTMAN]));
    EXPECT_EQ(files[5]["locale"].number, 0x409);
    EXPECT_EQ(files[5]["mode"].text, "uncompressed, encrypted");
    EXPECT_EQ(files[1]["ratio"].kind, JsonValue::Kind::Null);  // an empty file
    EXPECT_EQ(files[2]["mode"].text, "imploded");
    // The listfile is among the files, not in their totals.
    EXPECT_EQ(doc["totals"]["files"].number, 5);
    EXPECT_EQ(doc["totals"]["size"].number, 14364 - 59);
    EXPECT_EQ(doc["totals"]["storedSize"].number, 14400 - 67);
    EXPECT_DOUBLE_EQ(doc["totals"]["ratio"].number, 1.002);

    // Patterns choose the files and their totals, the slots and the blocks those reach.
    ChildResult chosen = companion({"list", "game.mpq", "--json", "*.j"}, sample.dir);
    ASSERT_EQ(chosen.exitCode, 0) << chosen.err;
    ASSERT_TRUE(testing::parseJson(chosen.out, doc)) << chosen.out;
    EXPECT_EQ(doc["files"].items.size(), 2u);
    EXPECT_EQ(doc["totals"]["size"].number, 305);
    ASSERT_EQ(doc["slots"].items.size(), 2u);
    ASSERT_EQ(doc["blocks"].items.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(doc["slots"][i]["name"].text, "war3map.j");
        EXPECT_EQ(doc["blocks"][i]["index"].number, doc["files"][i]["block"].number);
    }
}

// Real compression, by the companion's add: the ratio is the stored size over the size.
TEST(CompanionList, TheRatioIsTheStoredSizeOverTheSize) {
    TempDir dir;
    fs::create_directories(dir / "tree");
    writeAll(dir / "tree/text.txt", testing::makeContent(Content::Compressible, 20000));
    // Never listed below: it gives the archive a second file that the plain name text.txt has to
    // leave out.
    writeAll(dir / "tree/noise.bin", testing::makeContent(Content::Random, 3000));
    ASSERT_EQ(companion({"new", "game.mpq"}, dir).exitCode, 0);
    // The mode is read in base 16, so 12 means 0x12. With --root tree the stored name is text.txt,
    // without the folder, which is the name the list command asks for.
    ASSERT_EQ(
        companion({"add", "game.mpq", "--root", "tree", "--mode", "12", "--quiet", "tree"}, dir)
            .exitCode,
        0);
    ChildResult run = companion({"list", "game.mpq", "--json", "text.txt"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    JsonValue doc;
    ASSERT_TRUE(testing::parseJson(run.out, doc)) << run.out;
    const JsonValue& text = doc["files"][0];
    EXPECT_EQ(text["mode"].text, "imploded, encrypted (adjusted key)");
    EXPECT_EQ(text["size"].number, 20000);
    // Only a loose bound, so the test does not depend on the exact output of the compressor.
    EXPECT_LT(text["storedSize"].number, 10000);
    // Rounding to three decimals moves the ratio by at most 0.0005, which is the tolerance.
    EXPECT_NEAR(text["ratio"].number, text["storedSize"].number / 20000, 0.0005);
}

TEST(CompanionExtract, APatternOrANameWithSlashesFindsOneFile) {
    Sample sample;
    struct Row {
        std::vector<std::string> args;  // behind "extract game.mpq"
        Bytes content;
    };
    // war3map.* covers two entries but one name, so it is accepted: the neutral locale is taken
    // unless --locale picks the other.
    const Row rows[] = {
        {{"units/human/footman.mdx"}, contentOf(9000, 1)},
        {{"UNITS/*"}, contentOf(9000, 1)},
        {{"*\\?ootman.*"}, contentOf(9000, 1)},
        {{"war3map.*"}, contentOf(300, 2)},
        {{"war3map.*", "--locale", "409"}, contentOf(5, 3)},
        {{"maps/b.txt"}, contentOf(5000, 4)},
        // A name no listfile gives is found by a pattern through --listfile.
        {{"secret.*", "--listfile", "more.txt"}, contentOf(700, 5)},
        // A plain name reaches the archive's listfile; patterns pass over it.
        {{"(listfile)"}, listfileBytes(LISTED)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        std::vector<std::string> args{"extract", "game.mpq"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        ChildResult toStdout = companion(args, sample.dir);
        EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
        // Without an output file the content goes to stdout. It is compared as bytes and must be
        // there alone, with no message mixed in.
        EXPECT_EQ(Bytes(toStdout.out.begin(), toStdout.out.end()), row.content);
        // Position 3 is right behind the command, the archive and the name, so the output file
        // goes before options such as --locale.
        args.insert(args.begin() + 3, "out.bin");
        ChildResult toFile = companion(args, sample.dir);
        EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
        // All rows share one folder, so each run must replace the out.bin of the row before: the
        // 300 bytes of war3map.j follow the 9000 of Footman.
        EXPECT_EQ(readAll(sample.dir / "out.bin"), row.content);
    }
}

// A name stored with `/` itself (as the tool stores a name typed so) is still found by that
// spelling when the archive has no name with `\` in its place.
TEST(CompanionExtract, ANameStoredWithASlashIsFoundAsStored) {
    TempDir dir;
    ArchiveRecipe recipe;
    recipe.files = {fileOf("data/x.txt", textBytes("slash")),
                    fileOf("other\\y.txt", textBytes("backslash"))};
    writeAll(dir / "game.mpq", buildArchive(recipe).bytes);
    for (const auto& [name, content] :
         std::map<std::string, std::string>{{"data/x.txt", "slash"},
                                            {"other/y.txt", "backslash"},
                                            {"OTHER\\Y.TXT", "backslash"}}) {
        ChildResult run = companion({"extract", "game.mpq", name}, dir);
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
        EXPECT_EQ(run.out, content) << name;
    }
    ChildResult missing = companion({"extract", "game.mpq", "data\\x.txt"}, dir);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "quentar-archive: DATA\\X.TXT is not in the archive\n");
}

TEST(CompanionExtract, APatternOfSeveralOrNoNamesIsRefused) {
    Sample sample;
    struct Row {
        std::vector<std::string> args;  // behind "extract game.mpq"
        std::string error;
    };
    // *.txt finds empty.txt and maps\b.txt. * finds four names, not five, because war3map.j counts
    // once for its two locales and the listfile is passed over. In the maps\* row the file exists,
    // but only in the neutral locale, and a single extract does not fall back to it.
    const Row rows[] = {
        {{"*.txt", "out.bin"},
         "*.txt matches 2 names in the archive; give --all DIR to extract them below a folder"},
        {{"*", "out.bin"},
         "* matches 4 names in the archive; give --all DIR to extract them below a folder"},
        {{"*.zip", "out.bin"}, "*.zip matches no name in the archive"},
        {{"maps\\*", "out.bin", "--locale", "409"},
         "maps\\* matches no name in the archive in locale 0x409"},
        {{"(list*", "out.bin"}, "(list* matches no name in the archive"},
        {{"secret.*", "out.bin"}, "secret.* matches no name in the archive"},
        {{"secret.*", "out.bin", "--listfile", "none.txt"}, "cannot open none.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        std::vector<std::string> args{"extract", "game.mpq"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        ChildResult run = companion(args, sample.dir);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        // rfind from position 0 tests for a prefix, which leaves room for more text behind the
        // message, such as a reason why none.txt cannot be opened.
        EXPECT_EQ(run.err.rfind("quentar-archive: " + row.error, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // The folder is shared by all rows, so an out.bin left by one row would make the later
        // rows fail too.
        EXPECT_FALSE(fs::exists(sample.dir / "out.bin"));
    }
}

TEST(CompanionExtractAll, NamesAndPatternsChooseTheFilesWritten) {
    Sample sample;
    // gone.bin is a real block in the archive, but no hash entry leads to it, so it is reported as
    // missing like any unknown name.
    ChildResult run = companion({"extract", "game.mpq", "--all", "out", "units/*", "*.j",
                                 "secret.bin", "*.zip", "gone.bin"},
                                sample.dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "quentar-archive: *.zip matches no name in the archive\n"
              "quentar-archive: GONE.BIN is not in the archive\n");
    // One entry a name, as without names: war3map.j in the neutral locale.
    EXPECT_EQ(run.out,
              "3 extracted, 0 refused, 0 failed, 1 skipped in other locales, 0 without a name in "
              "any listfile\n");
    // The whole tree is compared, so an extra file fails as well. secret.bin is written under the
    // spelling typed on the command line.
    EXPECT_EQ(filesBelow(sample.dir / "out", '\\'),
              (std::map<std::string, Bytes>{{"Units\\Human\\Footman.mdx", contentOf(9000, 1)},
                                            {"war3map.j", contentOf(300, 2)},
                                            {"secret.bin", contentOf(700, 5)}}));

    // The locale given wins for each name chosen, as without names; the listfile is never
    // written, whatever the pattern.
    ChildResult english =
        companion({"extract", "game.mpq", "--all", "english", "*", "--locale", "409"}, sample.dir);
    // The unnamed entry is counted in the summary but does not turn the exit code to 1.
    EXPECT_EQ(english.exitCode, 0) << english.err;
    EXPECT_EQ(english.out,
              "4 extracted, 0 refused, 0 failed, 1 skipped in other locales, 1 without a name in "
              "any listfile\n");
    const std::map<std::string, Bytes> tree = filesBelow(sample.dir / "english", '\\');
    // Unlike a single extract, --all falls back to the neutral locale: only war3map.j exists in
    // 0x409, and the other three names are still written.
    EXPECT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree.at("war3map.j"), contentOf(5, 3));
    EXPECT_EQ(tree.count("(listfile)"), 0u);
}

TEST(Remove, TakesNamesAndPatternsEachWordThatReachesNothingALine) {
    Sample sample;
    ChildResult run = companion(
        {"remove", "game.mpq", "units/*", "*.zip", "war3map.j", "maps/b.txt", "missing.bin"},
        sample.dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "quentar-archive: *.zip matches no name in game.mpq\n"
              "quentar-archive: MISSING.BIN is not in game.mpq\n");
    // Each as the listfile spells it, however it was typed.
    EXPECT_EQ(run.out,
              "removed Units\\Human\\Footman.mdx from game.mpq\n"
              "removed war3map.j from game.mpq\n"
              "removed maps\\b.txt from game.mpq\n");
    const Archive archive = sample.opened();
    EXPECT_LT(findFileSlot(archive, "UNITS\\HUMAN\\FOOTMAN.MDX", 0), 0);
    EXPECT_LT(findFileSlot(archive, "WAR3MAP.J", 0), 0);
    EXPECT_LT(findFileSlot(archive, "MAPS\\B.TXT", 0), 0);
    // The other locale and the rest stay.
    EXPECT_GE(findFileSlot(archive, "WAR3MAP.J", 0x409), 0);
    EXPECT_GE(findFileSlot(archive, "EMPTY.TXT", 0), 0);
    EXPECT_GE(findFileSlot(archive, "SECRET.BIN", 0), 0);
    EXPECT_GE(findFileSlot(archive, LISTFILE_NAME, 0), 0);
}

TEST(Remove, APatternTakesTheLocaleGivenAndPassesOverTheListfile) {
    Sample sample;
    ChildResult english = companion({"remove", "game.mpq", "*.j", "--locale", "409"}, sample.dir);
    EXPECT_EQ(english.exitCode, 0) << english.err;
    EXPECT_EQ(english.out, "removed war3map.j from game.mpq\n");
    Archive archive = sample.opened();
    EXPECT_LT(findFileSlot(archive, "WAR3MAP.J", 0x409), 0);
    EXPECT_GE(findFileSlot(archive, "WAR3MAP.J", 0), 0);

    // Every named file goes and the listfile with them, since it would name nothing; --listfile
    // names one more, spelled as it spells it.
    ChildResult all = companion({"remove", "game.mpq", "*", "--listfile", "more.txt"}, sample.dir);
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out,
              "removed empty.txt from game.mpq\n"
              "removed maps\\b.txt from game.mpq\n"
              "removed secret.bin from game.mpq\n"
              "removed Units\\Human\\Footman.mdx from game.mpq\n"
              "removed war3map.j from game.mpq\n");
    archive = sample.opened();
    std::uint32_t used = 0;
    for (const HashEntry& entry : archive.hashTable) {
        used += entry.blockIndex < archive.blockTable.size() ? 1u : 0u;
    }
    EXPECT_EQ(used, 0u);
    EXPECT_LT(findFileSlot(archive, LISTFILE_NAME, 0), 0);
}

// Nothing to remove, or names that cannot all be known: nothing is written.
TEST(Remove, PatternsThatRemoveNothingWriteNothing) {
    struct Row {
        std::vector<std::string> args;  // behind "remove game.mpq"
        std::string error;
    };
    // secret* finds nothing although SECRET.BIN is there, because no listfile names it and a
    // pattern can only be tried on known names. In the last row * would match, but the unreadable
    // listfile stops the command before anything is removed.
    const Row rows[] = {
        {{"*.zip", "*.rar"},
         "quentar-archive: *.zip matches no name in game.mpq\n"
         "quentar-archive: *.rar matches no name in game.mpq\n"},
        {{"maps\\*", "--locale", "407"},
         "quentar-archive: maps\\* matches no name in game.mpq in locale 0x407\n"},
        {{"secret*"}, "quentar-archive: secret* matches no name in game.mpq\n"},
        {{"*", "--listfile", "none.txt"}, "quentar-archive: cannot open none.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        // A new archive for each row, so a row that did write could not change the outcome of the
        // next.
        Sample sample;
        std::vector<std::string> args{"remove", "game.mpq"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        ChildResult run = companion(args, sample.dir);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(row.error, 0), 0u) << run.err;
        // Compared byte for byte with the archive as built, so even a rewrite that kept every file
        // but moved something would show.
        EXPECT_EQ(readAll(sample.dir / "game.mpq"), sample.built.bytes);
    }
}

}  // namespace
}  // namespace quentar::archive
