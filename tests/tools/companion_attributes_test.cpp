// (attributes) through the companion: made by new and sync --attributes, kept exact through every
// writing command (add, sync in place and written anew, remove, rename with the key changing,
// copy, compact) with each value checked against zlib's CRC-32, an MD5 of the content read back
// and the modification time of the file it came from; reported by verify when the tool's
// addition leaves it short of the block table or a value is wrong, and made exact by the next
// sync. The quick check keeps a file of the same size, mode and time unread; --checksum finds
// what it cannot, and so does a sync without times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/format/attributes.h"
#include "archive/format/hash_table.h"
#include "archive/format/names.h"
#include "archive/read/archive_reader.h"
#include "archive/read/known_names.h"
#include "digest/md5.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/companion_runner.h"

namespace quentar::testing {
namespace {

namespace fs = std::filesystem;
using archive::Bytes;

void writeFile(const std::string& path, const Bytes& content) {
    fs::create_directories(fs::path(path).parent_path());
    writeAll(path, content);
}

Bytes textOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::int64_t modifiedNanoseconds(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
}

// Sets a file's modification time (seconds since 1970), its content left as it is.
void setModified(const std::string& path, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct Expected {
    Bytes content;
    std::int64_t modified = -1;  // -1: recorded as 0 (no file gave it)
};

// The archive's (attributes) covers its block table and records, for the block of each named
// entry, what `expected` says its content and time are (zlib's CRC-32 and an MD5 of the bytes
// read back), zeros for its own entry; `flags` are the ones it records.
void expectAttributesExact(const std::string& path, std::uint32_t flags,
                           const std::map<std::string, Expected>& expected) {
    archive::Archive archive;
    ASSERT_TRUE(archive::openArchive(readAll(path), archive)) << path;
    Bytes content;
    std::string error;
    ASSERT_TRUE(archive::extractFile(archive, archive::ATTRIBUTES_NAME, 0, content, error))
        << error;
    archive::Attributes attributes;
    ASSERT_TRUE(archive::decodeAttributes(content.data(), content.size(), attributes, error))
        << error;
    EXPECT_EQ(attributes.flags, flags);
    ASSERT_EQ(attributes.values.size(), archive.blockTable.size());
    std::vector<std::string> problems;
    const std::vector<std::string> names =
        archive::namesOfSlots(archive, archive::readKnownNames(archive, {}, problems));
    std::size_t checked = 0;
    for (std::uint32_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        if (!archive::isUsedSlot(archive.hashTable[slot])) continue;
        const std::uint32_t block = archive.hashTable[slot].blockIndex;
        const archive::AttributeValues& values = attributes.values[block];
        const std::string name = archive::storedName(names[slot].c_str());
        SCOPED_TRACE(names[slot]);
        if (name == archive::storedName(archive::ATTRIBUTES_NAME)) {
            EXPECT_EQ(values, archive::AttributeValues{});
            continue;
        }
        Bytes bytes;
        ASSERT_TRUE(archive::extractFile(archive, names[slot].c_str(), 0, bytes, error)) << error;
        const auto zlibs =
            static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
        EXPECT_EQ(values.crc32, (flags & ATTRIBUTES_CRC32) != 0 ? zlibs : 0u);
        EXPECT_EQ(values.md5, (flags & ATTRIBUTES_MD5) != 0
                                  ? digest::md5Of(bytes.data(), bytes.size())
                                  : digest::Md5Digest{});
        const auto found = expected.find(name);
        if (found == expected.end()) continue;
        ++checked;
        EXPECT_EQ(bytes, found->second.content);
        const std::uint64_t time =
            found->second.modified < 0 ? 0 : archive::fileTimeOf(found->second.modified);
        EXPECT_EQ(values.fileTime, (flags & ATTRIBUTES_TIME) != 0 ? time : 0u);
    }
    EXPECT_EQ(checked, expected.size());
}

void expectRuns(const ChildResult& result, int exitCode = 0) {
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, exitCode) << result.out << result.err;
}

// The tree's files as expected entries, with their times now.
void noteTree(const TempDir& dir, const std::map<std::string, Bytes>& tree,
              std::map<std::string, Expected>& expected) {
    for (const auto& [path, content] : tree) {
        std::string name = path;
        std::replace(name.begin(), name.end(), '/', '\\');
        expected[archive::storedName(name.c_str())] =
            Expected{content, modifiedNanoseconds(dir / ("mod/" + path))};
    }
}

TEST(Attributes, AreKeptExactThroughEveryWritingCommand) {
    const std::map<std::string, Bytes> tree = {
        {"units/footman.txt", makeContent(Content::Compressible, 30000, 1)},
        {"units/peasant.mdx", makeContent(Content::Random, 9000, 2)},
        {"maps/one.w3m", makeContent(Content::Compressible, 700, 3)},
        {"empty.txt", {}},
    };
    for (const char* mode : {"0", "23"}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        TempDir dir;
        for (const auto& [path, content] : tree) writeFile(dir / ("mod/" + path), content);
        std::map<std::string, Expected> expected;
        noteTree(dir, tree, expected);
        // Made with every value.
        expectRuns(companion({"sync", "game.mpq", "mod", "--mode", mode, "--attributes"}, dir));
        expectAttributesExact(dir / "game.mpq", ATTRIBUTES_ALL, expected);
        // add: a new file and one replaced.
        writeFile(dir / "more/units/knight.txt", textOf("the knight's lines"));
        writeFile(dir / "more/maps/one.w3m", makeContent(Content::Compressible, 900, 4));
        expectRuns(companion({"add", "game.mpq", "--root", "more", "more", "--mode", mode}, dir));
        expected["UNITS\\KNIGHT.TXT"] = {textOf("the knight's lines"),
                                         modifiedNanoseconds(dir / "more/units/knight.txt")};
        expected["MAPS\\ONE.W3M"] = {readAll(dir / "more/maps/one.w3m"),
                                     modifiedNanoseconds(dir / "more/maps/one.w3m")};
        expectAttributesExact(dir / "game.mpq", ATTRIBUTES_ALL, expected);
        // rename: under encryption the block is copied under the new key.
        expectRuns(companion({"rename", "game.mpq", "units\\peasant.mdx", "maps\\grunt.mdx"}, dir));
        expected["MAPS\\GRUNT.MDX"] = expected["UNITS\\PEASANT.MDX"];
        expected.erase("UNITS\\PEASANT.MDX");
        expectAttributesExact(dir / "game.mpq", ATTRIBUTES_ALL, expected);
        // remove.
        expectRuns(companion({"remove", "game.mpq", "units\\knight.txt"}, dir));
        expected.erase("UNITS\\KNIGHT.TXT");
        expectAttributesExact(dir / "game.mpq", ATTRIBUTES_ALL, expected);
        // copy from an archive without (attributes): its content digested, no time.
        writeFile(dir / "other/war3map.j", textOf("function main takes nothing returns nothing"));
        expectRuns(companion({"sync", "other.mpq", "other", "--mode", mode}, dir));
        expectRuns(companion({"copy", "other.mpq", "game.mpq", "war3map.j"}, dir));
        expected["WAR3MAP.J"] = {textOf("function main takes nothing returns nothing"), -1};
        expectAttributesExact(dir / "game.mpq", ATTRIBUTES_ALL, expected);
        // compact: the blocks renumbered, the values with them.
        expectRuns(companion({"compact", "game.mpq"}, dir));
        expectAttributesExact(dir / "game.mpq", ATTRIBUTES_ALL, expected);
        // sync in place: the tree as it was, one file changed, another gone.
        writeFile(dir / "mod/units/footman.txt", makeContent(Content::Compressible, 30001, 5));
        fs::remove(dir / "mod/empty.txt");
        std::map<std::string, Bytes> changed = tree;
        changed["units/footman.txt"] = readAll(dir / "mod/units/footman.txt");
        changed.erase("empty.txt");
        expected.clear();
        noteTree(dir, changed, expected);
        const ChildResult synced = companion({"sync", "game.mpq", "mod", "--mode", mode}, dir);
        expectRuns(synced);
        expectAttributesExact(dir / "game.mpq", ATTRIBUTES_ALL, expected);
        // sync written anew: every file replaced, much dead space left.
        for (const auto& [path, content] : changed) {
            Bytes other = content;
            other.push_back('!');
            changed[path] = other;
            writeFile(dir / ("mod/" + path), other);
        }
        expected.clear();
        noteTree(dir, changed, expected);
        const ChildResult anew = companion({"sync", "game.mpq", "mod", "--mode", mode}, dir);
        expectRuns(anew);
        EXPECT_NE(anew.out.find("written anew"), std::string::npos) << anew.out;
        expectAttributesExact(dir / "game.mpq", ATTRIBUTES_ALL, expected);
        expectRuns(companion({"verify", "game.mpq", "--against", "mod", "--mode", mode}, dir));
    }
}

TEST(Attributes, NewAndSyncMakeTheFlagsAskedAndWithoutTimesTheSameBytes) {
    TempDir dir;
    writeFile(dir / "mod/a.txt", textOf("alpha"));
    writeFile(dir / "mod/b/c.txt", makeContent(Content::Compressible, 5000, 7));
    expectRuns(companion({"new", "empty.mpq", "--attributes=md5,crc32"}, dir));
    expectAttributesExact(dir / "empty.mpq", ATTRIBUTES_CRC32 | ATTRIBUTES_MD5, {});
    expectRuns(companion({"sync", "one.mpq", "mod", "--attributes=crc32,md5"}, dir));
    setModified(dir / "mod/a.txt", 1000000000);
    setModified(dir / "mod/b/c.txt", 1200000000);
    expectRuns(companion({"sync", "two.mpq", "mod", "--attributes=crc32,md5"}, dir));
    EXPECT_EQ(readAll(dir / "one.mpq"), readAll(dir / "two.mpq"));
    expectRuns(companion({"sync", "three.mpq", "mod", "--attributes=time"}, dir));
    expectAttributesExact(dir / "three.mpq", ATTRIBUTES_TIME,
                          {{"A.TXT", {textOf("alpha"), 1000000000LL * 1000000000}}});
    const ChildResult wrong = companion({"sync", "four.mpq", "mod", "--attributes=crc,md5"}, dir);
    expectRuns(wrong, 2);
    EXPECT_EQ(wrong.err.substr(0, wrong.err.find('\n') + 1),
              "quentar-archive: --attributes=crc,md5: crc: no value of (attributes) (crc32, time, "
              "md5)\n");
    EXPECT_FALSE(fs::exists(dir / "four.mpq"));
}

// The block of (attributes), stored plain (mode 0), at its place in the archive's file.
std::uint64_t attributesPlace(const std::string& path) {
    archive::Archive archive;
    EXPECT_TRUE(archive::openArchive(readAll(path), archive));
    const std::int64_t slot = archive::findFileSlot(archive, archive::ATTRIBUTES_NAME, 0);
    EXPECT_GE(slot, 0);
    const archive::BlockEntry& block =
        archive.blockTable[archive.hashTable[static_cast<std::size_t>(slot)].blockIndex];
    EXPECT_EQ(block.flags, BLOCK_EXISTS);
    return archive.archiveStart + block.filePos;
}

TEST(Attributes, StaleOrWrongAreReportedByVerifyAndMadeExactBySync) {
    TempDir dir;
    writeFile(dir / "mod/a.txt", textOf("alpha"));
    writeFile(dir / "mod/units/b.txt", makeContent(Content::Compressible, 3000, 8));
    expectRuns(companion({"sync", "game.mpq", "mod", "--mode", "0", "--attributes"}, dir));
    expectRuns(companion({"verify", "game.mpq"}, dir));
    // The tool adds a file and leaves (attributes) as it was: one block short.
    writeFile(dir / "extra.txt", textOf("added by the tool"));
    const ChildResult tool = runChild({QUENTAR_TOOL_PATH, "game.mpq", "extra.txt", "0"}, dir.path);
    expectRuns(tool);
    const ChildResult stale = companion({"verify", "game.mpq"}, dir);
    expectRuns(stale, 1);
    EXPECT_NE(stale.out.find("(attributes) covers 4 of the 5 block entries: not block 4; the "
                             "next sync makes it exact"),
              std::string::npos)
        << stale.out;
    const ChildResult repaired = companion({"sync", "game.mpq", "mod", "--mode", "0"}, dir);
    expectRuns(repaired);
    EXPECT_NE(repaired.out.find("made exact (attributes)"), std::string::npos) << repaired.out;
    expectRuns(companion({"verify", "game.mpq"}, dir));
    // A CRC-32 recorded wrong (the first entry, a.txt's): verify names it; a sync that reads the
    // file makes it exact.
    Bytes image = readAll(dir / "game.mpq");
    const std::uint64_t at = attributesPlace(dir / "game.mpq") + archive::ATTRIBUTES_HEADER_BYTES;
    image[at] ^= 0x5A;
    writeAll(dir / "game.mpq", image);
    const ChildResult wrong = companion({"verify", "game.mpq"}, dir);
    expectRuns(wrong, 1);
    EXPECT_NE(wrong.out.find("(attributes) records the CRC-32 "), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.out.find(" for a.txt (block 0), whose data give "), std::string::npos)
        << wrong.out;
    expectRuns(companion({"sync", "game.mpq", "mod", "--mode", "0", "--checksum"}, dir));
    expectRuns(companion({"verify", "game.mpq"}, dir));
}

std::string judged(const ChildResult& result, const std::string& name) {
    const std::size_t at = result.out.find(name + ": ");
    if (at == std::string::npos) return "(not judged)";
    const std::size_t end = result.out.find('\n', at);
    return result.out.substr(at + name.size() + 2, end - at - name.size() - 2);
}

TEST(Attributes, TheQuickCheckKeepsTheSameSizeAndTimeUnreadAndChecksumFindsTheChange) {
    TempDir dir;
    const Bytes original = makeContent(Content::Compressible, 4000, 9);
    writeFile(dir / "mod/a.txt", original);
    writeFile(dir / "mod/b.txt", textOf("bravo"));
    setModified(dir / "mod/a.txt", 1300000000);
    expectRuns(companion({"sync", "timed.mpq", "mod", "--mode", "23", "--attributes"}, dir));
    expectRuns(companion({"sync", "plain.mpq", "mod", "--mode", "23"}, dir));
    // The same size and time, one byte other: what only reading tells.
    Bytes changed = original;
    changed[100] ^= 1;
    writeAll(dir / "mod/a.txt", changed);
    setModified(dir / "mod/a.txt", 1300000000);
    struct Case {
        const char* archive;
        std::vector<std::string> options;
        const char* judgement;
        const char* verb;
    };
    const Case cases[] = {
        {"timed.mpq", {}, "the same size, mode and time, not read", "would keep a.txt"},
        {"timed.mpq", {"--checksum"}, "another MD5", "would replace a.txt"},
        {"plain.mpq", {}, "another content, read back", "would replace a.txt"},
        {"plain.mpq", {"--checksum"}, "another content, read back", "would replace a.txt"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"sync", c.archive,   "mod",      "--mode",
                                         "23",   "--dry-run", "--verbose"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(std::string(c.archive) + (c.options.empty() ? "" : " " + c.options[0]));
        const ChildResult run = companion(args, dir);
        expectRuns(run);
        EXPECT_EQ(judged(run, "a.txt"), c.judgement) << run.out;
        EXPECT_NE(run.out.find(c.verb), std::string::npos) << run.out;
    }
    // A file only touched: read back, kept, its new time recorded, then quick again.
    writeAll(dir / "mod/a.txt", original);
    setModified(dir / "mod/a.txt", 1400000000);
    const ChildResult touched =
        companion({"sync", "timed.mpq", "mod", "--mode", "23", "--verbose"}, dir);
    expectRuns(touched);
    EXPECT_EQ(judged(touched, "a.txt"), "the same content, read back") << touched.out;
    EXPECT_NE(touched.out.find("made exact (attributes)"), std::string::npos) << touched.out;
    const ChildResult again =
        companion({"sync", "timed.mpq", "mod", "--mode", "23", "--verbose"}, dir);
    expectRuns(again);
    EXPECT_EQ(judged(again, "a.txt"), "the same size, mode and time, not read") << again.out;
    EXPECT_NE(again.out.find("nothing to write"), std::string::npos) << again.out;
    // Another mode is a change whatever the content.
    const ChildResult other =
        companion({"sync", "timed.mpq", "mod", "--mode", "3", "--dry-run", "--verbose"}, dir);
    EXPECT_EQ(judged(other, "b.txt"), "another mode") << other.out;
}

}  // namespace
}  // namespace quentar::testing
