// A mod project through the companion, as one would keep it: a build file that gives the same
// archive as its options on the command line, and whose bad line is named; what version control
// keeps left out; empty files through every command; names beyond ASCII through the code page
// (Windows-1252 by default, --codepage for others), round-tripping through sync, extract --all
// and the tree's own bytes, refused where the code page cannot spell them, escaped where a stored
// name is no text in it; verify --against as a gate after sync, naming each kind of difference;
// a folder renamed; entries copied between archives of every mode as they are stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/format/hash_table.h"
#include "archive/format/names.h"
#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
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
using testing::companion;
using testing::Content;
using testing::layOutTree;
using testing::makeContent;
using testing::readAll;
using testing::TempDir;
using testing::textBytes;
using testing::writeAll;

using Tree = std::map<std::string, Bytes>;  // by path below the root, with slashes

// A project: text, a binary, a name with a space, an e acute, three empty files.
Tree projectTree() {
    // The names and sizes here are counted on elsewhere: seven entries, three of them empty, so a
    // sync right after shows 7 kept and a verify 7 the same. `peon sound.wav` matches both `*.wav`
    // and `units\orcs\*`, which makes it the entry that shows which rule wins. Adding or dropping
    // an entry changes those totals.
    return {
        {"units/human/Footman.txt", makeContent(Content::Compressible, 9000, 1)},
        {"units/orcs/grunt.mdx", makeContent(Content::Random, 5000, 2)},
        {"units/orcs/peon sound.wav", makeContent(Content::Compressible, 3000, 3)},
        {"caf\xC3\xA9.txt", textBytes("menu")},
        {"blank.txt", {}},
        {"units/orcs/none.slk", {}},
        {"maps/.keep", {}},
    };
}

// Reads the whole file into memory and parses it, so the result does not change when a later
// command rewrites the archive; open it again to see the new state. The check is EXPECT because
// the function returns a value, so after a failed open the test still goes on with whatever was
// filled in.
Archive opened(const std::string& path) {
    Archive archive;
    EXPECT_TRUE(openArchive(readAll(path), archive)) << path;
    return archive;
}

// The block of `name` (stored, upper-cased) in locale 0; null when there is none.
const BlockEntry* blockOf(const Archive& archive, const std::string& name) {
    // The lookup goes name to hash slot to block index to block. Callers spell names with
    // backslashes and ASCII capitals, as in `UNITS\ORCS\GRUNT.MDX`. The pointer points into
    // `archive.blockTable`, so it must not outlive the archive it came from.
    const std::int32_t slot = findHashEntry(name.c_str(), 0, archive.hashTable.data(),
                                            static_cast<std::uint32_t>(archive.hashTable.size()));
    if (slot < 0) return nullptr;
    // The index comes out of the file, so it is checked against the block table before use. An
    // index past its end counts as no entry and gives null.
    const std::uint32_t index = archive.hashTable[static_cast<std::size_t>(slot)].blockIndex;
    return index < archive.blockTable.size() ? &archive.blockTable[index] : nullptr;
}

// The bytes a block takes in the archive's file.
Bytes storedBytes(const Bytes& file, const Archive& archive, const BlockEntry& block) {
    // A block's `filePos` counts from the start of the archive, not of the file, hence the
    // addition; widening first keeps the sum from wrapping at 32 bits. `file` must be the same
    // bytes that `archive` was parsed from, or the range means nothing.
    const std::size_t start = std::size_t{archive.archiveStart} + block.filePos;
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(start),
                 file.begin() + static_cast<std::ptrdiff_t>(start + block.compressedSize));
}

// Gives the listfile as it is stored: names in the archive's code page rather than UTF-8, each
// ended by CR LF, in their stored order. The tests compare it whole, so a change of order counts
// as a difference.
std::string listfileOf(const std::string& path) {
    const Archive archive = opened(path);
    Bytes content;
    std::string error;
    EXPECT_TRUE(extractFile(archive, "(listfile)", 0, content, error)) << error;
    return std::string(content.begin(), content.end());
}

// extract --all gives the tree back file for file, empty files and names beyond ASCII too.
void expectExtractsTo(const TempDir& dir, const std::string& archive, const Tree& tree,
                      const std::vector<std::string>& more = {}) {
    // Files left by an earlier extraction would show up in the comparison, and a test may call
    // this several times, so the folder is emptied first.
    fs::remove_all(dir / "out");
    std::vector<std::string> args{"extract", archive, "--all", "out"};
    args.insert(args.end(), more.begin(), more.end());
    const ChildResult run = companion(args, dir);
    // A failed assertion here leaves just this helper, not the test that called it; the steps
    // after the call still run.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The two maps must be equal, so a file too many fails as surely as one too few. That also
    // means `--all` must not write out the listfile, which none of the trees hold.
    EXPECT_EQ(testing::filesBelow(dir / "out"), Tree(tree.begin(), tree.end()));
}

// Syncs the folder `mod` into `game.mpq`, both below the temporary folder. The exit code is not
// checked here; each caller looks at the result itself.
ChildResult sync(const TempDir& dir, const std::vector<std::string>& more) {
    std::vector<std::string> args{"sync", "game.mpq", "mod"};
    args.insert(args.end(), more.begin(), more.end());
    return companion(args, dir);
}

// The last line that is not empty, without its line end. For "a\nbc\n", `end` is 3 and `start` is
// 1, so two characters from index 2 give "bc". Output of nothing but line ends gives an empty
// string.
std::string closingLine(const std::string& out) {
    const std::size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t start = out.rfind('\n', end);
    // With a single line `rfind` finds nothing and `start` is npos, the largest value of its type.
    // `start + 1` then wraps to 0, so the length comes out as `end + 1`: "abc\n" gives three
    // characters.
    return out.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

// Files by their names, with a listfile that names `listed` of them.
BuiltArchive namedArchive(const std::vector<FileRecipe>& files,
                          const std::vector<std::string>& listed) {
    // Builds the archive directly instead of through sync, so a test can store name bytes that no
    // tree on disk would lead to. The listfile is appended as one more file, because a hash table
    // alone cannot give names back. Its 64 slots are a power of two, as the format needs, with
    // room to spare for a few files.
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 64;
    recipe.files = files;
    recipe.files.push_back(fileOf(LISTFILE_NAME, listfileBytes(listed)));
    return buildArchive(recipe);
}

// ---- The build file -------------------------------------------------------------------------

TEST(BuildFile, GivesTheArchiveItsOptionsOnTheCommandLineGive) {
    TempDir dir;
    Tree tree = projectTree();
    tree["scratch.tmp"] = textBytes("scratch");
    layOutTree(dir / "mod", tree);
    // The text mixes CR LF with plain LF, and has a comment, an empty line, and a rule with spaces
    // before and after it. The reader has to take all of these and still arrive at the options
    // spelled out in the second of `ways`.
    writeAll(dir / "build.txt", textBytes("# the mod's build\r\n"
                                          "mode 23\r\n"
                                          "\r\n"
                                          "rule *.wav=0\r\n"
                                          "   rule units\\orcs\\*=1  \r\n"
                                          "exclude *.tmp\n"
                                          "exclude-vcs\n"
                                          "codepage 1252\n"));
    // Both ways give the wav rule before the folder rule. The order matters, since the first rule
    // that matches decides.
    const std::vector<std::vector<std::string>> ways = {
        {"--rules-from", "build.txt"},
        {"--mode", "23", "--rule", "*.wav=0", "--rule", "units\\orcs\\*=1", "--exclude", "*.tmp",
         "--exclude-vcs", "--codepage", "1252"},
    };
    std::vector<Bytes> archives;
    for (const std::vector<std::string>& way : ways) {
        // Without this the second way would update the archive the first one made, find nothing to
        // do, and the comparison of bytes would hold without testing anything.
        fs::remove(dir / "game.mpq");
        const ChildResult run = sync(dir, way);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        archives.push_back(readAll(dir / "game.mpq"));
        // Unchanged, with the same options: nothing to write.
        const ChildResult again = sync(dir, way);
        EXPECT_NE(closingLine(again.out).find("nothing to write"), std::string::npos) << again.out;
    }
    // Byte for byte, so nothing that differs from run to run, such as a time, may go into an
    // archive written by sync.
    EXPECT_EQ(archives[0], archives[1]);
    const Archive archive = opened(dir / "game.mpq");
    // `peon sound.wav` matches `*.wav=0` and `units\orcs\*=1`; the first wins, so it is stored
    // plain. `grunt.mdx` matches just the second and is encrypted without being compressed.
    // Neither falls through to mode 23, which is for files no rule matches.
    EXPECT_EQ(blockOf(archive, "UNITS\\ORCS\\PEON SOUND.WAV")->flags, BLOCK_EXISTS);
    EXPECT_EQ(blockOf(archive, "UNITS\\ORCS\\GRUNT.MDX")->flags, BLOCK_EXISTS | BLOCK_ENCRYPTED);
    EXPECT_EQ(blockOf(archive, "SCRATCH.TMP"), nullptr);

    // Options on the command line come after the file's: a later rule is tried after its rules,
    // a mode replaces its mode.
    fs::remove(dir / "game.mpq");
    // `grunt.mdx` shows that rules outrank the mode: it stays encrypted through the file's
    // `units\orcs\*=1` although `--mode 0` has replaced 23. `Footman.txt` matches none of the
    // file's rules and so reaches the added `*.txt=0`.
    ASSERT_EQ(sync(dir, {"--rules-from", "build.txt", "--rule", "*.txt=0", "--mode", "0"}).exitCode,
              0);
    const Archive mixed = opened(dir / "game.mpq");
    EXPECT_EQ(blockOf(mixed, "UNITS\\HUMAN\\FOOTMAN.TXT")->flags, BLOCK_EXISTS);
    EXPECT_EQ(blockOf(mixed, "UNITS\\ORCS\\GRUNT.MDX")->flags, BLOCK_EXISTS | BLOCK_ENCRYPTED);
    EXPECT_EQ(blockOf(mixed, "UNITS\\ORCS\\PEON SOUND.WAV")->flags, BLOCK_EXISTS);
}

TEST(BuildFile, ALineItCannotHoldIsNamedByFileAndLine) {
    struct Row {
        const char* label;
        const char* text;
        const char* line;  // what the error says
    };
    // Line numbers count comments and empty lines too: in "# fine\n\nroot mod\n" the bad line is
    // number 3. Each expected text starts with the file and line and is matched as a part of the
    // message, so its further wording may change.
    const Row rows[] = {
        {"a mode that is no number", "mode 23\nmode zz\n", "build.txt:2: mode zz: a hexadecimal"},
        {"an unknown option", "# fine\n\nroot mod\n", "build.txt:3: unknown option root"},
        {"a rule without its mode", "rule *.wav\n", "build.txt:1: rule *.wav: PATTERN=M"},
        {"a value where none goes", "exclude-vcs yes\n", "build.txt:1: exclude-vcs yes: "},
        {"an option without a value", "exclude\n", "build.txt:1: exclude needs a value"},
        {"dashes", "--mode 3\n", "build.txt:1: --mode: an option without its dashes"},
        {"a code page not known", "codepage 12\n", "build.txt:1: codepage 12: a code page"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TempDir dir;
        layOutTree(dir / "mod", {{"a.txt", textBytes("a")}});
        writeAll(dir / "build.txt", textBytes(row.text));
        // The three commands share the reading of the build file, so each must give the same
        // message. For `verify` no `game.mpq` exists, yet the complaint is about the build file,
        // so that file has to be read before the archive is opened.
        for (const char* command : {"sync", "add", "verify"}) {
            SCOPED_TRACE(command);
            std::vector<std::string> args;
            if (std::string(command) == "sync") args = {"sync", "game.mpq", "mod"};
            if (std::string(command) == "add") args = {"add", "game.mpq", "--root", "mod", "mod"};
            if (std::string(command) == "verify") {
                args = {"verify", "game.mpq", "--against", "mod"};
            }
            args.insert(args.end(), {"--rules-from", "build.txt"});
            const ChildResult run = companion(args, dir);
            // Exit code 2 stands for a command line or build file that cannot be understood, 1 for
            // a command that was understood and failed.
            EXPECT_EQ(run.exitCode, 2) << run.err;
            EXPECT_NE(run.err.find(std::string("quentar-archive: ") + row.line), std::string::npos)
                << run.err;
            EXPECT_FALSE(fs::exists(dir / "game.mpq"));
        }
    }
    TempDir dir;
    layOutTree(dir / "mod", {{"a.txt", textBytes("a")}});
    // A build file that cannot be read is a failure of the run, not a mistake in its text, so the
    // exit code is 1 and the message names the file.
    const ChildResult missing = companion({"sync", "game.mpq", "mod", "--rules-from", "none"}, dir);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("none"), std::string::npos) << missing.err;
}

// ---- What version control keeps ---------------------------------------------------------------

TEST(ExcludeVcs, LeavesOutWhatVersionControlKeepsWhereverItLies) {
    TempDir dir;
    Tree tree = {{"a.txt", textBytes("a")}, {"units/b.txt", textBytes("b")}};
    // Copied before the version control entries go in, so it holds what the archive should end up
    // with. The names that only look alike are added to both maps.
    Tree kept = tree;
    // Each name is put at the root and again below `units`: six folders twice make 12, and the
    // three files further down twice make 6. These are the totals the dry run's closing line has
    // to show.
    for (const char* folder : {".git", ".svn", ".hg", ".bzr", "CVS", "_darcs"}) {
        tree[std::string(folder) + "/inside"] = textBytes(folder);
        tree[std::string("units/") + folder + "/deep/inside"] = textBytes(folder);
    }
    for (const char* file : {".gitignore", ".gitattributes", ".gitmodules"}) {
        tree[file] = textBytes(file);
        tree[std::string("units/") + file] = textBytes(file);
    }
    // Names that only look alike are files of the tree.
    for (const char* name : {"git", ".github/workflow.yml", "units/my.git", ".gitkeep"}) {
        // A match has to take in a whole part of the path. `.github` begins with `.git` and
        // `my.git` ends with it, but neither is equal to it, so a test for a prefix or suffix
        // would lose these files.
        tree[name] = textBytes(name);
        kept[name] = textBytes(name);
    }
    layOutTree(dir / "mod", tree);
    const ChildResult dry = sync(dir, {"--exclude-vcs", "--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    // An excluded folder is shown once, with a backslash at its end, and counted as one folder.
    // The files inside it are not in the count of excluded files, or that would be 18 and not 6.
    EXPECT_NE(dry.out.find("would exclude .git\\\n"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("would exclude units\\CVS\\\n"), std::string::npos) << dry.out;
    EXPECT_NE(closingLine(dry.out).find("6 files and 12 folders excluded"), std::string::npos)
        << dry.out;
    ASSERT_EQ(sync(dir, {"--exclude-vcs"}).exitCode, 0);
    expectExtractsTo(dir, "game.mpq", kept);
    // The comparison walks the same tree, so it needs the same exclusion; without it the version
    // control files would be reported as missing from the archive.
    const ChildResult verified =
        companion({"verify", "game.mpq", "--against", "mod", "--exclude-vcs"}, dir);
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
}

// ---- Empty files ------------------------------------------------------------------------------

TEST(EmptyFiles, GoThroughEveryCommand) {
    for (const char* mode : {"0", "3", "12", "23", "2"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const Tree tree = projectTree();
        layOutTree(dir / "mod", tree);
        ChildResult run = sync(dir, {"--mode", mode});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Empty files are ordinary input to sync, so not even a warning may appear.
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("added blank.txt\n"), std::string::npos) << run.out;
        {
            const Archive archive = opened(dir / "game.mpq");
            for (const char* name : {"BLANK.TXT", "UNITS\\ORCS\\NONE.SLK", "MAPS\\.KEEP"}) {
                SCOPED_TRACE(name);
                const BlockEntry* block = blockOf(archive, name);
                ASSERT_NE(block, nullptr);
                // Whatever the mode, an empty file is stored with the exists flag alone: there are
                // no bytes to compress or encrypt. Code that compares modes has to allow for this,
                // as the verify further down expects 0 files in another mode even under mode 23.
                EXPECT_EQ(block->flags, BLOCK_EXISTS);
                EXPECT_EQ(block->fileSize, 0u);
                EXPECT_EQ(block->compressedSize, 0u);
            }
        }
        // list, extract, extract --all, verify and its --against.
        run = companion({"list", "game.mpq", "blank.txt"}, dir);
        // The size and stored size are both 0, so there is no ratio to work out and a dash takes
        // its place.
        EXPECT_NE(run.out.find("   0       0      -  uncompressed  blank.txt\n"), std::string::npos)
            << run.out;
        // The target already has three bytes, so extracting an empty file has to cut it down to
        // nothing; skipping the write because there is no data would leave "old" behind.
        writeAll(dir / "old.txt", textBytes("old"));
        run = companion({"extract", "game.mpq", "blank.txt", "old.txt"}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readAll(dir / "old.txt"), Bytes{});
        // With no target named, the content goes to standard output, and for an empty file that
        // must be nothing at all, not even a line end.
        run = companion({"extract", "game.mpq", "units/orcs/none.slk"}, dir);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "");
        expectExtractsTo(dir, "game.mpq", tree);
        run = companion({"verify", "game.mpq", "--against", "mod", "--mode", mode}, dir);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find("7 the same, 0 different, 0 missing, 0 extra, 0 in another mode"),
                  std::string::npos)
            << run.out;
        // sync keeps them; a file that became empty and an empty one that got bytes are replaced.
        run = sync(dir, {"--mode", mode});
        EXPECT_NE(closingLine(run.out).find("0 added, 0 replaced, 0 removed, 7 kept"),
                  std::string::npos)
            << run.out;
        // One change in each direction: an empty file gains content and a full one loses it. Two
        // of the seven are replaced, which leaves 5 kept.
        Tree changed = tree;
        changed["blank.txt"] = textBytes("not blank any more");
        changed["units/human/Footman.txt"] = {};
        layOutTree(dir / "mod", changed);
        run = sync(dir, {"--mode", mode});
        EXPECT_NE(closingLine(run.out).find("0 added, 2 replaced, 0 removed, 5 kept"),
                  std::string::npos)
            << run.out;
        expectExtractsTo(dir, "game.mpq", changed);
        // compact keeps them; copy takes them into another archive.
        run = companion({"compact", "game.mpq"}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        expectExtractsTo(dir, "game.mpq", changed);
        // Copy writes into an archive that exists, so one is made first. With no names or patterns
        // given it takes every file of the source.
        ASSERT_EQ(companion({"new", "other.mpq"}, dir).exitCode, 0);
        run = companion({"copy", "game.mpq", "other.mpq"}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        expectExtractsTo(dir, "other.mpq", changed);
        EXPECT_EQ(verifyArchive(opened(dir / "other.mpq")), std::vector<std::string>{});
        // add takes one given by name.
        writeAll(dir / "given.txt", {});
        run = companion({"add", "other.mpq", "given.txt", "--mode", mode}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(blockOf(opened(dir / "other.mpq"), "GIVEN.TXT")->flags, BLOCK_EXISTS);
    }
}

// The tool keeps its own rule: an empty file is refused with its message.
TEST(EmptyFiles, TheToolStillRefusesThem) {
    // This runs the other program, not the companion. Its message goes to standard output and
    // gives the name in capitals, and the archive must come out byte for byte as it went in.
    TempDir dir;
    ASSERT_EQ(companion({"new", "game.mpq"}, dir).exitCode, 0);
    const Bytes before = readAll(dir / "game.mpq");
    writeAll(dir / "empty.txt", {});
    const ChildResult run =
        testing::runChild({QUENTAR_TOOL_PATH, "game.mpq", "empty.txt"}, dir.path);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "Error: invalid filesize of EMPTY.TXT\nOperation canceled.\n");
    EXPECT_EQ(readAll(dir / "game.mpq"), before);
}

// ---- Names through the code page ------------------------------------------------------------

TEST(CodePage, ANonAsciiTreeRoundTripsInWindows1252ByDefault) {
    TempDir dir;
    // Some literals are split because a hexadecimal escape takes in as many hex digits as follow
    // it. Written in one piece, "\xBC" and "ber" would read on into `b` and `e` and no longer be
    // the byte BC.
    const Tree tree = {
        {"caf\xC3\xA9.txt", textBytes("menu")},
        {"\xC3\xBC"
         "ber/Stra\xC3\x9F"
         "e.txt",
         textBytes("strasse")},
        {"na\xC3\xAFve \xE2\x82\xAC.txt", textBytes("euro")},  // the euro sign is 0x80 in 1252
    };
    layOutTree(dir / "mod", tree);
    ChildResult run = sync(dir, {});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("added caf\xC3\xA9.txt\n"), std::string::npos) << run.out;
    const Archive archive = opened(dir / "game.mpq");
    // The names are the bytes of Windows-1252, in the listfile too.
    EXPECT_NE(blockOf(archive, "CAF\xE9.TXT"), nullptr);
    // Only the ASCII letters are in capitals here. The u umlaut keeps its lower-case byte FC
    // instead of becoming DC, and the e acute above stays E9.
    EXPECT_NE(blockOf(archive,
                      "\xFC"
                      "BER\\STRA\xDF"
                      "E.TXT"),
              nullptr);
    EXPECT_NE(blockOf(archive, "NA\xEFVE \x80.TXT"), nullptr);
    EXPECT_EQ(listfileOf(dir / "game.mpq"),
              "caf\xE9.txt\r\nna\xEFve \x80.txt\r\n\xFC"
              "ber\\Stra\xDF"
              "e.txt\r\n");
    // Back on disk under the tree's own names; list prints them in UTF-8; nothing to sync.
    expectExtractsTo(dir, "game.mpq", tree);
    run = companion({"list", "game.mpq"}, dir);
    EXPECT_NE(run.out.find("  \xC3\xBC"
                           "ber\\Stra\xC3\x9F"
                           "e.txt\n"),
              std::string::npos)
        << run.out;
    run = sync(dir, {});
    // The names must survive the way back from the code page: if a stored name did not turn into
    // the tree's UTF-8 name again, that file would count as removed and added instead of kept.
    EXPECT_NE(closingLine(run.out).find("3 kept; nothing to write"), std::string::npos) << run.out;
    run = companion({"verify", "game.mpq", "--against", "mod"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // Typed names and patterns are spelled in the code page; `?` is one character.
    run = companion({"extract", "game.mpq", "caf\xC3\xA9.txt"}, dir);
    EXPECT_EQ(run.out, "menu");
    // The e acute is two bytes in UTF-8 but one character, so `caf?.txt` matches it with a single
    // `?`. The second pattern has its own umlaut turned into the code page before it is matched,
    // and finds the file below that folder.
    run = companion({"list", "game.mpq", "caf?.txt", "\xC3\xBC?er\\*"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("2 files"), std::string::npos) << run.out;
}

TEST(CodePage, ANameTheCodePageCannotSpellIsRefusedNothingWritten) {
    TempDir dir;
    layOutTree(dir / "mod",
               {{"a.txt", textBytes("a")}, {"\xE6\x97\xA5\xE6\x9C\xAC.txt", textBytes("j")}});
    ASSERT_EQ(companion({"new", "game.mpq"}, dir).exitCode, 0);
    const Bytes before = readAll(dir / "game.mpq");
    // `a.txt` could be stored without trouble, yet it must not be: one name that cannot be spelled
    // refuses the whole command. The three forms reach that name by sync, by adding a folder and
    // by adding the file itself.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"sync", "game.mpq", "mod"},
          std::vector<std::string>{"add", "game.mpq", "--root", "mod", "mod"},
          std::vector<std::string>{"add", "game.mpq", "--root", "mod",
                                   "mod/\xE6\x97\xA5\xE6\x9C\xAC.txt"}}) {
        const ChildResult run = companion(args, dir);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("\xE6\x97\xA5\xE6\x9C\xAC.txt: a name the archive's code page "
                               "cannot spell"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(readAll(dir / "game.mpq"), before);
    }
    // A name typed on the command line goes through the same conversion, so it is refused for its
    // spelling and not reported as absent from the archive.
    ChildResult run = companion({"extract", "game.mpq", "\xE6\x97\xA5.txt"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot spell"), std::string::npos) << run.err;
    // In a code page that spells it, it is stored in that code page's bytes.
    run = sync(dir, {"--codepage", "932"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Each of the two characters takes two bytes in code page 932: 93 FA and 96 7B. The last byte,
    // 7B, is also an ASCII character, so such names cannot be read one byte at a time.
    EXPECT_NE(blockOf(opened(dir / "game.mpq"), "\x93\xFA\x96\x7B.TXT"), nullptr);
    expectExtractsTo(dir, "game.mpq",
                     {{"a.txt", textBytes("a")}, {"\xE6\x97\xA5\xE6\x9C\xAC.txt", textBytes("j")}},
                     {"--codepage", "932"});
    run = companion({"list", "game.mpq", "?.txt", "--codepage", "932"}, dir);
    EXPECT_NE(run.out.find("1 file"), std::string::npos) << run.out;
    run = companion({"list", "game.mpq", "??.txt", "--codepage", "932"}, dir);
    EXPECT_NE(run.out.find("  \xE6\x97\xA5\xE6\x9C\xAC.txt\n"), std::string::npos) << run.out;
    run = companion({"list", "game.mpq", "--codepage", "12"}, dir);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--codepage 12: a code page such as"), std::string::npos) << run.err;
}

// Every file below `root` by its path, read as the system names it (a backslash in a name being
// a byte of it, which the library's own reads take for a separator).
Tree filesAsNamed(const fs::path& root) {
    // Folders are skipped because the iterator goes into them by itself, so an empty folder leaves
    // no trace in the map. `generic_string` gives slashes between the parts, to match the keys of
    // a `Tree`.
    Tree files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[fs::relative(entry.path(), root).generic_string()] =
            Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// A stored name that is no text in the code page shows its bytes escaped and is extracted under
// that spelling.
TEST(CodePage, AStoredNameThatIsNoTextIsEscaped) {
    TempDir dir;
    // Neither name can be read as UTF-8: E9 announces a character of three bytes but a full stop
    // follows, and 81 can only continue a character, not start one. The listfile carries the same
    // raw bytes, so the names are known although they are not text.
    writeAll(dir / "game.mpq",
             namedArchive({fileOf("caf\xE9.txt", textBytes("latin")),
                           fileOf("sub\\\x81.txt", textBytes("undefined in 1252"))},
                          {"caf\xE9.txt", "sub\\\x81.txt"})
                 .bytes);
    ChildResult run = companion({"list", "game.mpq", "--codepage", "utf-8"}, dir);
    // In the expected string `\\x` is one real backslash and an x: the output holds the four
    // characters `\xE9`, not the byte.
    EXPECT_NE(run.out.find("  caf\\xE9.txt\n"), std::string::npos) << run.out;
    run = companion({"extract", "game.mpq", "--all", "out", "--codepage", "utf-8"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(filesAsNamed(dir / "out"), (Tree{{"caf\\xE9.txt", textBytes("latin")},
                                               {"sub/\\x81.txt", textBytes("undefined in 1252")}}));
    // In 1252, E9 is e acute; 81 is no character there.
    run = companion({"extract", "game.mpq", "--all", "out1252"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The choice is made per name: in the same run `caf` with E9 becomes proper text while the 81
    // is still escaped.
    EXPECT_EQ(filesAsNamed(dir / "out1252"),
              (Tree{{"caf\xC3\xA9.txt", textBytes("latin")},
                    {"sub/\\x81.txt", textBytes("undefined in 1252")}}));
    run = companion({"list", "game.mpq"}, dir);
    // The output has two backslashes in a row: the first separates the folder from the file, the
    // second begins the escape `\x81`.
    EXPECT_NE(run.out.find("  sub\\\\x81.txt\n"), std::string::npos) << run.out;
}

// ---- verify --against as a gate -------------------------------------------------------------

TEST(VerifyGate, PassesRightAfterASyncAndNamesEachKindOfDifference) {
    TempDir dir;
    Tree tree = projectTree();
    // Two files the build leaves out, one by pattern and one by the version control rule. The 7
    // the same below counts just the project's own files, so verify has to apply the exclusions as
    // sync did.
    tree["notes.tmp"] = textBytes("left out");
    tree[".git/HEAD"] = textBytes("ref");
    layOutTree(dir / "mod", tree);
    writeAll(dir / "build.txt", textBytes("mode 23\nrule *.wav=0\nexclude *.tmp\nexclude-vcs\n"));
    const std::vector<std::string> build = {"--rules-from", "build.txt"};
    ASSERT_EQ(sync(dir, build).exitCode, 0);
    const auto verify = [&](const std::vector<std::string>& more) {
        std::vector<std::string> args{"verify", "game.mpq", "--against", "mod"};
        args.insert(args.end(), more.begin(), more.end());
        return companion(args, dir);
    };
    ChildResult run = verify(build);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("compared with mod: 7 the same, 0 different, 0 missing, 0 extra, 0 in "
                           "another mode\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("game.mpq: ok\n"), std::string::npos);
    // The same on the command line, and in another locale nothing is there.
    run = verify({"--mode", "23", "--rule", "*.wav=0", "--exclude", "*.tmp", "--exclude-vcs"});
    EXPECT_EQ(run.exitCode, 0) << run.out;

    // Each kind: missing, different in content, other mode, extra.
    tree["units/new.txt"] = textBytes("new");
    // One bit changes and the size stays 9000, so comparing sizes is not enough; the difference
    // shows only when the contents are read.
    tree["units/human/Footman.txt"][100] ^= 1;
    tree.erase("units/orcs/grunt.mdx");
    // Laying out the tree has to clear away what the map no longer names: `grunt.mdx` counts as
    // extra only when it is gone from `mod` and still in the archive. Missing is the reverse, a
    // file of the tree that the archive lacks.
    layOutTree(dir / "mod", tree);
    run = verify(build);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("different: units\\human\\Footman.txt\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("missing: units\\new.txt\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("extra: units\\orcs\\grunt.mdx\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 different, 1 missing, 1 extra, 0 in another mode"), std::string::npos)
        << run.out;
    ASSERT_EQ(sync(dir, build).exitCode, 0);
    EXPECT_EQ(verify(build).exitCode, 0);
    // The contents match after the sync, so the mode alone makes this exit with 1. The added rule
    // comes after those of the build file, none of which matches `Footman.txt`, so it picks mode 1
    // for a file stored in mode 23.
    run = verify({"--rules-from", "build.txt", "--rule", "*.txt=1"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("other mode: units\\human\\Footman.txt (stored compressed, encrypted "
                           "(adjusted key), the selection gives uncompressed, encrypted)\n"),
              std::string::npos)
        << run.out;
    // Without a mode given, modes are not compared (as before); without --against the
    // selection has nothing to choose.
    run = verify({"--exclude", "*.tmp", "--exclude-vcs"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    run = companion({"verify", "game.mpq", "--mode", "23"}, dir);
    EXPECT_EQ(run.exitCode, 2);
}

// ---- A folder renamed -----------------------------------------------------------------------

TEST(RenameFolder, MovesEveryEntryBelowItInOneUpdate) {
    TempDir dir;
    // `orcsish.txt` begins with the letters of the folder that is renamed but does not lie in it;
    // it stays put because the separator belongs to what is matched.
    const Tree tree = {
        {"units/orcs/grunt.mdx", makeContent(Content::Random, 2000, 1)},
        {"units/orcs/peon/peon.mdx", makeContent(Content::Compressible, 3000, 2)},
        {"units/orcsish.txt", textBytes("not below")},
        {"units/human/footman.mdx", textBytes("human")},
    };
    layOutTree(dir / "mod", tree);
    // Mode 23 encrypts the entries, so extracting them after the rename also proves that they can
    // still be decrypted under their new names.
    ASSERT_EQ(sync(dir, {"--mode", "23"}).exitCode, 0);
    // A separator at the end marks the argument as a folder. Either slash is accepted, while the
    // output uses backslashes throughout.
    ChildResult run = companion({"rename", "game.mpq", "units\\orcs\\", "units/orc/"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "renamed units\\orcs\\grunt.mdx to units\\orc\\grunt.mdx in game.mpq\n"
              "renamed units\\orcs\\peon\\peon.mdx to units\\orc\\peon\\peon.mdx in game.mpq\n");
    Tree moved = tree;
    // Assigning from one element of the map to a new one is sound here because inserting into a
    // `std::map` leaves references to its other elements valid.
    moved["units/orc/grunt.mdx"] = moved["units/orcs/grunt.mdx"];
    moved["units/orc/peon/peon.mdx"] = moved["units/orcs/peon/peon.mdx"];
    moved.erase("units/orcs/grunt.mdx");
    moved.erase("units/orcs/peon/peon.mdx");
    expectExtractsTo(dir, "game.mpq", moved);
    // Renamed entries move to the end of the listfile, behind those that kept their names, so
    // `orcsish.txt` now comes before the files of `orc`.
    EXPECT_EQ(listfileOf(dir / "game.mpq"),
              "units\\human\\footman.mdx\r\nunits\\orcsish.txt\r\nunits\\orc\\grunt.mdx\r\n"
              "units\\orc\\peon\\peon.mdx\r\n");
    EXPECT_EQ(verifyArchive(opened(dir / "game.mpq")), std::vector<std::string>{});

    // Into a folder below itself.
    run = companion({"rename", "game.mpq", "units/", "units/units/"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Tree deeper;
    for (const auto& [path, content] : moved) deeper["units/" + path] = content;
    expectExtractsTo(dir, "game.mpq", deeper);

    // A clash refuses all of it, naming both; nothing written.
    writeAll(dir / "h.txt", textBytes("h"));
    ASSERT_EQ(companion({"add", "game.mpq", "h.txt", "--quiet"}, dir).exitCode, 0);
    ASSERT_EQ(companion({"rename", "game.mpq", "h.txt", "units/h/footman.mdx"}, dir).exitCode, 0);
    const Bytes before = readAll(dir / "game.mpq");
    run = companion({"rename", "game.mpq", "units\\units\\human\\", "units\\h\\"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("units\\units\\human\\footman.mdx would become "
                           "units\\h\\footman.mdx, which is in game.mpq already"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readAll(dir / "game.mpq"), before);
    run = companion({"rename", "game.mpq", "nothing\\", "other\\"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("no file lies below nothing\\"), std::string::npos) << run.err;
    // A folder can only become a folder. A new name without a separator at its end is a mistake in
    // the command line, hence 2 and not 1.
    run = companion({"rename", "game.mpq", "units\\", "file.txt"}, dir);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(readAll(dir / "game.mpq"), before);
}

// ---- copy between archives ------------------------------------------------------------------

TEST(Copy, TakesEntriesAsTheyAreStoredInEveryMode) {
    for (const char* mode : {"0", "1", "2", "3", "10", "11", "12", "20", "21", "22", "23"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const Tree tree = {
            {"sound/horn.wav", makeContent(Content::Compressible, 20000, 5)},
            {"units/grunt.mdx", makeContent(Content::Random, 9000, 6)},
            {"tiny.txt", textBytes("t")},
            {"blank.txt", {}},
        };
        layOutTree(dir / "mod", tree);
        ASSERT_EQ(sync(dir, {"--mode", mode}).exitCode, 0);
        // The destination holds files of its own: one of them is replaced.
        layOutTree(dir / "dest", {{"own.txt", textBytes("own")}, {"tiny.txt", textBytes("old")}});
        // The destination is stored in mode 3 whatever the source's mode, so in most rounds copied
        // entries lie beside others stored differently.
        ASSERT_EQ(companion({"sync", "dest.mpq", "dest", "--mode", "3"}, dir).exitCode, 0);
        const Bytes sourceBefore = readAll(dir / "game.mpq");
        ChildResult run = companion({"copy", "game.mpq", "dest.mpq"}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The replaced `tiny.txt` counts like the new ones, and the listfile is not counted as an
        // entry.
        EXPECT_EQ(closingLine(run.out), "copied 4 entries from game.mpq to dest.mpq");
        EXPECT_EQ(readAll(dir / "game.mpq"), sourceBefore);  // only read
        Tree expected = tree;
        expected["own.txt"] = textBytes("own");
        expectExtractsTo(dir, "dest.mpq", expected);
        EXPECT_EQ(verifyArchive(opened(dir / "dest.mpq")), std::vector<std::string>{});
        // `tiny.txt` was there before and keeps its place although its content was replaced; the
        // three new names follow.
        EXPECT_EQ(listfileOf(dir / "dest.mpq"),
                  "own.txt\r\ntiny.txt\r\nblank.txt\r\nsound\\horn.wav\r\nunits\\grunt.mdx\r\n");
        // Stored as they were: the same flags, and where the key does not follow the position
        // the very bytes.
        const Bytes sourceFile = readAll(dir / "game.mpq");
        const Bytes destFile = readAll(dir / "dest.mpq");
        const Archive source = opened(dir / "game.mpq");
        const Archive dest = opened(dir / "dest.mpq");
        for (const char* name : {"SOUND\\HORN.WAV", "UNITS\\GRUNT.MDX", "TINY.TXT"}) {
            SCOPED_TRACE(name);
            const BlockEntry& from = *blockOf(source, name);
            const BlockEntry& to = *blockOf(dest, name);
            // The sizes must agree even where an entry is encrypted anew for its new position,
            // since encrypting does not change the length. A different stored size would mean that
            // the data had been compressed again.
            EXPECT_EQ(to.flags, from.flags);
            EXPECT_EQ(to.compressedSize, from.compressedSize);
            EXPECT_EQ(to.fileSize, from.fileSize);
            // An adjusted key depends on where the block lies in the archive, and that differs
            // between the two, so the stored bytes may differ as well. For those entries the
            // extraction above shows that the content is right.
            if ((from.flags & BLOCK_KEY_ADJUSTED) == 0) {
                EXPECT_EQ(storedBytes(destFile, dest, to), storedBytes(sourceFile, source, from));
            }
        }
        // Unchanged bytes compare as unchanged: a sync of the source's tree into the copy keeps
        // all its files.
        layOutTree(dir / "both", expected);
        // The rule gives `own.txt` the mode 3 it was stored in, while the copied files are held to
        // the source's mode. The selection then agrees with how each of the 5 files is stored, and
        // nothing needs replacing.
        run = companion({"sync", "dest.mpq", "both", "--mode", mode, "--rule", "own.txt=3"}, dir);
        EXPECT_NE(closingLine(run.out).find("0 added, 0 replaced, 0 removed, 5 kept"),
                  std::string::npos)
            << run.out;
    }
}

TEST(Copy, ChoosesByNamesAndPatternsAndRefusesWhatItCannotCopy) {
    TempDir dir;
    layOutTree(dir / "mod", {{"sound/a.wav", makeContent(Content::Compressible, 5000, 1)},
                             {"sound/b.wav", makeContent(Content::Compressible, 5000, 2)},
                             {"units/c.mdx", makeContent(Content::Random, 100, 3)}});
    ASSERT_EQ(sync(dir, {"--mode", "23"}).exitCode, 0);
    ASSERT_EQ(companion({"new", "dest.mpq"}, dir).exitCode, 0);
    ChildResult run = companion({"copy", "game.mpq", "dest.mpq", "sound/*", "--dry-run"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The stored sizes are read from the archive and not written as numbers, since they depend on
    // the compressor. The pattern was typed with a slash and still matches names that hold a
    // backslash.
    EXPECT_EQ(
        run.out,
        "would copy sound\\a.wav  5000 (stored " +
            std::to_string(blockOf(opened(dir / "game.mpq"), "SOUND\\A.WAV")->compressedSize) +
            ")\nwould copy sound\\b.wav  5000 (stored " +
            std::to_string(blockOf(opened(dir / "game.mpq"), "SOUND\\B.WAV")->compressedSize) +
            ")\nwould copy 2 entries from game.mpq to dest.mpq\n");
    const Bytes empty = readAll(dir / "dest.mpq");
    // The first name is there and could be copied, but a pattern that matches nothing refuses the
    // command as a whole, so the destination keeps its bytes.
    run = companion({"copy", "game.mpq", "dest.mpq", "units/c.mdx", "nothing*"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("nothing* matches no name in game.mpq; nothing was copied"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readAll(dir / "dest.mpq"), empty);
    // `--quiet` drops the line for each entry and leaves the closing one, which here says "1
    // entry" and not "1 entries".
    run = companion({"copy", "game.mpq", "dest.mpq", "sound/b.wav", "--quiet"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "copied 1 entry from game.mpq to dest.mpq\n");
    expectExtractsTo(dir, "dest.mpq",
                     {{"sound/b.wav", makeContent(Content::Compressible, 5000, 2)}});
    // Another sector size: a compressed or encrypted block would not read back.
    ASSERT_EQ(companion({"new", "large.mpq", "--sector-shift", "4"}, dir).exitCode, 0);
    const Bytes large = readAll(dir / "large.mpq");
    // The check comes before any writing: `sound\a.wav` is named as the first that cannot be
    // taken, and the destination stays as it was.
    run = companion({"copy", "game.mpq", "large.mpq"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot copy sound\\a.wav: stored in sectors of 4096 bytes, and "
                           "large.mpq has 8192-byte sectors"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readAll(dir / "large.mpq"), large);
    // Source and destination may not be one file, as copying reads the first while it changes the
    // second.
    run = companion({"copy", "game.mpq", "game.mpq"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("the same archive"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace quentar::archive
