// Writes the seed corpus of fuzz_add_file (and fuzz_read_archive) into a directory: archives made
// by the tests' builder (prefixes, replaced names, deleted and localised slots, every block flag
// with sectors really imploded, odd table sizes and sector shifts, bytes behind the archive, and
// each kind other tools of the format write: zlib and bzip2 sectors, single units, sector
// checksums, deletion markers, type bytes that cannot be read here), each behind the three bytes
// that choose the mode, the file to add and its path.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "add_file_input.h"
#include "archive/format/storage_mode.h"
#include "archive/read/archive_reader.h"
#include "archive/update/sector_storage.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/archive/builder/other_kinds.h"

namespace {

using namespace quentar;
using archive::BLOCK_COMPRESSED;
using archive::BLOCK_ENCRYPTED;
using archive::BLOCK_EXISTS;
using archive::BLOCK_IMPLODED;
using archive::BLOCK_KEY_ADJUSTED;
using archive::ArchiveRecipe;
using archive::Bytes;

// Repeats the sample line from an offset given by the seed, so equal sizes with different seeds
// still differ. The divisor leaves out the terminating zero: the line has 59 characters, so seed
// 80 starts at index 21, and seeds 59 apart give the same text.
Bytes text(std::size_t size, unsigned seed) {
    static const char kText[] = "war3map.j: call SetUnitState(u, UNIT_STATE_LIFE, 100.0) // ";
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(kText[(i + seed) % (sizeof kText - 1)]);
    return bytes;
}

// Xorshift over 32 bits, of which each step gives its low byte; the same seed yields the same
// bytes in each run. A state of zero would stay zero for good, and the + 7 keeps seed 0 away from
// it.
Bytes noise(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    std::uint32_t state = seed * 2654435761u + 7;
    for (unsigned char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<unsigned char>(state);
    }
    return bytes;
}

// A file whose sectors are imploded the way the tool stores them, when the flags ask for it.
archive::FileRecipe file(const std::string& name, Bytes content, std::uint32_t flags, std::uint16_t shift) {
    archive::FileRecipe recipe = archive::fileOf(name, content, flags);
    // Without a compression flag the recipe goes back as fileOf made it, with no sectors cut here;
    // the shift then plays no part.
    if ((flags & (BLOCK_IMPLODED | BLOCK_COMPRESSED)) == 0) return recipe;
    const std::size_t sectorSize = std::size_t{512} << shift;
    // BLOCK_COMPRESSED decides when both flags are set.
    const std::uint32_t mode =
        (flags & BLOCK_COMPRESSED) != 0 ? archive::MODE_COMPRESS : archive::MODE_IMPLODE;
    for (std::size_t at = 0; at < content.size(); at += sectorSize) {
        // The last sector takes what is left: 1800 bytes at shift 0 make three sectors of 512 and
        // one of 264. Empty content adds no sector.
        const auto length = static_cast<std::uint32_t>(std::min(content.size() - at, sectorSize));
        Bytes buffer(length + 1);
        // One workspace serves all sectors and calls and stays off the stack, so this function
        // must not run on two threads at once.
        static compress::CompressWorkspace workspace;
        const archive::StoredSector stored = archive::compressSector(archive::decodeMode(mode).compression, workspace, buffer.data(), content.data() + at, length);
        // stored.length can differ from the sector's length, so the range comes from the result.
        // It is taken here because buffer ends with this iteration.
        recipe.storedSectors.emplace_back(stored.bytes, stored.bytes + stored.length);
    }
    return recipe;
}

// The shift goes both into the header and to file(), which cuts sectors by it; the two must agree.
// At shift 0 the 2600-byte file spans six sectors, at shift 3 (4096 bytes) each file fits in one.
// A.TXT is absent, so path 0 adds a new name while paths 1 to 3 replace one.
ArchiveRecipe everyFlag(std::uint16_t shift) {
    ArchiveRecipe recipe;
    recipe.sectorShift = shift;
    recipe.hashTableEntries = 16;
    recipe.files = {
        file("WAR3MAP.J", text(1400, 1), BLOCK_EXISTS, shift),
        file("X.TXT", noise(700, 2), BLOCK_EXISTS | BLOCK_ENCRYPTED, shift),
        file("DIR\\Y.BIN", text(2100, 3), BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED, shift),
        file("SOUND\\HORN.WAV", text(1800, 4), BLOCK_EXISTS | BLOCK_COMPRESSED, shift),
        file("DATA\\IMPLODED.BIN", text(1300, 5), BLOCK_EXISTS | BLOCK_IMPLODED, shift),
        file("SCRIPTS\\COMMON.J", text(2600, 6),
             BLOCK_EXISTS | BLOCK_COMPRESSED | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED, shift),
        file("UNITS\\HUMAN\\FOOTMAN.MDX", text(900, 7), BLOCK_EXISTS | BLOCK_IMPLODED | BLOCK_ENCRYPTED,
             shift),
    };
    return recipe;
}

// One file of each kind other tools write, in the cipher modes, under names the fuzz targets
// know (their keys then found).
ArchiveRecipe otherKind(std::uint32_t layout, std::uint8_t type, std::uint32_t compression) {
    ArchiveRecipe recipe;
    recipe.sectorShift = 0;
    recipe.hashTableEntries = 16;
    // Must match sectorShift 0 above: 512 << 0.
    const std::uint32_t sectorSize = 512;
    const std::uint32_t ciphers[] = {0, BLOCK_ENCRYPTED, BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED};
    const char* names[] = {"WAR3MAP.J", "X.TXT", "DIR\\Y.BIN"};
    for (std::size_t i = 0; i < 3; ++i) {
        // Sizes are 1300, 1700 and 2100 bytes: several sectors each, with a short last one of 276,
        // 164 and 52 bytes.
        recipe.files.push_back(archive::otherKindFile(
            names[i], text(1300 + 400 * i, static_cast<unsigned>(80 + i)),
            BLOCK_EXISTS | compression | layout | ciphers[i], type, sectorSize, noise(8, 90)));
    }
    // A.TXT is path 0 in upper case, so seeds with that path add a name the archive holds only as
    // a deletion marker.
    recipe.files.push_back(
        archive::fileOf("A.TXT", {}, BLOCK_EXISTS | archive::OTHER_DELETION_MARKER));
    return recipe;
}

struct Seed {
    const char* name;
    std::uint8_t mode;
    // Read through addFileSize and addFileCompresses: 10 gives 971 bytes that compress, 31 gives 1
    // + 3007 % 3000 = 8 bytes that do not.
    std::uint8_t content;
    std::uint8_t path;  // index into kAddFilePaths
    ArchiveRecipe recipe;
    // Appended by main behind the built archive; the default lets most seeds leave it out.
    Bytes trailing = {};
};

// Most recipes start as a copy of small or everyFlag and change a few fields. Each push_back
// copies the recipe, so later changes do not reach seeds already listed.
std::vector<Seed> seeds() {
    std::vector<Seed> all;
    ArchiveRecipe small;
    small.sectorShift = 0;
    small.hashTableEntries = 8;
    small.files = {file("X.TXT", text(600, 8), BLOCK_EXISTS, 0),
                   file("DIR\\Y.BIN", noise(900, 9), BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED, 0)};
    all.push_back({"small-mode0", 0x00, 10, 0, small});
    all.push_back({"small-replace-x-mode23", 0x23, 11, 1, small});
    all.push_back({"small-replace-y-mode2", 0x02, 12, 2, small});
    all.push_back({"every-flag-shift0-mode20", 0x20, 20, 0, everyFlag(0)});
    all.push_back({"every-flag-shift3-mode13", 0x13, 21, 3, everyFlag(3)});
    all.push_back({"every-flag-shift0-mode40", 0x40, 23, 2, everyFlag(0)});

    ArchiveRecipe at256 = everyFlag(0);
    at256.prefix = noise(256, 30);
    all.push_back({"prefix256-mode3", 0x03, 30, 1, at256});
    ArchiveRecipe at512 = small;
    at512.prefix = Bytes(512, 0);
    all.push_back({"prefix512-trailing-mode23", 0x23, 31, 0, at512, noise(300, 31)});

    ArchiveRecipe deleted = small;
    // The 8 must equal small's hashTableEntries, or the markers miss the home slots. A.TXT is the
    // name being added and X.TXT one already held, so a search for either starts at a deleted
    // slot.
    deleted.deletedSlots = {archive::homeSlot("A.TXT", 8), archive::homeSlot("X.TXT", 8)};
    all.push_back({"deleted-slots-mode21", 0x21, 40, 0, deleted});
    ArchiveRecipe everyDeleted;
    everyDeleted.sectorShift = 0;
    everyDeleted.hashTableEntries = 4;
    // No slot is left empty, so a search that ends only at an empty slot would never end.
    everyDeleted.deletedSlots = {0, 1, 2, 3};
    all.push_back({"every-slot-deleted-mode10", 0x10, 41, 0, everyDeleted});

    ArchiveRecipe locales = small;
    archive::FileRecipe other = file("A.TXT", text(300, 50), BLOCK_EXISTS, 0);
    // A.TXT exists here only under this locale, while X.TXT below joins the entry small already
    // has, giving one name in two locales.
    other.locale = 0x409;
    locales.files.push_back(other);
    archive::FileRecipe german = file("X.TXT", noise(200, 51), BLOCK_EXISTS | BLOCK_ENCRYPTED, 0);
    german.locale = 0x407;
    locales.files.push_back(german);
    all.push_back({"locale-slots-mode1", 0x01, 50, 0, locales});

    ArchiveRecipe one;
    one.sectorShift = 3;
    one.hashTableEntries = 1;
    all.push_back({"one-slot-mode0", 0x00, 60, 0, one});
    ArchiveRecipe six = small;
    // Not a power of two: masking a hash with 6 - 1 would reach only slots 0, 1, 4 and 5.
    six.hashTableEntries = 6;
    all.push_back({"six-slots-mode22", 0x22, 61, 3, six});
    ArchiveRecipe full;
    full.sectorShift = 0;
    full.hashTableEntries = 4;
    full.files = {file("X.TXT", text(40, 62), BLOCK_EXISTS, 0), file("A.TXT", text(50, 63), BLOCK_EXISTS, 0),
                  file("WAR3MAP.J", text(60, 64), BLOCK_EXISTS, 0)};
    full.deletedSlots = {};
    all.push_back({"nearly-full-mode20", 0x20, 62, 0, full});
    ArchiveRecipe wide = everyFlag(1);
    wide.hashTableEntries = 64;
    all.push_back({"wide-table-mode83", 0x83, 63, 2, wide});
    ArchiveRecipe huge = small;
    // A sector size of 512 << 22 = 2^31, one more than a signed 32-bit integer holds. Small's
    // files are uncompressed, so none were cut at another shift.
    huge.sectorShift = 22;
    all.push_back({"shift22-mode23", 0x23, 70, 0, huge});
    ArchiveRecipe highByte = small;
    // The low byte alone is shift 1; the whole word is 1281. Likewise the low half of the header
    // size below is 0x20, or 32.
    highByte.sectorShift = 0x0501;
    highByte.header.headerSize = 0x12340020;
    all.push_back({"shift-and-header-size-high-bytes-mode20", 0x20, 71, 1, highByte});
    ArchiveRecipe plain = small;
    plain.formatVersion = 1;
    // In the second block 0xFFFFFF00 + 0x200 wraps to 0x100 in 32 bits, so an end computed that
    // way would seem to lie near the start.
    plain.extraBlocks = {{0, 0, 0, 0}, {0xFFFFFF00, 0x200, 0x200, BLOCK_EXISTS | BLOCK_COMPRESSED}};
    all.push_back({"stray-blocks-mode30", 0x30, 72, 0, plain});

    // Other tools' kinds.
    all.push_back({"zlib-sectors-mode23", 0x23, 80, 0,
                   otherKind(0, archive::SECTOR_TYPE_ZLIB, BLOCK_COMPRESSED)});
    all.push_back({"bzip2-sectors-mode2", 0x02, 81, 1,
                   otherKind(0, archive::SECTOR_TYPE_BZIP2, BLOCK_COMPRESSED)});
    all.push_back(
        {"sector-checksums-zlib-mode20", 0x20, 82, 2,
         otherKind(archive::OTHER_SECTOR_CHECKSUMS, archive::SECTOR_TYPE_ZLIB, BLOCK_COMPRESSED)});
    all.push_back({"sector-checksums-imploded-mode13", 0x13, 83, 3,
                   otherKind(archive::OTHER_SECTOR_CHECKSUMS, 0, BLOCK_IMPLODED)});
    all.push_back(
        {"single-unit-bzip2-mode3", 0x03, 84, 0,
         otherKind(archive::OTHER_SINGLE_UNIT, archive::SECTOR_TYPE_BZIP2, BLOCK_COMPRESSED)});
    all.push_back(
        {"single-unit-implode-mode23", 0x23, 85, 1,
         otherKind(archive::OTHER_SINGLE_UNIT, archive::SECTOR_TYPE_IMPLODE, BLOCK_COMPRESSED)});
    // Implode is marked here by the block flag with type 0, where the seed before names it by a
    // type under BLOCK_COMPRESSED.
    all.push_back({"single-unit-imploded-mode0", 0x00, 86, 2,
                   otherKind(archive::OTHER_SINGLE_UNIT, 0, BLOCK_IMPLODED)});
    all.push_back(
        {"single-unit-as-stored-mode21", 0x21, 87, 3, otherKind(archive::OTHER_SINGLE_UNIT, 0, 0)});
    all.push_back({"sound-type-0x41-mode22", 0x22, 88, 0, otherKind(0, 0x41, BLOCK_COMPRESSED)});
    all.push_back({"single-unit-type-0x80-mode1", 0x01, 89, 1,
                   otherKind(archive::OTHER_SINGLE_UNIT, 0x80, BLOCK_COMPRESSED)});
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_add_file_seeds DIR\n", stderr);
        return 1;
    }
    for (const Seed& seed : seeds()) {
        // The order is fixed by add_file_input.h, and the count must stay kChoiceBytes.
        Bytes bytes = {seed.mode, seed.content, seed.path};
        const Bytes built = archive::buildArchive(seed.recipe).bytes;
        bytes.insert(bytes.end(), built.begin(), built.end());
        bytes.insert(bytes.end(), seed.trailing.begin(), seed.trailing.end());
        // The directory must exist, as ofstream creates none. Seed names must be unique, since a
        // second one would overwrite the first.
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing first flushes the buffer, so a late write error, such as a full disk, shows in
        // good().
        out.close();
        if (!out.good()) {
            std::fprintf(stderr, "make_add_file_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
