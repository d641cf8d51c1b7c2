// Hostile archives through the real tool, beyond the end-to-end table's rows: each is either
// refused with its message and left byte for byte as it was, or, where the format allows the
// addition, added to so that the new file and every old one read back.
#include <gtest/gtest.h>

#include <functional>

#include "archive/read/archive_verify.h"
#include "cipher/hash_string.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/safety/safety_support.h"
#include "tests/support/test_data.h"

namespace quentar::testing {
namespace {

using archive::BLOCK_ENCRYPTED;
using archive::BLOCK_EXISTS;
using archive::BLOCK_KEY_ADJUSTED;
using archive::ArchiveRecipe;

const std::string kTool = QUENTAR_TOOL_PATH;

// One row of the table. `change` edits the recipe before the archive is built and `bytes` edits
// the finished file afterwards; either may be null. The last three members have defaults, so a row
// names them only as far as it needs to.
struct HostileCase {
    std::string label;
    std::function<void(ArchiveRecipe&)> change;  // applied to a small archive of two files
    std::string message;                       // the refusal, or "" when the addition works
    std::string mode = "0";
    bool oldBlocksSound = true;  // whether the old blocks themselves pass the verifier
    std::function<void(archive::Bytes&)> bytes = nullptr;  // applied to the built bytes
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

// Both contents are longer than the 512-byte sector that shift 0 gives and shorter than two, so
// each file spans two sectors. The second one also covers a key that depends on the block's
// position.
ArchiveRecipe smallArchive() {
    ArchiveRecipe recipe;
    recipe.sectorShift = 0;
    recipe.hashTableEntries = 8;
    recipe.files = {archive::fileOf("X.TXT", makeContent(Content::Pattern, 600, 1)),
                  archive::fileOf("DIR\\Y.BIN", makeContent(Content::Random, 900, 2),
                              BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED)};
    return recipe;
}

// Pins the file to a given hash slot, so that a row decides exactly which slots are taken. The
// seed is fixed: files of different sizes differ in length.
archive::FileRecipe fileAt(const std::string& name, std::int64_t slot, std::size_t size) {
    archive::FileRecipe file = archive::fileOf(name, makeContent(Content::Pattern, size, 3));
    file.slot = slot;
    return file;
}

archive::HashEntry entryOf(const char* name, std::uint32_t locale, std::uint32_t block) {
    return {cipher::hashString(name, cipher::HASH_TYPE_NAME_A),
            cipher::hashString(name, cipher::HASH_TYPE_NAME_B), locale, block};
}

const std::string kInvalid = "Error: invalid mpq file GAME.MPQ\n";
const std::string kOutOfHashSpace = "Error: out of hash space\n";

// Rows are label, change, message, mode, oldBlocksSound, bytes. The entry counts are chosen for
// 16-byte table entries: 0x10000002 * 16 is 0x100000020, which 32 bits cut to 0x20, and 0x10000000
// * 16 is cut to 0.
std::vector<HostileCase> hostileCases() {
    return {
        {"an empty file", nullptr, "", "0", true, [](archive::Bytes& b) { b.clear(); }},
        {"more blocks than hash slots",
         [](ArchiveRecipe& s) {
             // The three extra blocks alone outnumber the two slots, which the two files already
             // fill, so A.TXT has nowhere to go.
             s.hashTableEntries = 2;
             s.extraBlocks.assign(3, archive::BlockEntry{32, 0, 0, BLOCK_EXISTS});
         },
         kOutOfHashSpace},
        {"block entry count whose size passes 32 bits",
         [](ArchiveRecipe& s) { s.header.blockTableEntries = 0x10000002; }, kInvalid},
        {"hash entry count whose size wraps to nothing",
         [](ArchiveRecipe& s) { s.header.hashTableEntries = 0x10000000; }, kInvalid},
        {"archive size wrapping behind the tables",
         [](ArchiveRecipe& s) { s.header.archiveSize = 0xFFFFFFFF; }, kInvalid},
        {"tables over the header",
         [](ArchiveRecipe& s) {
             // The hash table covers bytes 0 to 128, the empty block table starts at 128 and the
             // archive size is 128 too. The sizes agree with each other; what is wrong is that the
             // table lies over the 32-byte header.
             s.files.clear();
             s.header.hashTablePos = 0;
             s.header.blockTablePos = 8 * 16;
             s.header.archiveSize = 8 * 16;
         },
         kInvalid},
        {"a sound-looking header first that fails its checks, a sound one behind it", nullptr,
         kInvalid, "0", true,
         [](archive::Bytes& b) {
             // A copy of the real header whose hash table position is far past the end. Padding it
             // to 512 bytes moves the real header to the next 512-byte boundary; the refusal
             // expected here means the search does not go on to it.
             archive::Bytes decoy(b.begin(), b.begin() + 32);
             archive::storeU32(decoy.data() + 16, 0x7FFFFFFF);
             decoy.resize(512, 0);
             b.insert(b.begin(), decoy.begin(), decoy.end());
         }},
        {"a decoy magic off the grid ahead of the header at 256",
         [](ArchiveRecipe& s) {
             // The decoy overwrites part of the prefix instead of being inserted, so the prefix
             // stays 256 bytes long and the real header stays at 256.
             s.prefix = makeContent(Content::Random, 256, 4);
             const unsigned char decoy[] = {0x4D, 0x50, 0x51, 0x1A, 0x20, 0, 0, 0};
             std::copy(std::begin(decoy), std::end(decoy), s.prefix.begin() + 100);
         },
         "", "23"},
        {"every slot deleted",
         [](ArchiveRecipe& s) {
             // No slot is empty, so a probe that ends only at an empty slot would never end; the
             // new entry has to reuse a deleted one.
             s.files.clear();
             for (std::uint32_t slot = 0; slot < 8; ++slot) s.deletedSlots.push_back(slot);
         },
         "", "20"},
        {"no empty slot, one deleted",
         [](ArchiveRecipe& s) {
             // Slot 3 is the only one the new entry can take, wherever its probe starts.
             s.hashTableEntries = 4;
             s.files = {fileAt("P.TXT", 0, 10), fileAt("Q.TXT", 1, 20), fileAt("R.TXT", 2, 30)};
             s.deletedSlots = {3};
         },
         "", "3"},
        {"no empty slot, the name already there",
         [](ArchiveRecipe& s) {
             // The raw entry, P.TXT under another locale, fills the fourth slot. With none empty
             // or deleted, the addition can only work by reusing the entry of A.TXT in slot 1.
             s.hashTableEntries = 4;
             s.files = {fileAt("P.TXT", 0, 10), fileAt("A.TXT", 1, 20), fileAt("R.TXT", 2, 30)};
             s.rawHashEntries = {{3, entryOf("P.TXT", 0x407, 0)}};
         },
         "", "23"},
        {"six slots",
         [](ArchiveRecipe& s) {
             // Six is no power of two, so a mask and a remainder disagree: for a hash of 8, 8 & 5
             // is slot 0 but 8 % 6 is slot 2. The tool and the reader must agree for A.TXT to be
             // found.
             s.hashTableEntries = 6;
             s.files = {archive::fileOf("P.TXT", makeContent(Content::Pattern, 10, 3))};
         },
         ""},
        {"sector shift 22 and a small file", [](ArchiveRecipe& s) { s.sectorShift = 22; }, "", "23"},
        {"sector shift with a high byte", [](ArchiveRecipe& s) { s.sectorShift = 0x0700; }, "", "20"},
        {"header size with high bytes", [](ArchiveRecipe& s) { s.header.headerSize = 0xABCD0020; },
         "", "3"},
        {"blocks that point past the file",
         [](ArchiveRecipe& s) {
             // The first block's end, 0xFFFFFF00 + 0x1000, wraps to 0xF00 in 32 bits.
             s.extraBlocks = {{0xFFFFFF00, 0x1000, 0x1000, BLOCK_EXISTS},
                              {0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
         },
         "", "20", false},
        {"hash entries that name blocks beyond the table",
         [](ArchiveRecipe& s) {
             // Slots that neither file's probe reaches before its own.
             std::vector<std::uint32_t> free;
             for (std::uint32_t slot = 0; slot < 8; ++slot) {
                 bool near = false;
                 for (const char* name : {"X.TXT", "DIR\\Y.BIN"}) {
                     const std::uint32_t home = archive::homeSlot(name, 8);
                     // A collision between the two files pushes one of them at most one slot on,
                     // and & 7 wraps slot 7 to 0. At most four slots are near, so `free` holds at
                     // least four and at(1) cannot throw.
                     near = near || slot == home || slot == ((home + 1) & 7);
                 }
                 if (!near) free.push_back(slot);
             }
             s.rawHashEntries = {{free.at(0), {1, 2, 0, 1000}}, {free.at(1), {3, 4, 5, 0xFFFFFFF0}}};
         },
         "", "0", false},
    };
}

class HostileArchive : public ::testing::TestWithParam<HostileCase> {};

// The changed recipe is kept after the build, because its file list says what must read back after
// an addition.
TEST_P(HostileArchive, IsRefusedUntouchedOrAddedToSoundly) {
    const HostileCase& c = GetParam();
    ArchiveRecipe recipe = smallArchive();
    if (c.change) c.change(recipe);
    archive::Bytes before = archive::buildArchive(recipe).bytes;
    if (c.bytes) c.bytes(before);
    TempDir dir;
    writeAll(dir / kArchivePath, before);
    const archive::Bytes content = makeContent(Content::Compressible, 700, 9);
    writeAll(dir / "a.txt", content);

    const ChildResult result = runChild({kTool, kArchivePath, "a.txt", c.mode}, dir.path);
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
    const archive::Bytes after = readAll(dir / kArchivePath);
    // The empty file is refused without a message of its own, so its row is told by its label;
    // renaming the label would send it to the checks for a successful addition.
    if (!c.message.empty() || c.label == "an empty file") {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, c.message + "Operation canceled.\n");
        EXPECT_TRUE(after == before) << "a refused archive changed";
        return;
    }
    ASSERT_EQ(result.exitCode, 0) << result.out;
    archive::Archive archive;
    ASSERT_TRUE(archive::openArchive(after, archive));
    if (c.oldBlocksSound) {
        const std::vector<std::string> problems = archive::verifyArchive(archive);
        // front() is evaluated only when the expectation fails, so never on an empty list.
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
    archive::Bytes held;
    std::string error;
    EXPECT_TRUE(archive::extractFile(archive, "A.TXT", 0, held, error) && held == content) << error;
    for (const archive::FileRecipe& file : recipe.files) {
        // An old A.TXT was replaced by the addition, so its recipe content is no longer expected.
        if (archive::storedName(file.name.c_str()) == "A.TXT") continue;
        EXPECT_TRUE(archive::extractFile(archive, file.name.c_str(), file.locale, held, error) &&
                    held == file.content)
            << file.name << ": " << error;
    }
}

// Test names may hold only letters, digits and underscores and must be unique, so two labels must
// not differ in punctuation alone. The cast keeps isalnum defined for negative chars.
std::string rowName(const ::testing::TestParamInfo<HostileCase>& row) {
    std::string name;
    for (char c : row.param.label) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileArchive, ::testing::ValuesIn(hostileCases()), rowName);

}  // namespace
}  // namespace quentar::testing
