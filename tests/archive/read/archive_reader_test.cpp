// The archive reader: archives made by the tests' builder read back in every block mode,
// its cipher calls checked against the tool's key forms, the header search, lookups, and the
// verifier and extractor on hostile archives.
#include "archive/read/archive_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/format/text_format.h"
#include "archive/read/archive_verify.h"
#include "archive/read/key_recovery.h"
#include "cipher/block_cipher.h"
#include "cipher/hash_string.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/test_data.h"

namespace quentar::archive {
namespace {

using archive::BLOCK_COMPRESSED;
using archive::BLOCK_ENCRYPTED;
using archive::BLOCK_EXISTS;
using archive::BLOCK_IMPLODED;
using archive::BLOCK_KEY_ADJUSTED;
using testing::Content;
using testing::makeContent;

// The adjustment alters the key of an encrypted file, so the two flags are used together here.
constexpr std::uint32_t ADJUSTED = BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED;

Archive openBuilt(const BuiltArchive& built) {
    Archive archive;
    // An EXPECT is used because googletest's ASSERT macros return without a value and do not
    // compile in a function that returns one. After a failure the test goes on with whatever
    // openArchive left behind.
    EXPECT_TRUE(openArchive(built.bytes, archive));
    return archive;
}

// A verifier that finds nothing gives an empty string, so comparing the result with "" makes a
// failure print each problem line.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// ---- Every block mode written by the builder reads back --------------------------------------

struct RoundTripCase {
    std::uint32_t flags;
    // Counted in sectors rather than bytes so that one row of sizes meets the sector boundary
    // under either shift.
    std::uint32_t sizeInSectors;  // 0: `extra` bytes only
    std::uint32_t extra;
    std::uint16_t shift;
    std::uint32_t offset;
};

// googletest needs unique names made of letters, digits and underscores. The name therefore takes
// in each field of the case, and substr(2) drops the prefix in front of the eight hex digits.
std::string roundTripName(const ::testing::TestParamInfo<RoundTripCase>& info) {
    const RoundTripCase& c = info.param;
    return "flags" + hex(c.flags, 8).substr(2) + "_" + std::to_string(c.sizeInSectors) + "sectors_plus" +
           std::to_string(c.extra) + "_shift" + std::to_string(c.shift) + "_at" +
           std::to_string(c.offset);
}

// Crosses 3 cipher modes, 3 compression modes, 7 sizes, 2 shifts and 2 offsets into 252 cases. The
// sizes lie around four bytes (1, 3, 4, 5) and around the sector boundary (one sector, one sector
// and a byte, three sectors and 100 bytes).
std::vector<RoundTripCase> roundTripCases() {
    std::vector<RoundTripCase> cases;
    const std::uint32_t cipherFlags[] = {0, BLOCK_ENCRYPTED, ADJUSTED};
    const std::uint32_t compression[] = {0, BLOCK_IMPLODED, BLOCK_COMPRESSED};
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 1}, {0, 3}, {0, 4}, {0, 5},
                                                             {1, 0}, {1, 1}, {3, 100}};
    for (std::uint32_t c : cipherFlags)
        for (std::uint32_t z : compression)
            for (auto [sectors, extra] : sizes)
                for (std::uint16_t shift : {std::uint16_t{0}, std::uint16_t{3}})
                    for (std::uint32_t offset : {0u, 512u})
                        cases.push_back({BLOCK_EXISTS | c | z, sectors, extra, shift, offset});
    return cases;
}

void PrintTo(const RoundTripCase& row, std::ostream* os) {
    *os << "flags " << hex(row.flags, 8) << ", " << row.sizeInSectors << " sectors + " << row.extra
        << " bytes, shift " << row.shift << ", at " << row.offset;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, BuiltFilesExtractAndVerify) {
    const RoundTripCase& c = GetParam();
    // Three sectors and 100 bytes come to 1636 bytes at shift 0 and 12388 at shift 3.
    std::size_t size = static_cast<std::size_t>(c.sizeInSectors) * (512u << c.shift) + c.extra;
    ArchiveRecipe recipe;
    // The filler in front moves the archive to c.offset, which must be a multiple of 256 for the
    // header search to find it.
    recipe.prefix.assign(c.offset, 0xA5);
    recipe.sectorShift = c.shift;
    recipe.files.push_back(fileOf("data\\target.bin", makeContent(Content::Random, size), c.flags));
    // The second file has flags and content of its own, so the tables and the data area are shared
    // and a reader that mixes up blocks shows itself.
    recipe.files.push_back(fileOf("OTHER.TXT", makeContent(Content::Pattern, 700, 3), ADJUSTED | BLOCK_EXISTS));
    BuiltArchive built = buildArchive(recipe);
    Archive archive = openBuilt(built);
    EXPECT_EQ(archive.archiveStart, c.offset);
    // The slot must be the one the builder reports, whichever case the name is typed in.
    EXPECT_EQ(findFileSlot(archive, "DATA\\TARGET.BIN", 0), built.fileSlots[0]);
    EXPECT_EQ(findFileSlot(archive, "data\\target.bin", 0), built.fileSlots[0]);
    for (const FileRecipe& file : recipe.files) {
        Bytes out;
        std::string error;
        // The ASSERT ends the test here, since comparing the content after a failed extraction
        // would only add noise.
        ASSERT_TRUE(extractFile(archive, file.name.c_str(), 0, out, error)) << error;
        EXPECT_EQ(out, file.content) << file.name;
    }
    EXPECT_EQ(joined(verifyArchive(archive)), "");
}

INSTANTIATE_TEST_SUITE_P(EveryBlockMode, RoundTrip, ::testing::ValuesIn(roundTripCases()),
                         roundTripName);

// ---- The builder encrypts exactly as the tool's cipher calls do -------------------------------

TEST(BuilderCipher, SectorsAndOffsetTableUseTheToolsKeyForms) {
    struct Row {
        std::uint32_t flags;
        bool compressed;
    };
    for (Row row : {Row{BLOCK_ENCRYPTED, false}, Row{ADJUSTED, false}, Row{BLOCK_ENCRYPTED, true},
                    Row{ADJUSTED, true}}) {
        const std::uint32_t sector = 512;
        Bytes content = makeContent(Content::Pattern, 2 * sector + 3);
        ArchiveRecipe recipe;
        recipe.prefix.assign(512, 0);
        recipe.sectorShift = 0;
        recipe.files.push_back(fileOf("DIR\\KEY.DAT", content,
                                    BLOCK_EXISTS | row.flags | (row.compressed ? BLOCK_COMPRESSED : 0u)));
        BuiltArchive built = buildArchive(recipe);
        const std::uint32_t dataStart = 512 + 32;
        const bool adjusted = row.flags == ADJUSTED;
        auto encrypt = [&](Bytes data, std::uint32_t addend) {
            if (adjusted) {
                const std::uint32_t key =
                    (cipher::hashString("KEY.DAT", cipher::HASH_TYPE_FILE_KEY) + dataStart) ^
                    static_cast<std::uint32_t>(content.size());
                cipher::encryptWithKey(key + addend, data.data(), static_cast<std::uint32_t>(data.size()));
            } else {
                cipher::encryptBlock("KEY.DAT", data.data(), static_cast<std::uint32_t>(data.size()), addend);
            }
            return data;
        };
        Bytes expected;
        if (row.compressed) {
            Bytes table(16);
            const std::uint32_t entries[] = {16, 16 + sector, 16 + 2 * sector, 16 + 2 * sector + 3};
            for (int i = 0; i < 4; ++i) archive::storeU32(table.data() + 4 * i, entries[i]);
            expected = encrypt(table, 0xFFFFFFFF);
        }
        for (std::uint32_t k = 0; k < 3; ++k) {
            Bytes part(content.begin() + static_cast<std::ptrdiff_t>(k * sector),
                       content.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>((k + 1) * sector, content.size())));
            Bytes stored = encrypt(part, k);
            expected.insert(expected.end(), stored.begin(), stored.end());
        }
        Bytes actual(built.bytes.begin() + dataStart,
                     built.bytes.begin() + static_cast<std::ptrdiff_t>(dataStart + expected.size()));
        EXPECT_EQ(actual, expected) << hex(row.flags) << " compressed " << row.compressed;
    }
}

TEST(Builder, EmptyArchiveHasTheCompanionDefaults) {
    // The arguments are the number of hash entries, the sector shift and the archive's start, as
    // the checks below show.
    Bytes bytes = emptyArchive(1024, 3, 768);
    Archive archive;
    ASSERT_TRUE(openArchive(bytes, archive));
    EXPECT_EQ(archive.archiveStart, 768u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 768), Bytes(768, 0));
    EXPECT_EQ(archive.header.hashTablePos, 32u);
    // The hash table takes 1024 * 16 = 16384 bytes behind the header. With no block entries, the
    // block table's position and the archive's end are both 16416.
    EXPECT_EQ(archive.header.blockTablePos, 32u + 1024 * 16);
    EXPECT_EQ(archive.header.archiveSize, 32u + 1024 * 16);
    EXPECT_EQ(archive.header.hashTableEntries, 1024u);
    EXPECT_EQ(archive.header.blockTableEntries, 0u);
    EXPECT_EQ(archive.header.sectorShift, 3u);
    EXPECT_EQ(archive.sectorSize, 4096u);
    EXPECT_EQ(bytes.size(), 768u + 32 + 1024 * 16);
    // An unused slot is marked by its block index, and its first hash is expected to be all ones
    // as well.
    for (const archive::HashEntry& entry : archive.hashTable) {
        EXPECT_EQ(entry.blockIndex, archive::HASH_ENTRY_EMPTY);
        EXPECT_EQ(entry.hashA, 0xFFFFFFFFu);
    }
    EXPECT_EQ(joined(verifyArchive(archive)), "");
}

// ---- Header search ---------------------------------------------------------------------------

TEST(HeaderSearch, CandidatesLieOnTheGridOfTwoHundredFiftySixBytes) {
    auto headerAt = [](std::size_t prefix) {
        ArchiveRecipe recipe;
        recipe.prefix.assign(prefix, 0);
        return buildArchive(recipe).bytes;
    };
    struct Row {
        const char* label;
        std::function<Bytes()> make;
        // Signed, because -1 stands for no header found.
        std::int64_t expected;
    };
    // The cut rows leave 31 of the header's 32 bytes. The size 0x12340020 passes because only its
    // low two bytes, 0x0020, are looked at, while 33 differs in them. In the row with two headers
    // the second lies at 1024, on the grid too, so only the order of the search decides.
    const Row rows[] = {
        {"at the start", [&] { return headerAt(0); }, 0},
        {"at 256", [&] { return headerAt(256); }, 256},
        {"at 512", [&] { return headerAt(512); }, 512},
        {"at 100, off the grid", [&] { return headerAt(100); }, -1},
        {"file shorter than a header", [&] { Bytes b = headerAt(0); b.resize(31); return b; }, -1},
        {"header cut by the end of the file",
         [&] { Bytes b = headerAt(256); b.resize(256 + 31); return b; }, -1},
        {"header size high bytes do not count",
         [] { ArchiveRecipe s; s.header.headerSize = 0x12340020; return buildArchive(s).bytes; }, 0},
        {"header size of 33 is no header",
         [] { ArchiveRecipe s; s.header.headerSize = 33; return buildArchive(s).bytes; }, -1},
        {"wrong magic", [] { ArchiveRecipe s; s.header.magic = 0x1B51504D; return buildArchive(s).bytes; }, -1},
        {"first of two headers wins",
         [&] { Bytes b = headerAt(0); b.resize(1024, 0); Bytes c = headerAt(0); b.insert(b.end(), c.begin(), c.end()); return b; }, 0},
        {"empty file", [] { return Bytes{}; }, -1},
    };
    for (const Row& row : rows) EXPECT_EQ(findArchiveHeader(row.make()), row.expected) << row.label;
}

// ---- Lookup by name and locale ---------------------------------------------------------------

// Names whose home slot in a table of `entries` is `home`, found by counting up.
std::vector<std::string> namesWithHome(std::uint32_t entries, std::uint32_t home, std::size_t count) {
    std::vector<std::string> names;
    // The loop ends only when enough names have been found, so home must be a slot that homeSlot
    // can return. Counting from 0 each time makes the result repeatable: a longer list starts with
    // the names of a shorter one.
    for (int i = 0; names.size() < count; ++i) {
        std::string name = "FILE" + std::to_string(i) + ".DAT";
        if (homeSlot(name, entries) == home) names.push_back(name);
    }
    return names;
}

TEST(Lookup, ProbesLikeTheToolAndHonoursTheLocale) {
    const std::uint32_t entries = 16;
    // Three different names that share home slot 5, so placing them side by side makes the lookup
    // step over collisions.
    const std::vector<std::string> chain = namesWithHome(entries, 5, 3);
    const std::string& a = chain[0];
    const std::string& b = chain[1];
    const std::string& c = chain[2];
    Bytes content = makeContent(Content::Pattern, 10);
    auto file = [&](const std::string& name, std::int64_t slot, std::uint32_t locale = 0) {
        FileRecipe f = fileOf(name, content);
        // A slot of -1 leaves the placement to the builder's own probe, and any other value pins
        // the file there, even where a probe could not reach it.
        f.slot = slot;
        f.locale = locale;
        return f;
    };
    struct Row {
        const char* label;
        std::function<void(ArchiveRecipe&)> prepare;
        std::string name;
        std::uint32_t locale;
        // -1 means not found, and -2 means the slot the builder chose for the last file.
        std::int64_t expected;
    };
    // The rows fix how a probe ends. A deleted slot is stepped over and an empty one stops it, so
    // with b at 7 a deleted slot 6 leads to it and an empty slot 6 hides it. Locales must match
    // exactly, with no fallback from 0 to 0x409. The full table holds c in its 16 slots under
    // locales 1 to 16, so neither an empty slot nor a match for locale 0 stops the probe, and it
    // has to notice that it is home again.
    const Row rows[] = {
        {"at its home slot", [&](ArchiveRecipe& s) { s.files = {file(a, 5)}; }, a, 0, 5},
        {"typed in lower case", [&](ArchiveRecipe& s) { s.files = {file("DIR\\X.TXT", -1)}; }, "dir\\x.txt", 0,
         homeSlot("DIR\\X.TXT", entries)},
        {"behind another name", [&](ArchiveRecipe& s) { s.files = {file(a, 5), file(b, 6)}; }, b, 0, 6},
        {"behind a deleted slot", [&](ArchiveRecipe& s) { s.files = {file(a, 5), file(b, 7)}; s.deletedSlots = {6}; }, b, 0, 7},
        {"behind an empty slot is lost", [&](ArchiveRecipe& s) { s.files = {file(a, 5), file(b, 7)}; }, b, 0, -1},
        {"a deleted slot whose hashes match is passed over",
         [&](ArchiveRecipe& s) {
             s.files = {file(c, 6)};
             // The deleted entry carries both hashes of the name and the wanted locale. Only its
             // block index tells it from a live one, so a lookup that compares hashes first must
             // still check that mark.
             s.rawHashEntries = {{5, {cipher::hashString(c.c_str(), 1), cipher::hashString(c.c_str(), 2), 0,
                                      archive::HASH_ENTRY_DELETED}}};
         }, c, 0, 6},
        {"only another locale: neutral not found", [&](ArchiveRecipe& s) { s.files = {file(a, 5, 0x409)}; }, a, 0, -1},
        {"only another locale: found in it", [&](ArchiveRecipe& s) { s.files = {file(a, 5, 0x409)}; }, a, 0x409, 5},
        {"neutral entry behind a localised one", [&](ArchiveRecipe& s) { s.files = {file(a, 5, 0x409), file(a, 6)}; }, a, 0, 6},
        {"wraps from the last slot to slot 0",
         [&](ArchiveRecipe& s) {
             // Both names have home 15. The first one found sits there, and the second, at index 1
             // of the longer list, is reached by stepping from the last slot to slot 0.
             std::string last = namesWithHome(entries, 15, 2)[1];
             s.files = {file(namesWithHome(entries, 15, 1)[0], 15), file(last, 0)};
         }, namesWithHome(entries, 15, 2)[1], 0, 0},
        {"full table without the name ends at home",
         [&](ArchiveRecipe& s) { for (std::uint32_t i = 0; i < entries; ++i) s.files.push_back(file(c, i, i + 1)); },
         c, 0, -1},
        {"table of one entry", [&](ArchiveRecipe& s) { s.hashTableEntries = 1; s.files = {file(a, -1)}; }, a, 0, 0},
        {"six entries cycle within part of the table",
         [&](ArchiveRecipe& s) { s.hashTableEntries = 6; s.files = {file(a, -1), file(a, -1, 1)}; },
         a, 1, -2},
        {"no entries at all", [&](ArchiveRecipe& s) { s.hashTableEntries = 0; s.files = {file(a, -1)}; }, a, 0, -1},
    };
    for (const Row& row : rows) {
        ArchiveRecipe recipe;
        // Set before prepare runs, so that a row can replace it with a table size of its own.
        recipe.hashTableEntries = entries;
        row.prepare(recipe);
        BuiltArchive built = buildArchive(recipe);
        Archive archive = openBuilt(built);
        std::int64_t expected = row.expected;
        if (expected == -2) {
            // Wherever the builder's own probe put the file: the two probes must agree.
            expected = built.fileSlots.back();
            // Without this, a builder that found no slot would report a negative number, and a
            // lookup that failed in the same way would pass.
            ASSERT_GE(expected, 0) << row.label;
        }
        EXPECT_EQ(findFileSlot(archive, row.name.c_str(), row.locale), expected) << row.label;
    }
}

TEST(Lookup, StopsAtTheEndOfAHashTableCutShort) {
    ArchiveRecipe recipe;
    recipe.hashTableEntries = 16;
    std::string name = namesWithHome(16, 12, 1)[0];
    recipe.files = {fileOf(name, makeContent(Content::Pattern, 40))};
    BuiltArchive built = buildArchive(recipe);
    // Keeps eight whole hash entries and 7 bytes of the ninth, while the header still claims 16.
    // The recipe has no prefix, so hashTablePos is also a position in the file.
    Bytes cut(built.bytes.begin(), built.bytes.begin() + built.header.hashTablePos + 8 * 16 + 7);
    Archive archive;
    // A table cut short does not stop the archive from opening. The loss is reported through
    // hashTableComplete, and the broken ninth entry is dropped.
    ASSERT_TRUE(openArchive(cut, archive));
    EXPECT_FALSE(archive.hashTableComplete);
    EXPECT_EQ(archive.hashTable.size(), 8u);
    EXPECT_TRUE(archive.blockTable.empty());
    // The name's home is slot 12, past the eight entries that were loaded, so the lookup must
    // check the loaded size and not rely on the header's count.
    EXPECT_EQ(findFileSlot(archive, name.c_str(), 0), -1);
    Bytes out;
    std::string error;
    EXPECT_FALSE(extractFile(archive, name.c_str(), 0, out, error));
}

// ---- The verifier names what is wrong --------------------------------------------------------

struct HostileCase {
    // prepare changes the recipe before the build, for faults the builder can write. mangle
    // changes the finished bytes, for damage such as a cut file.
    const char* label;
    std::function<void(ArchiveRecipe&)> prepare;
    std::function<void(Bytes&, const BuiltArchive&)> mangle;  // may be empty
    const char* problem;                                       // a part of one problem line
};

// 5000 bytes make two sectors of 4096 and 904 under the recipe's default sector size, and the
// offset tables in the rows below rely on that.
FileRecipe plainFile(std::uint32_t flags = BLOCK_EXISTS, std::size_t size = 5000) {
    return fileOf("UNITS\\A.MDX", makeContent(Content::Pattern, size), flags);
}

// A correct offset table for the 5000-byte file is 12, 4108, 5012: three entries of 4 bytes, then
// 4096 and 904 bytes of data. Most table rows change one entry, so 4109 makes sector 0 one byte
// too long. In the encrypted row, 4000 leaves 1012 bytes for a sector of 904, so even the right
// key gives an invalid table. Elsewhere, the size 32 + 5000 + 255 ends one byte before the hash
// table does, and 0xFFFFFF00 + 256 is 4294967296, a sum that 32 bits cannot hold.
std::vector<HostileCase> hostileCases() {
    const std::uint32_t compressed = BLOCK_EXISTS | BLOCK_COMPRESSED;
    return {
        {"sector shift 23", [](ArchiveRecipe& s) { s.header.sectorShift = 23; }, {}, "sector shift 0x17"},
        {"no hash entries", [](ArchiveRecipe& s) { s.header.hashTableEntries = 0; }, {}, "no entries"},
        {"hash table past the archive size",
         [](ArchiveRecipe& s) { s.files = {plainFile()}; s.header.archiveSize = 32 + 5000 + 255; }, {},
         "past the archive size"},
        {"sum of position and size passes 32 bits",
         [](ArchiveRecipe& s) { s.header.hashTablePos = 0xFFFFFF00; }, {}, "the hash table ends at 4294967296"},
        {"table size passes 32 bits",
         [](ArchiveRecipe& s) { s.header.hashTableEntries = 0x10000010; }, {}, "past the archive size"},
        {"block table ahead of the hash table", [](ArchiveRecipe& s) { s.blockTableFirst = true; s.files = {plainFile()}; },
         {}, "does not follow the hash table"},
        {"gap between the tables", [](ArchiveRecipe& s) { s.tableGap = 16; }, {}, "does not follow the hash table"},
        {"data behind the tables", [](ArchiveRecipe& s) { s.trailer.assign(20, 1); }, {}, "is not the block table's end"},
        {"block table cut by the end of the file", [](ArchiveRecipe& s) { s.files = {plainFile()}; },
         [](Bytes& b, const BuiltArchive&) { b.resize(b.size() - 1); }, "block table: reaches past the end"},
        {"archive past the end of the file", [](ArchiveRecipe& s) { s.files = {plainFile()}; },
         [](Bytes& b, const BuiltArchive&) { b.resize(b.size() - 1); }, "past the end of the file at"},
        {"hash slot beyond the block table",
         [](ArchiveRecipe& s) { s.rawHashEntries = {{3, {1, 2, 0, 7}}}; }, {}, "hash slot 3: block 7 lies beyond"},
        {"hash slot on a free block entry",
         [](ArchiveRecipe& s) { s.extraBlocks = {{0, 0, 0, 0}}; s.rawHashEntries = {{2, {1, 2, 0, 0}}}; }, {},
         "hash slot 2: block 0 holds no file"},
        {"data running into the tables",
         [](ArchiveRecipe& s) { FileRecipe f = plainFile(); f.blockOverride = archive::BlockEntry{32, 5001, 5001, BLOCK_EXISTS}; s.files = {f}; },
         {}, "runs into the tables"},
        {"data over the header",
         [](ArchiveRecipe& s) { FileRecipe f = plainFile(); f.blockOverride = archive::BlockEntry{0, 5000, 5000, BLOCK_EXISTS}; s.files = {f}; },
         {}, "overlaps the header"},
        {"data past the end of the file",
         [](ArchiveRecipe& s) { s.extraBlocks = {{32, 0xFFFFFF00, 0xFFFFFF00, BLOCK_EXISTS}}; }, {},
         "block 0: data reaches past the end of the file"},
        {"uncompressed block of two sizes",
         [](ArchiveRecipe& s) { FileRecipe f = plainFile(); f.blockOverride = archive::BlockEntry{32, 5000, 4999, BLOCK_EXISTS}; s.files = {f}; },
         {}, "differs from the file size"},
        {"offset table entry 0 wrong",
         [=](ArchiveRecipe& s) { FileRecipe f = plainFile(compressed); f.offsetTable = {8, 4108, 5012}; s.files = {f}; }, {},
         "entry 0 is 8, not the table's size 12"},
        {"offset table going down",
         [=](ArchiveRecipe& s) { FileRecipe f = plainFile(compressed); f.offsetTable = {12, 4108, 4000}; s.files = {f}; }, {},
         "entry 2 (4000) is below entry 1 (4108)"},
        {"offset table not ending at the compressed size",
         [=](ArchiveRecipe& s) { FileRecipe f = plainFile(compressed); f.offsetTable = {12, 4108, 5011}; s.files = {f}; }, {},
         "not at the compressed size 5012"},
        {"stored sector longer than its size",
         [=](ArchiveRecipe& s) { FileRecipe f = plainFile(compressed); f.offsetTable = {12, 4109, 5012}; s.files = {f}; }, {},
         "sector 0 is stored in 4097 bytes, more than its 4096"},
        {"offset table too big for the block",
         [=](ArchiveRecipe& s) { FileRecipe f = plainFile(compressed); f.storedSectors = {Bytes(4)}; f.offsetTable = {}; f.blockOverride = archive::BlockEntry{32, 8, 5000, compressed}; s.files = {f}; },
         {}, "does not fit its 8 stored bytes"},
        {"encrypted offset table valid under no key",
         [=](ArchiveRecipe& s) { FileRecipe f = plainFile(compressed | BLOCK_ENCRYPTED); f.offsetTable = {12, 4000, 5012}; s.files = {f}; },
         {}, "valid under no key"},
    };
}

void PrintTo(const HostileCase& row, std::ostream* os) { *os << row.label; }

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, VerifierNamesTheProblem) {
    const HostileCase& c = GetParam();
    ArchiveRecipe recipe;
    c.prepare(recipe);
    BuiltArchive built = buildArchive(recipe);
    if (c.mangle) c.mangle(built.bytes, built);
    std::string problems = joined(verifyArchiveBytes(built.bytes));
    EXPECT_NE(problems.find(c.problem), std::string::npos) << problems;
    // And nothing that reads it fails harder than with a message.
    Archive archive;
    ASSERT_TRUE(openArchive(built.bytes, archive));
    for (std::uint32_t i = 0; i < archive.blockTable.size(); ++i) {
        Bytes out;
        std::string error;
        std::uint32_t key = 0;
        extractBlockWithKey(archive, i, entryKeyOf(archive, i, "A.MDX"), out, error);
        recoverFileKey(archive, i, key);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Hostile, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& param) {
                             std::string name;
                             for (const char* p = param.param.label; *p != '\0'; ++p) {
                                 // googletest allows no spaces or punctuation in test names, so
                                 // two labels must not differ in those alone. The cast matters
                                 // because isalnum is undefined for negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// ---- Extraction refuses what it cannot read --------------------------------------------------

TEST(Extract, RefusesHostileBlocksWithAMessage) {
    const std::uint32_t compressed = BLOCK_EXISTS | BLOCK_COMPRESSED;
    struct Row {
        const char* label;
        std::function<void(ArchiveRecipe&)> prepare;
        ExtractOptions options;
        const char* error;
    };
    const Row rows[] = {
        {"a compression type that cannot be read here",
         [=](ArchiveRecipe& s) { FileRecipe f = plainFile(compressed, 100); f.storedSectors = {Bytes{0x07, 1, 2, 3}}; s.files = {f}; },
         {}, "block 0 sector 0: compression type 0x07, which cannot be read here"},
        {"empty compressed sector",
         [=](ArchiveRecipe& s) { FileRecipe f = plainFile(compressed, 100); f.storedSectors = {Bytes{}}; s.files = {f}; },
         {}, "block 0 sector 0: an empty compressed sector"},
        {"implode stream of garbage",
         [](ArchiveRecipe& s) { FileRecipe f = plainFile(BLOCK_EXISTS | BLOCK_IMPLODED, 100); f.storedSectors = {Bytes{9, 9, 9}}; s.files = {f}; },
         {}, "block 0 sector 0: "},
        {"no usable sector size", [](ArchiveRecipe& s) { s.files = {plainFile()}; s.header.sectorShift = 0x00FF; }, {},
         "no usable sector size"},
        {"more than the limit", [](ArchiveRecipe& s) { s.files = {plainFile()}; }, ExtractOptions{4999},
         "claims 5000 bytes, more than the limit 4999"},
        {"data past the end of the file",
         [](ArchiveRecipe& s) { FileRecipe f = plainFile(); f.blockOverride = archive::BlockEntry{32, 0xFFFFFFF0, 5000, BLOCK_EXISTS}; s.files = {f}; },
         {}, "reaches past the end of the file"},
        {"block entry beyond the table",
         [](ArchiveRecipe& s) { s.files = {plainFile()}; s.header.blockTableEntries = 0; }, {},
         "block 0 is not in the block table"},
        {"name not in the archive", [](ArchiveRecipe& s) { s.files = {plainFile()}; s.files[0].locale = 7; }, {},
         "UNITS\\A.MDX is not in the archive"},
    };
    for (const Row& row : rows) {
        ArchiveRecipe recipe;
        row.prepare(recipe);
        Archive archive = openBuilt(buildArchive(recipe));
        Bytes out;
        std::string error;
        EXPECT_FALSE(extractFile(archive, "units\\a.mdx", 0, out, error, row.options)) << row.label;
        EXPECT_NE(error.find(row.error), std::string::npos) << row.label << ": " << error;
        EXPECT_TRUE(out.empty()) << row.label;
    }
}

// ---- Keys of encrypted compressed blocks are found without their names -----------------------

TEST(KeyRecovery, FindsTheKeyOfEveryEncryptedCompressedBlock) {
    for (std::uint32_t cipherFlags : {BLOCK_ENCRYPTED, ADJUSTED}) {
        for (std::uint32_t compression : {BLOCK_IMPLODED, BLOCK_COMPRESSED}) {
            for (std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{3 * 4096 + 100}}) {
                ArchiveRecipe recipe;
                recipe.prefix.assign(512, 0);
                recipe.files = {fileOf("A\\B\\KEYED.BIN", makeContent(Content::Random, size),
                                     BLOCK_EXISTS | cipherFlags | compression)};
                Archive archive = openBuilt(buildArchive(recipe));
                std::uint32_t key = 0;
                ASSERT_TRUE(recoverFileKey(archive, 0, key)) << size;
                EXPECT_EQ(key, entryKeyOf(archive, 0, "A\\B\\KEYED.BIN")) << size;
            }
        }
    }
}

// ---- Nothing crashes on mangled archives ----------------------------------------------------

TEST(Robustness, LayoutFieldsChangedAlwaysShowAndBytesFlippedNeverCrash) {
    ArchiveRecipe recipe;
    // Sectors of 512 bytes give the two small files three and two sectors each, so the archive has
    // several sector boundaries yet stays short enough to damage byte by byte below.
    recipe.sectorShift = 0;
    recipe.files = {fileOf("A.TXT", makeContent(Content::Pattern, 1300), BLOCK_EXISTS | BLOCK_COMPRESSED | ADJUSTED),
                  fileOf("B.TXT", makeContent(Content::Pattern, 700), BLOCK_EXISTS | BLOCK_ENCRYPTED)};
    BuiltArchive built = buildArchive(recipe);
    // The unchanged archive must have no problems, or a problem reported after a change would
    // prove nothing.
    ASSERT_EQ(joined(verifyArchiveBytes(built.bytes)), "");
    // Runs open, verify and extract as a user of the archive would, and ignores the outcome: a
    // refusal is as good as a success, as long as each call returns.
    auto readEverything = [](const Bytes& bytes) {
        Archive archive;
        if (!openArchive(bytes, archive)) return;
        verifyArchive(archive);
        for (const char* name : {"A.TXT", "B.TXT"}) {
            Bytes out;
            std::string error;
            // The limit of 1 MiB keeps a damaged size field from asking for a huge output.
            extractFile(archive, name, 0, out, error, ExtractOptions{1 << 20});
        }
    };
    // Each of the five fields that place the tables, set to any other value, breaks the layout.
    const std::uint32_t fieldOffsets[] = {8, 16, 20, 24, 28};
    for (std::uint32_t offset : fieldOffsets) {
        std::uint32_t original = archive::loadU32(built.bytes.data() + offset);
        // None of these values may equal the original, or the archive would be unchanged and the
        // check below would fail. The steps of 16 are one table entry long, and original - 16
        // wraps for a field below 16: the block count 2 becomes 0xFFFFFFF2.
        for (std::uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu, original + 16, original - 16}) {
            Bytes bytes = built.bytes;
            archive::storeU32(bytes.data() + offset, value);
            EXPECT_NE(joined(verifyArchiveBytes(bytes)), "") << offset << " " << value;
            readEverything(bytes);
        }
    }
    for (std::size_t at = 0; at < built.bytes.size(); ++at) {
        Bytes bytes = built.bytes;
        // The XOR changes four bits, so the byte always differs from the original.
        bytes[at] ^= 0x5A;
        readEverything(bytes);
        // Cutting at this position also removes the byte just changed, so the second read sees an
        // intact archive that simply ends early, from the empty file up to one byte short of the
        // whole.
        bytes.resize(at);
        readEverything(bytes);
    }
}

}  // namespace
}  // namespace quentar::archive
