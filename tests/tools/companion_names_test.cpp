// The companion by names: list through the archive's own and given listfiles, --json for
// scripts, extract --all into a folder (a generated tree round trip, refused names, symbolic
// links), the single extract's output file, and the usage, --help and --version.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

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

// Files by their names, with a listfile that names `listed` of them.
BuiltArchive namedArchive(const std::vector<FileRecipe>& files,
                          const std::vector<std::string>& listed) {
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 64;
    recipe.files = files;
    // The listfile goes in last, so an index into `files` is also the index into the result's
    // fileSlots: after three files, fileSlots[3] is the listfile's own slot. Putting it first
    // would shift the indices the tests use.
    recipe.files.push_back(fileOf(LISTFILE_NAME, listfileBytes(listed), PACKED));
    return buildArchive(recipe);
}

// The order matters to the callers: the tests expect these files as blocks 0, 1 and 2 and look up
// their slots by the same indices. Append new files after them rather than between them.
std::vector<FileRecipe> threeFiles() {
    return {fileOf("Units\\Human\\Footman.mdx", testing::makeContent(Content::Compressible, 9000),
                   PACKED),
            fileOf("war3map.j", testing::makeContent(Content::Pattern, 300)),
            fileOf("SECRET.BIN", testing::makeContent(Content::Random, 700),
                   archive::BLOCK_EXISTS | archive::BLOCK_ENCRYPTED)};
}

// Runs the same listing twice, with and without a given listfile. SECRET.BIN is left out of the
// archive's own list, so its slot changes from bare hashes to a name, which shows where the name
// came from.
TEST(CompanionList, NamesSlotsThroughTheArchivesListfileAndGivenOnes) {
    TempDir dir;
    BuiltArchive built =
        namedArchive(threeFiles(), {"Units\\Human\\Footman.mdx", "war3map.j", "(listfile)"});
    writeAll(dir / "game.mpq", built.bytes);
    // Two names on one line, parted by a semicolon. The first matches nothing in the archive and
    // must do no harm; the second is in lower case while the file was added as SECRET.BIN, so the
    // match has to ignore case.
    writeAll(dir / "more.txt", textBytes("nothing.here;secret.bin\n"));
    // A file's slot follows from the hash of its name, not from its place in the recipe, so the
    // expected number is taken from the builder instead of being written out.
    auto slotLine = [&](std::size_t file) {
        return "slot " + std::to_string(built.fileSlots[file]) + ": ";
    };

    ChildResult own = companion({"list", "game.mpq", "--slots"}, dir);
    EXPECT_EQ(own.exitCode, 0) << own.err;
    EXPECT_NE(own.out.find(slotLine(0) + "Units\\Human\\Footman.mdx, locale 0x0000, block 0:"),
              std::string::npos)
        << own.out;
    EXPECT_NE(own.out.find(slotLine(1) + "war3map.j, locale 0x0000, block 1:"), std::string::npos)
        << own.out;
    // No listfile names this entry yet, so its line shows the hash where a name would stand.
    EXPECT_NE(own.out.find(slotLine(2) + "hashA 0x"), std::string::npos) << own.out;
    // Index 3 is the listfile that namedArchive appended after the three files.
    EXPECT_NE(own.out.find(slotLine(3) + "(listfile), locale"), std::string::npos) << own.out;

    // The slot is now printed as more.txt spells it, in lower case, since the archive holds hashes
    // and not the spelling.
    ChildResult given = companion({"list", "game.mpq", "--slots", "--listfile", "more.txt"}, dir);
    EXPECT_EQ(given.exitCode, 0) << given.err;
    EXPECT_NE(given.out.find(slotLine(2) + "secret.bin, locale 0x0000, block 2:"),
              std::string::npos)
        << given.out;

    ChildResult missing = companion({"list", "game.mpq", "--listfile", "none.txt"}, dir);
    EXPECT_EQ(missing.exitCode, 1);
    // rfind with position 0 can match at the very start only, so this is a prefix test. What
    // follows the file name in the message is left open.
    EXPECT_EQ(missing.err.rfind("quentar-archive: cannot open none.txt", 0), 0u) << missing.err;
}

TEST(CompanionList, JsonIsOneDocumentWithTheHeaderSlotsAndBlocks) {
    TempDir dir;
    std::vector<FileRecipe> files = threeFiles();
    // A name with quotes, a backslash, a byte above 0x7F and a control character, so that the
    // output has to escape some bytes and convert another to remain valid JSON.
    files.push_back(
        fileOf("odd \"name\"\\caf\xE9\x01.txt", testing::makeContent(Content::Pattern, 5)));
    // war3map.j and SECRET.BIN are left unlisted, so the document also has entries without a name.
    BuiltArchive built =
        namedArchive(files, {"Units\\Human\\Footman.mdx", "odd \"name\"\\caf\xE9\x01.txt"});
    writeAll(dir / "game.mpq", built.bytes);
    ChildResult run = companion({"list", "game.mpq", "--json"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    JsonValue doc;
    ASSERT_TRUE(testing::parseJson(run.out, doc)) << run.out;
    // JsonValue keeps numbers as double, hence the casts here and for the slot keys below.
    EXPECT_EQ(doc["fileSize"].number, static_cast<double>(built.bytes.size()));
    EXPECT_EQ(doc["header"]["hashTableEntries"].number, 64);
    // Three files, the oddly named one and the listfile make 5.
    EXPECT_EQ(doc["header"]["blockTableEntries"].number, 5);
    EXPECT_EQ(doc["header"]["sectorSize"].number, 4096);
    // The table has 64 entries but 5 are expected here: slots that hold nothing are left out.
    // These two are ASSERTs because the lookups below rely on the items being there.
    ASSERT_EQ(doc["slots"].items.size(), 5u);
    ASSERT_EQ(doc["blocks"].items.size(), 5u);
    // Indexed by slot number, as the order in the document follows the hashes. The map holds
    // pointers into `doc`, so it must not be used once `doc` is parsed into again further down.
    std::map<double, const JsonValue*> bySlot;
    for (const JsonValue& slot : doc["slots"].items) bySlot[slot["slot"].number] = &slot;
    const JsonValue& footman = *bySlot.at(static_cast<double>(built.fileSlots[0]));
    EXPECT_EQ(footman["state"].text, "used");
    EXPECT_EQ(footman["name"].text, "Units\\Human\\Footman.mdx");
    EXPECT_EQ(footman["block"].number, 0);
    // at() throws for a missing key, so this passes when "name" is present with the value null,
    // not when the member is absent.
    EXPECT_EQ(bySlot.at(static_cast<double>(built.fileSlots[1]))->members.at("name").kind,
              JsonValue::Kind::Null);
    // The name's text in the default code page (1252, where E9 is e acute), in UTF-8.
    EXPECT_EQ((*bySlot.at(static_cast<double>(built.fileSlots[3])))["name"].text,
              "odd \"name\"\\caf\xC3\xA9\x01.txt");
    const JsonValue& packed = doc["blocks"][0];
    EXPECT_EQ(packed["flags"].number, static_cast<double>(PACKED));
    EXPECT_EQ(packed["flagWords"].items.size(), 4u);
    EXPECT_TRUE(packed["reached"].boolean);

    ChildResult empty = companion({"new", "empty.mpq", "--entries", "4"}, dir);
    ASSERT_EQ(empty.exitCode, 0);
    ChildResult none = companion({"list", "empty.mpq", "--json"}, dir);
    // An archive without files still has to give both arrays, with nothing in them, although its
    // hash table has 4 entries.
    ASSERT_TRUE(testing::parseJson(none.out, doc)) << none.out;
    EXPECT_TRUE(doc["slots"].items.empty());
    EXPECT_TRUE(doc["blocks"].items.empty());
}

// A tree of files in folders, with names in mixed case.
std::map<std::string, Bytes> generatedTree(std::uint32_t seed) {
    // The standard fixes the sequence mt19937 gives for a seed, and plain remainders are used
    // instead of the library's distributions, whose results may differ between implementations.
    // The same seed thus gives the same tree everywhere.
    std::mt19937 random(seed);
    std::map<std::string, Bytes> tree;
    const char* folders[] = {"", "Units\\", "Units\\Human\\", "Sound\\Music\\Loops\\", "maps\\"};
    for (int i = 0; i < 30; ++i) {
        // The running number keeps the 30 names distinct whichever folder is drawn, so none
        // overwrites another in the map.
        std::string name = std::string(folders[random() % 5]) + "File" + std::to_string(i) +
                           (i % 3 == 0 ? ".mdx" : ".txt");
        const Content kind = i % 2 == 0 ? Content::Compressible : Content::Random;
        // Sizes run from 1 to 20000 bytes, so with sectors of 4096 a file takes one to five of
        // them. The number `i` seeds the content, which keeps files of equal size and kind apart.
        tree[name] =
            testing::makeContent(kind, 1 + random() % 20000, static_cast<std::uint32_t>(i));
    }
    // One byte, in a folder that holds nothing else. With it the tree has 31 files.
    tree["Empty\\Lonely.dat"] = testing::makeContent(Content::Pattern, 1);
    return tree;
}

TEST(CompanionExtractAll, ATreeRoundTripsThroughTheArchive) {
    TempDir dir;
    const std::map<std::string, Bytes> tree = generatedTree(42);
    std::vector<FileRecipe> files;
    std::vector<std::string> names;
    // Stored plainly, packed, encrypted and imploded.
    const std::uint32_t modes[] = {archive::BLOCK_EXISTS, PACKED,
                                   archive::BLOCK_EXISTS | archive::BLOCK_ENCRYPTED,
                                   archive::BLOCK_EXISTS | archive::BLOCK_IMPLODED};
    for (const auto& [name, content] : tree) {
        // The count before the push picks the mode, so the files take the four in turn: the 31
        // files give 8, 8, 8 and 7. The map is walked in name order, which mixes the modes with
        // both kinds of content.
        files.push_back(fileOf(name, content, modes[files.size() % 4]));
        names.push_back(name);
    }
    // The listfile itself is not listed: it is named by its own convention anyway.
    writeAll(dir / "game.mpq", namedArchive(files, names).bytes);
    // The folder "out" does not exist yet; the command has to create it.
    ChildResult run = companion({"extract", "game.mpq", "--all", "out"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The total is the tree's 31 files: the archive's own listfile is neither extracted nor
    // counted as lacking a name.
    EXPECT_EQ(run.out, std::to_string(tree.size()) +
                           " extracted, 0 refused, 0 failed, 0 skipped in other locales, 0 "
                           "without a name in any listfile\n");
    // Joining the paths with a backslash gives them the form of the archive's names, so one
    // comparison covers missing files, extra files and the bytes.
    EXPECT_EQ(filesBelow(dir / "out", '\\'), tree);
}

TEST(CompanionExtractAll, RefusesUnsafeNamesWritesTheRestAndCountsTheUnnamed) {
    TempDir dir;
    const Bytes content = testing::makeContent(Content::Pattern, 100);
    // Climbing out at once, starting at the root, climbing out after going down, an empty part in
    // the middle, an empty part at the end, a root in forward slashes, and a part that is a single
    // dot.
    const std::vector<std::string> unsafe = {"..\\escape.txt", "\\ROOT.TXT", "dir\\..\\..\\up.txt",
                                             "a\\\\b",         "trail\\",    "/etc/x",
                                             "dir\\."};
    std::vector<FileRecipe> files = {fileOf("good\\one.txt", content),
                                     fileOf("unnamed.bin", content)};
    // unnamed.bin is left out here on purpose: it has to end up in the last count of the summary.
    std::vector<std::string> listed = {"good\\one.txt"};
    for (const std::string& name : unsafe) {
        files.push_back(fileOf(name, content));
        listed.push_back(name);
    }
    writeAll(dir / "game.mpq", namedArchive(files, listed).bytes);
    fs::create_directory(dir / "out");
    ChildResult run = companion({"extract", "game.mpq", "--all", "out"}, dir);
    // Refusals make the exit code 1 even though the rest was written.
    EXPECT_EQ(run.exitCode, 1);
    for (const std::string& name : unsafe) {
        EXPECT_NE(run.err.find("quentar-archive: refused " + name + ": "), std::string::npos)
            << name << "\n"
            << run.err;
    }
    // One line for each refused name and no other: the unnamed file is counted in the summary but
    // is no error.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), static_cast<long>(unsafe.size()))
        << run.err;
    // The 7 is the size of `unsafe` written out, so a name added there needs this text changed
    // too.
    EXPECT_EQ(run.out,
              "1 extracted, 7 refused, 0 failed, 0 skipped in other locales, 1 without a name in "
              "any listfile\n");
    EXPECT_EQ(filesBelow(dir / "out", '\\'), (std::map<std::string, Bytes>{{"good\\one.txt", content}}));
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
    EXPECT_FALSE(fs::exists(dir / "up.txt"));
}

TEST(CompanionExtractAll, NeverFollowsASymbolicLinkOutOfTheFolder) {
    TempDir dir;
    const Bytes content = testing::makeContent(Content::Pattern, 100);
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    // Two links wait inside the target folder: this one stands for a folder on the way to a file,
    // the one below for the file itself. The first has to be refused, the second replaced.
    fs::create_directory_symlink(dir / "elsewhere", fs::path(dir / "out") / "linked");
    writeAll(dir / "victim.txt", textBytes("keep"));
    fs::create_symlink(dir / "victim.txt", (fs::path(dir / "out") / "file.txt").string());
    writeAll(dir / "game.mpq",
             namedArchive({fileOf("linked\\planted.txt", content), fileOf("file.txt", content)},
                          {"linked\\planted.txt", "file.txt"})
                 .bytes);
    ChildResult run = companion({"extract", "game.mpq", "--all", "out"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("refused linked\\planted.txt: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("is a symbolic link"), std::string::npos) << run.err;
    // The refusal must come before anything is written: not even an empty file may appear behind
    // the link.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    // A link in the file's own place is replaced, not written through.
    EXPECT_EQ(readAll(dir / "victim.txt"), textBytes("keep"));
    // is_symlink looks at the entry itself and does not follow it, so this shows that a regular
    // file has taken the link's place.
    EXPECT_FALSE(fs::is_symlink(fs::path(dir / "out") / "file.txt"));
    EXPECT_EQ(readAll((fs::path(dir / "out") / "file.txt").string()), content);
}

TEST(CompanionExtract, AFailedExtractionLeavesTheOutputAsItWas) {
    TempDir dir;
    // 9000 bytes make sectors of 4096, 4096 and 808 bytes.
    FileRecipe broken = fileOf("A.TXT", testing::makeContent(Content::Pattern, 9000),
                               archive::BLOCK_EXISTS | archive::BLOCK_COMPRESSED);
    // The first and last sectors are as long stored as unpacked, which in this format means
    // uncompressed, so they can be read. The middle one is shorter and starts with its type byte,
    // 0x07. Extraction therefore fails after a sector has already been read, when partial output
    // could exist.
    broken.storedSectors = {Bytes(4096, 1), Bytes{0x07, 1, 2}, Bytes(808, 3)};  // not read here
    ArchiveRecipe recipe;
    recipe.files = {broken};
    writeAll(dir / "game.mpq", buildArchive(recipe).bytes);
    writeAll(dir / "out.bin", textBytes("old"));
    ChildResult run = companion({"extract", "game.mpq", "A.TXT", "out.bin"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "quentar-archive: cannot extract A.TXT: block 0 sector 1: compression type 0x07, "
              "which cannot be read here\n");
    EXPECT_EQ(readAll(dir / "out.bin"), textBytes("old"));
    // The two are game.mpq and out.bin.
    EXPECT_EQ(filesBelow(dir.path, '\\').size(), 2u);  // no partial file left behind
}

TEST(Companion, UsageHelpAndVersion) {
    TempDir dir;
    ChildResult help = companion({"--help"}, dir);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    for (const char* text :
         {"usage: quentar-archive new ARCHIVE",
          "quentar-archive list ARCHIVE [NAME|PATTERN]... [--listfile FILE]... [--slots | --json]",
          "quentar-archive remove ARCHIVE NAME|PATTERN... [--listfile FILE]... [--locale L]",
          "A PATTERN holds * (any run of bytes, \\ and / included) or ? (one character of the "
          "code\npage)",
          "--codepage N (932, 936, 949, 950, 1250 to 1258, utf-8) on every command",
          "quentar-archive copy SRC DEST [NAME|PATTERN]...",
          "add, sync, extract and verify work on N threads",
          "quentar-archive extract ARCHIVE --all DIR",
          "quentar-archive verify ARCHIVE [--listfile FILE]... [--against DIR [--mode M]",
          "0 done, 1 refused or failed, 2 wrong usage"}) {
        // The pieces are matched byte for byte, line breaks included: "code\npage" above holds
        // one, so wrapping the help text differently fails here.
        EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
    }
    ChildResult version = companion({"--version"}, dir);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("quentar-archive ", 0), 0u);
    // One newline in all: the version is a single line.
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);

    ChildResult commandHelp = companion({"extract", "--help"}, dir);
    EXPECT_EQ(commandHelp.exitCode, 0);
    // Compared whole, unlike the general help, so a new option of extract has to be added here as
    // well.
    EXPECT_EQ(
        commandHelp.out,
        "usage: quentar-archive extract ARCHIVE NAME|PATTERN [OUT|DIR] [--listfile FILE]... "
        "[--locale L] [--jobs N]\n"
        "       quentar-archive extract ARCHIVE --all DIR [NAME|PATTERN]... [--listfile FILE]... "
        "[--locale L] [--jobs N] [--sync]\n");

    // `problem` is the whole first line after the program's name; `usage` is just the beginning of
    // what follows it, so a row can stop at the command's name.
    struct Row {
        std::vector<std::string> args;
        const char* problem;
        const char* usage;
    };
    // The archives and folders named here do not exist, so exit code 2 instead of 1 also shows
    // that the arguments are checked before a file is opened. In "extract --all d" the d is taken
    // as the folder, which leaves no archive path.
    const Row rows[] = {
        {{"list"},
         "list takes an archive path and optionally names or patterns",
         "usage: quentar-archive list ARCHIVE"},
        {{"list", "a", "--json", "--slots"},
         "--json and --slots are two views; give one",
         "usage: quentar-archive list ARCHIVE"},
        {{"list", "a", "--listfile"},
         "--listfile needs a value",
         "usage: quentar-archive list ARCHIVE"},
        {{"verify", "a", "--json"},
         "unknown option --json",
         "usage: quentar-archive verify ARCHIVE"},
        {{"extract", "a"},
         "extract takes an archive path, a name and optionally an output path",
         "usage: quentar-archive extract ARCHIVE NAME|PATTERN"},
        {{"extract", "a", "N", "--locale"},
         "--locale needs a value",
         "usage: quentar-archive extract"},
        {{"extract", "a", "N", "--listfile", "l"},
         "--listfile goes with --all or a pattern",
         "usage: quentar-archive extract"},
        {{"extract", "--all", "d"},
         "extract --all takes an archive path and optionally names or patterns",
         "usage: quentar-archive extract"},
        {{"extract", "a", "N", "--sync"}, "--sync goes with --all", "usage: quentar-archive extract"},
        {{"extract", "a", "N", "--jobs", "0"},
         "--jobs 0: a number from 1 to 1024",
         "usage: quentar-archive extract"},
        {{"verify", "a", "--jobs", "x"},
         "--jobs x: a number from 1 to 1024",
         "usage: quentar-archive verify"},
        {{"verify", "a", "--against"}, "--against needs a value", "usage: quentar-archive verify"},
    };
    for (const Row& row : rows) {
        ChildResult run = companion(row.args, dir);
        EXPECT_EQ(run.exitCode, 2) << row.problem;
        EXPECT_EQ(run.out, "") << row.problem;
        EXPECT_EQ(
            run.err.rfind(std::string("quentar-archive: ") + row.problem + "\n" + row.usage, 0), 0u)
            << row.problem << ": " << run.err;
    }
}

TEST(CompanionExtract, TheLocaleIsReadAsTheToolReadsItsMode) {
    TempDir dir;
    ArchiveRecipe recipe;
    // The same name twice, told apart by locale alone: the first keeps the neutral 0, the second
    // gets 0x409 below.
    recipe.files = {fileOf("A.TXT", textBytes("neutral")), fileOf("A.TXT", textBytes("english"))};
    recipe.files[1].locale = 0x409;
    writeAll(dir / "game.mpq", buildArchive(recipe).bytes);
    for (const char* locale : {"409", "0x409", " 409", "+409", "0000409"}) {
        // The digits are hexadecimal with or without 0x: read as decimal, 409 would be 0x199 and
        // not the locale of the second file. A leading space, a plus sign and leading zeros are
        // accepted too.
        ChildResult run = companion({"extract", "game.mpq", "A.TXT", "--locale", locale}, dir);
        EXPECT_EQ(run.exitCode, 0) << locale << ": " << run.err;
        // Without an output path the content goes to standard output, with nothing added to it.
        EXPECT_EQ(run.out, "english") << locale;
    }
    // 0 is a proper value, so a text that fails to parse cannot be reported by treating 0 as the
    // error.
    ChildResult neutral = companion({"extract", "game.mpq", "A.TXT", "--locale", "0"}, dir);
    EXPECT_EQ(neutral.out, "neutral");
    // A text the tool would read as 0, or as its leading digits, is a typo here.
    for (const char* locale : {"zz", "409xyz", "0x", "", " "}) {
        ChildResult run = companion({"extract", "game.mpq", "A.TXT", "--locale", locale}, dir);
        // The quotes keep the empty text and the single space visible in a failure message.
        EXPECT_EQ(run.exitCode, 2) << '"' << locale << '"';
        EXPECT_EQ(run.out, "") << locale;
    }
}

}  // namespace
}  // namespace quentar::archive
