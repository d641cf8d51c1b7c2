// The companion on archives that other tools of the format made (the fixtures of
// tests/archive/builder/other_kinds.h): list names each kind, extract and extract --all read
// every kind read here byte for byte and refuse by name and type byte what cannot be read here
// while the rest is extracted, verify tells those apart from damage, a deletion marker is never
// extracted, compact, copy and rename carry each kind over readable, and sync keeps each kind
// read here whose file is the same as it is stored.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "archive/format/text_format.h"
#include "archive/read/archive_reader.h"
#include "compress/other_streams.h"
#include "tests/archive/builder/other_kinds.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/companion_runner.h"

namespace quentar::testing {
namespace {

using namespace archive;

constexpr std::uint32_t kSectorSize = 4096;  // sector shift 3
constexpr std::uint32_t kAdjusted = BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED;

struct OtherFile {
    const char* name;  // as the listfile spells it
    std::uint32_t flags;
    std::uint8_t type;
};

// Every kind read here, in cipher modes, then what cannot be read here and a deletion marker.
const OtherFile kReadable[] = {
    {"maps\\zlib.w3m", BLOCK_COMPRESSED | kAdjusted, SECTOR_TYPE_ZLIB},
    {"maps\\bzip2.w3m", BLOCK_COMPRESSED | BLOCK_ENCRYPTED, SECTOR_TYPE_BZIP2},
    {"units\\checked.mdx", BLOCK_COMPRESSED | OTHER_SECTOR_CHECKSUMS | kAdjusted, SECTOR_TYPE_ZLIB},
    {"units\\bare.mdx", BLOCK_IMPLODED | OTHER_SECTOR_CHECKSUMS | BLOCK_ENCRYPTED, 0},
    {"scripts\\unit.j", BLOCK_COMPRESSED | OTHER_SINGLE_UNIT | kAdjusted, SECTOR_TYPE_BZIP2},
    {"scripts\\imploded.j", BLOCK_IMPLODED | OTHER_SINGLE_UNIT | BLOCK_ENCRYPTED, 0},
    {"scripts\\plain.j", OTHER_SINGLE_UNIT | kAdjusted, 0},
};
const OtherFile kUnreadable[] = {
    {"sound\\voice.wav", BLOCK_COMPRESSED | kAdjusted, 0x41},
    {"sound\\stereo.wav", BLOCK_COMPRESSED | OTHER_SINGLE_UNIT, 0x80},
};
constexpr const char* kMarker = "old\\gone.txt";

bool readHere(std::uint8_t type) {
    if (type == SECTOR_TYPE_ZLIB)
        return compress::streamDecoderAvailable(compress::StreamFormat::Zlib);
    if (type == SECTOR_TYPE_BZIP2)
        return compress::streamDecoderAvailable(compress::StreamFormat::Bzip2);
    return true;
}

struct Made {
    Bytes bytes;
    std::map<std::string, Bytes> contents;  // by the listfile's spelling
};

// The archive behind bytes of its own, a block no entry reaches first, so that a compaction
// moves every block (and every adjusted key with it). For a sync that is to update it in place:
// no such block, and a large plain file that the rest's replacements leave most of the data.
constexpr const char* kBallast = "ballast.bin";
Made otherToolsArchive(bool forSync = false) {
    Made made;
    ArchiveRecipe recipe;
    recipe.prefix = makeContent(Content::Pattern, 512, 1);
    recipe.sectorShift = 3;
    recipe.hashTableEntries = 64;
    FileRecipe lost = fileOf("lost.bin", makeContent(Content::Random, 3000, 2));
    lost.hashed = false;
    if (!forSync) recipe.files.push_back(lost);
    std::vector<std::string> names;
    std::uint32_t seed = 10;
    std::vector<OtherFile> all(std::begin(kReadable), std::end(kReadable));
    all.insert(all.end(), std::begin(kUnreadable), std::end(kUnreadable));
    {
        for (const OtherFile& file : all) {
            const Bytes content = makeContent(Content::Compressible, 2 * kSectorSize + 500, ++seed);
            recipe.files.push_back(otherKindFile(file.name, content, BLOCK_EXISTS | file.flags,
                                                 file.type, kSectorSize,
                                                 makeContent(Content::Random, 12, seed)));
            names.push_back(file.name);
            made.contents[file.name] = content;
        }
    }
    recipe.files.push_back(fileOf(kMarker, {}, BLOCK_EXISTS | OTHER_DELETION_MARKER));
    names.push_back(kMarker);
    if (forSync) {
        made.contents[kBallast] = makeContent(Content::Random, 256 * 1024, 3);
        recipe.files.push_back(fileOf(kBallast, made.contents[kBallast]));
        names.push_back(kBallast);
    }
    recipe.files.push_back(fileOf(LISTFILE_NAME, listfileBytes(names)));
    made.bytes = buildArchive(recipe).bytes;
    return made;
}

// Every file extract --all writes of `archive`, and its outcome.
struct Extracted {
    ChildResult run;
    std::map<std::string, Bytes> files;
};

Extracted extractAll(const TempDir& dir, const std::string& archive, const std::string& out) {
    Extracted e;
    e.run = companion({"extract", archive, "--all", out}, dir);
    e.files = filesBelow(dir / out, '\\');
    return e;
}

// What an archive made by other tools reads back as: every readable kind byte for byte, every
// other refused by name and type byte, the marker passed over.
void expectReadBack(const TempDir& dir, const std::string& archive, const Made& made,
                    const std::string& out) {
    const Extracted e = extractAll(dir, archive, out);
    EXPECT_EQ(e.run.exitCode, 1) << e.run.err;
    std::size_t readable = 0;
    for (const OtherFile& file : kReadable) {
        if (!readHere(file.type)) continue;
        ++readable;
        const auto at = e.files.find(file.name);
        ASSERT_NE(at, e.files.end()) << file.name << "\n" << e.run.err;
        EXPECT_EQ(at->second, made.contents.at(file.name)) << file.name;
    }
    EXPECT_EQ(e.files.size(), readable);
    // Named with the type byte, wherever the blocks lie now.
    for (const auto& [name, fault] :
         {std::pair{"refused sound\\voice.wav: block ",
                    " sector 0: compression type 0x41, which cannot be read here\n"},
          std::pair{"refused sound\\stereo.wav: block ",
                    ": compression type 0x80, which cannot be read here\n"}}) {
        const std::size_t at = e.run.err.find(name);
        ASSERT_NE(at, std::string::npos) << e.run.err;
        const std::string line = e.run.err.substr(at, e.run.err.find('\n', at) + 1 - at);
        EXPECT_NE(line.find(fault), std::string::npos) << line;
    }
    EXPECT_EQ(e.run.err.find("gone.txt"), std::string::npos) << e.run.err;
    const std::size_t refused = 2 + (std::size(kReadable) - readable);
    EXPECT_NE(e.run.out.find(std::to_string(readable) + " extracted, " + std::to_string(refused) +
                             " refused, 0 failed"),
              std::string::npos)
        << e.run.out;
}

TEST(CompanionOtherKinds, ExtractReadsEveryKindAndRefusesWhatCannotBeReadHereByName) {
    TempDir dir;
    const Made made = otherToolsArchive();
    writeAll(dir / "game.mpq", made.bytes);
    expectReadBack(dir, "game.mpq", made, "out");

    ChildResult one = companion({"extract", "game.mpq", "maps\\zlib.w3m", "zlib.w3m"}, dir);
    if (readHere(SECTOR_TYPE_ZLIB)) {
        EXPECT_EQ(one.exitCode, 0) << one.err;
        EXPECT_EQ(readAll(dir / "zlib.w3m"), made.contents.at("maps\\zlib.w3m"));
    }
    one = companion({"extract", "game.mpq", "sound\\voice.wav", "voice.wav"}, dir);
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(one.err,
              "quentar-archive: cannot extract sound\\voice.wav: block 8 sector 0: compression "
              "type 0x41, which cannot be read here\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "voice.wav"));
    one = companion({"extract", "game.mpq", kMarker, "gone.txt"}, dir);
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(one.err, "quentar-archive: old\\gone.txt is a deletion marker: it holds no file\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "gone.txt"));
}

TEST(CompanionOtherKinds, ListNamesEveryKind) {
    TempDir dir;
    writeAll(dir / "game.mpq", otherToolsArchive().bytes);
    const ChildResult run = companion({"list", "game.mpq"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::pair<const char*, const char*> rows[] = {
        {"maps\\zlib.w3m", "compressed (zlib), encrypted (adjusted key)"},
        {"maps\\bzip2.w3m", "compressed (bzip2), encrypted"},
        {"units\\checked.mdx", "compressed (zlib), sector checksums, encrypted (adjusted key)"},
        {"units\\bare.mdx", "imploded, sector checksums, encrypted"},
        {"scripts\\unit.j", "compressed (bzip2), single unit, encrypted (adjusted key)"},
        {"scripts\\imploded.j", "imploded, single unit, encrypted"},
        {"scripts\\plain.j", "uncompressed, single unit, encrypted (adjusted key)"},
        {"sound\\voice.wav", "compressed (type 0x41), encrypted (adjusted key)"},
        {"sound\\stereo.wav", "compressed (type 0x80), single unit"},
        {kMarker, "deletion marker"},
    };
    for (const auto& [name, words] : rows) {
        std::string line;
        for (std::size_t at = 0; at < run.out.size();) {
            const std::size_t end = run.out.find('\n', at);
            const std::string candidate = run.out.substr(at, end - at);
            if (candidate.size() >= std::string(name).size() &&
                candidate.compare(candidate.size() - std::string(name).size(), std::string::npos,
                                  name) == 0) {
                line = candidate;
            }
            at = end == std::string::npos ? run.out.size() : end + 1;
        }
        EXPECT_NE(line.find(std::string(words) + "  "), std::string::npos)
            << name << ": " << line << "\n"
            << run.out;
    }
    const ChildResult slots = companion({"list", "game.mpq", "--slots"}, dir);
    EXPECT_NE(slots.out.find("(exists compressed single-unit)"), std::string::npos) << slots.out;
    EXPECT_NE(slots.out.find("(exists deletion-marker)"), std::string::npos) << slots.out;
    EXPECT_NE(slots.out.find("encrypted imploded sector-checksums)"), std::string::npos)
        << slots.out;
}

TEST(CompanionOtherKinds, VerifyTellsWhatCannotBeReadHereApartFromDamage) {
    TempDir dir;
    writeAll(dir / "game.mpq", otherToolsArchive().bytes);
    const ChildResult run = companion({"verify", "game.mpq"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("sound\\voice.wav: block 8 sector 0: compression type 0x41, which "
                           "cannot be read here\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("sound\\stereo.wav: block 9: compression type 0x80, which cannot be "
                           "read here\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("2 blocks hold sector checksums of other tools, which were passed "
                           "over, not checked\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("game.mpq: ok\n"), std::string::npos) << run.out;
}

TEST(CompanionOtherKinds, CompactCopyAndRenameKeepEveryKindReadable) {
    TempDir dir;
    const Made made = otherToolsArchive();
    writeAll(dir / "game.mpq", made.bytes);
    // Every block moves: the unreached one ahead of them goes.
    ChildResult run = companion({"compact", "game.mpq"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_LT(readAll(dir / "game.mpq").size(), made.bytes.size());
    expectReadBack(dir, "game.mpq", made, "compacted");
    run = companion({"verify", "game.mpq"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.out;

    // Into another archive, its data elsewhere: each block as it is stored, re-keyed where the
    // key follows the position.
    run = companion({"new", "copy.mpq", "--entries", "64", "--sector-shift", "3"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = companion({"copy", "game.mpq", "copy.mpq"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectReadBack(dir, "copy.mpq", made, "copied");

    // A new name changes every encrypted block's key: each is encrypted again.
    const struct {
        const char* from;
        const char* to;
        std::uint8_t type;
    } renames[] = {{"maps\\zlib.w3m", "maps\\renamed.w3m", SECTOR_TYPE_ZLIB},
                   {"scripts\\unit.j", "scripts\\renamed.j", SECTOR_TYPE_BZIP2},
                   {"units\\checked.mdx", "units\\renamed.mdx", SECTOR_TYPE_ZLIB},
                   {"scripts\\plain.j", "scripts\\plain2.j", 0}};
    for (const auto& r : renames) {
        SCOPED_TRACE(r.to);
        run = companion({"rename", "copy.mpq", r.from, r.to}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (!readHere(r.type)) continue;
        run = companion({"extract", "copy.mpq", r.to, "renamed.bin"}, dir);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readAll(dir / "renamed.bin"), made.contents.at(r.from));
    }
}

// An entry's block as it lies in the archive: where, its entry, and its stored bytes.
struct StoredBlock {
    BlockEntry entry{};
    Bytes bytes;
};

StoredBlock storedBlock(const Bytes& archiveBytes, const std::string& name) {
    Archive archive;
    EXPECT_TRUE(openArchive(archiveBytes, archive));
    const std::int64_t slot = findFileSlot(archive, name.c_str(), 0);
    EXPECT_GE(slot, 0) << name;
    if (slot < 0) return {};
    StoredBlock block;
    block.entry = archive.blockTable[archive.hashTable[static_cast<std::size_t>(slot)].blockIndex];
    const auto at =
        static_cast<std::ptrdiff_t>(std::uint64_t{archive.archiveStart} + block.entry.filePos);
    block.bytes.assign(archiveBytes.begin() + at,
                       archiveBytes.begin() + at + block.entry.compressedSize);
    return block;
}

TEST(CompanionOtherKinds, SyncKeepsEachKindReadHereWhoseFileIsTheSameAsItIsStored) {
    TempDir dir;
    const Made made = otherToolsArchive(true);
    writeAll(dir / "game.mpq", made.bytes);
    // The tree: every file as the archive holds it but one, each under a mode that compresses
    // where its entry is compressed (another kind of compression where the entry's is zlib or
    // bzip2) and encrypts as its entry does.
    const struct {
        const char* name;
        const char* mode;
        bool same;  // the file's content is the entry's
    } files[] = {
        {"maps\\zlib.w3m", "13", true},     {"maps\\bzip2.w3m", "21", false},
        {"units\\checked.mdx", "23", true}, {"units\\bare.mdx", "11", true},
        {"scripts\\unit.j", "13", true},    {"scripts\\imploded.j", "21", true},
        {"scripts\\plain.j", "3", true},    {"sound\\voice.wav", "23", true},
        {"sound\\stereo.wav", "20", true},  {kBallast, "0", true},
    };
    std::vector<std::string> args = {"sync", "game.mpq", "tree", "--verbose"};
    std::map<std::string, Bytes> tree;
    for (const auto& file : files) {
        std::string path = file.name;
        std::replace(path.begin(), path.end(), '\\', '/');
        Bytes content = made.contents.at(file.name);
        if (!file.same) content[100] ^= 1;
        tree[file.name] = content;
        writeAll(dir / ("tree/" + path), content);
        args.insert(args.end(), {"--rule", path + "=" + file.mode});
    }
    // verify --against counts what sync keeps as the same, and in the mode the rules give.
    std::vector<std::string> against = {"verify", "game.mpq", "--against", "tree"};
    against.insert(against.end(), args.begin() + 4, args.end());
    const ChildResult compared = companion(against, dir);
    EXPECT_NE(compared.out.find("1 different, 0 missing, 0 extra, 0 in another mode"),
              std::string::npos)
        << compared.out;
    const ChildResult run = companion(args, dir);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Bytes synced = readAll(dir / "game.mpq");
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const auto at = static_cast<std::size_t>(&file - files);
        const bool kept =
            file.same && (at >= std::size(kReadable) + std::size(kUnreadable) ||
                          (at < std::size(kReadable) && readHere(kReadable[at].type)));
        const StoredBlock before = storedBlock(made.bytes, file.name);
        const StoredBlock after = storedBlock(synced, file.name);
        if (kept) {
            EXPECT_NE(run.out.find(std::string(file.name) + ": the same content, read back\n"),
                      std::string::npos)
                << run.out;
            EXPECT_EQ(after.entry.filePos, before.entry.filePos);
            EXPECT_EQ(after.entry.flags, before.entry.flags);
            EXPECT_EQ(after.bytes, before.bytes);
        } else {
            // Changed, or of a kind that cannot be read here: stored again in its mode.
            EXPECT_NE(run.out.find("replaced " + std::string(file.name) + "\n"), std::string::npos)
                << run.out;
            EXPECT_NE(after.entry.filePos, before.entry.filePos);
        }
    }
    const ChildResult extracted = companion({"extract", "game.mpq", "--all", "out"}, dir);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(filesBelow(dir / "out", '\\'), tree);
}

TEST(CompanionOtherKinds, AttributesRecordWhatEachKindDecodesTo) {
    TempDir dir;
    const Made made = otherToolsArchive();
    writeAll(dir / "game.mpq", made.bytes);
    ChildResult run = companion(
        {"new", "attrs.mpq", "--entries", "64", "--sector-shift", "3", "--attributes"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Copied as they are stored; their values taken from the content they decode to (verify
    // reads no deletion marker for them).
    run = companion({"copy", "game.mpq", "attrs.mpq"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = companion({"verify", "attrs.mpq"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    run = companion({"list", "attrs.mpq", "--json"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const OtherFile& file : kReadable) {
        if (!readHere(file.type)) continue;
        const Bytes& content = made.contents.at(file.name);
        const auto crc =
            static_cast<std::uint32_t>(crc32(0, content.data(), static_cast<uInt>(content.size())));
        EXPECT_NE(run.out.find("\"crc32\": \"" + hex(crc, 8) + "\""), std::string::npos)
            << file.name << "\n"
            << run.out;
    }
}

TEST(CompanionOtherKinds, SyncLeavesADeletionMarkerAsItIs) {
    TempDir dir;
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 64;
    recipe.files = {fileOf(kMarker, {}, BLOCK_EXISTS | OTHER_DELETION_MARKER),
                    fileOf("a.txt", textBytes("old a")),
                    fileOf(LISTFILE_NAME, listfileBytes({kMarker, "a.txt"}))};
    writeAll(dir / "game.mpq", buildArchive(recipe).bytes);
    std::filesystem::create_directories(dir / "tree");
    writeAll(dir / "tree/a.txt", textBytes("new a"));
    ChildResult run = companion({"sync", "game.mpq", "tree"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("0 removed"), std::string::npos) << run.out;
    run = companion({"list", "game.mpq"}, dir);
    EXPECT_NE(run.out.find("deletion marker  old\\gone.txt"), std::string::npos) << run.out;
    // The marker is no file of the tree: nothing extra, nothing missing.
    run = companion({"verify", "game.mpq", "--against", "tree"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("1 the same, 0 different, 0 missing, 0 extra"), std::string::npos)
        << run.out;
    run = companion({"extract", "game.mpq", "--all", "out"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(filesBelow(dir / "out", '\\').size(), 1u);
}

}  // namespace
}  // namespace quentar::testing
