// The reader on archives that other tools of the format made: sectors of zlib and bzip2 behind
// their type bytes, files stored as a single unit, sector checksums, deletion markers, and the
// kinds that cannot be read here; each in every cipher mode, read on the calling thread, on a
// pool of threads and unit by unit, verified, and its sectors' kinds told.
#include "tests/archive/builder/other_kinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "archive/read/block_reading.h"
#include "compress/other_streams.h"
#include "quentar/text.h"
#include "tests/support/test_data.h"

namespace quentar::archive {
namespace {

using testing::Content;
using testing::makeContent;

constexpr std::uint16_t kShift = 3;
// With a shift of 3 a sector is 512 * 8 = 4096 bytes. The recipes are given the shift and
// otherKindFile the size, so both must come from the one constant or the archive would be cut
// differently from what its header says.
constexpr std::uint32_t kSectorSize = 512u << kShift;
constexpr const char* kName = "SOUND\\OTHER\\KIND.WAV";

// Whether this build reads sectors of `type`.
bool readHere(std::uint8_t type) {
    if (type == SECTOR_TYPE_ZLIB)
        return compress::streamDecoderAvailable(compress::StreamFormat::Zlib);
    if (type == SECTOR_TYPE_BZIP2)
        return compress::streamDecoderAvailable(compress::StreamFormat::Bzip2);
    // Implode is readable in every build, so no decoder is asked for. Any other type counts as
    // unreadable, and that includes the 0 of the rows without a type byte; the caller therefore
    // looks at BLOCK_COMPRESSED before it asks.
    return type == SECTOR_TYPE_IMPLODE;
}

// One way of storing a file, to be crossed with each cipher mode and each content.
struct Kind {
    const char* label;
    std::uint32_t flags;  // besides BLOCK_EXISTS and the cipher's
    // Put before a sector that was compressed under BLOCK_COMPRESSED. It is 0 in the rows without
    // that flag, whose sectors carry no type byte.
    std::uint8_t type;
};

// Checksums and the single unit are not combined in any row, and each row has at least one of
// BLOCK_COMPRESSED, BLOCK_IMPLODED and OTHER_SINGLE_UNIT. A new row is picked up by the first test
// without further changes.
const Kind kKinds[] = {
    {"zlib sectors", BLOCK_COMPRESSED, SECTOR_TYPE_ZLIB},
    {"bzip2 sectors", BLOCK_COMPRESSED, SECTOR_TYPE_BZIP2},
    {"implode sectors with checksums", BLOCK_COMPRESSED | OTHER_SECTOR_CHECKSUMS,
     SECTOR_TYPE_IMPLODE},
    {"zlib sectors with checksums", BLOCK_COMPRESSED | OTHER_SECTOR_CHECKSUMS, SECTOR_TYPE_ZLIB},
    {"bzip2 sectors with checksums", BLOCK_COMPRESSED | OTHER_SECTOR_CHECKSUMS, SECTOR_TYPE_BZIP2},
    {"bare implode sectors with checksums", BLOCK_IMPLODED | OTHER_SECTOR_CHECKSUMS, 0},
    {"single unit, as it stands", OTHER_SINGLE_UNIT, 0},
    {"single unit, bare implode", BLOCK_IMPLODED | OTHER_SINGLE_UNIT, 0},
    {"single unit, implode", BLOCK_COMPRESSED | OTHER_SINGLE_UNIT, SECTOR_TYPE_IMPLODE},
    {"single unit, zlib", BLOCK_COMPRESSED | OTHER_SINGLE_UNIT, SECTOR_TYPE_ZLIB},
    {"single unit, bzip2", BLOCK_COMPRESSED | OTHER_SINGLE_UNIT, SECTOR_TYPE_BZIP2},
};

// The adjusted key is tried only together with encryption, since it changes the key that the
// cipher uses.
const std::uint32_t kCiphers[] = {0, BLOCK_ENCRYPTED, BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED};

// EXPECT and not ASSERT, because a gtest ASSERT can only stand in a function that returns void.
// After a failure here the caller goes on with whatever archive was left.
Archive openBuilt(const BuiltArchive& built) {
    Archive archive;
    EXPECT_TRUE(openArchive(built.bytes, archive));
    return archive;
}

// Eleven kinds, three cipher modes and two contents make 66 archives. Each is read in several ways
// that must all give the same bytes, so a fault in one way of reading shows up against the others.
TEST(OtherKinds, EveryKindInEveryCipherModeIsExtractedByteForByte) {
    for (const Kind& kind : kKinds) {
        for (const std::uint32_t cipher : kCiphers) {
            // Compressible sectors shrink; random ones are stored as they stand; the tail is short.
            for (const Content content : {Content::Compressible, Content::Random}) {
                SCOPED_TRACE(std::string(kind.label) + ", cipher " + std::to_string(cipher) + ", " +
                             testing::contentName(content));
                // 3 * 4096 + 77 = 12365 bytes: three full sectors and a fourth of only 77 bytes.
                const Bytes bytes = makeContent(content, 3 * kSectorSize + 77, 9);
                const std::uint32_t flags = BLOCK_EXISTS | kind.flags | cipher;
                ArchiveRecipe recipe;
                recipe.prefix.assign(512, 0);  // the adjusted key counts the bytes before
                recipe.sectorShift = kShift;
                // The last argument is the content of the checksum table. Random bytes will do,
                // since the reader is expected not to look at them.
                recipe.files = {otherKindFile(kName, bytes, flags, kind.type, kSectorSize,
                                              makeContent(Content::Random, 16, 4))};
                const Archive archive = openBuilt(buildArchive(recipe));
                // Only these files hold a type byte. Random content does not shrink and is stored
                // as it stands, so a random file under the zlib flags must be readable even in a
                // build without a zlib decoder.
                const bool compressedHere =
                    content == Content::Compressible && (kind.flags & BLOCK_COMPRESSED) != 0;
                // Without the decoder the rest of the round has nothing to compare, so only the
                // refusal and its wording are checked before going on to the next content.
                if (compressedHere && !readHere(kind.type)) {
                    Bytes out;
                    std::string error;
                    EXPECT_FALSE(extractFile(archive, kName, 0, out, error));
                    EXPECT_NE(error.find("which cannot be read here"), std::string::npos) << error;
                    continue;
                }
                // On the calling thread, whole.
                Bytes out;
                std::string error;
                ASSERT_TRUE(extractFile(archive, kName, 0, out, error)) << error;
                EXPECT_EQ(out, bytes);
                // The calls from here on work on a block and know no name, so the key has to be
                // worked out from the name first and handed to them.
                const std::uint32_t key = entryKeyOf(archive, 0, kName);
                // On a pool of threads.
                ReadingThreads reading;
                ASSERT_TRUE(startReadingThreads(reading, 4));
                Bytes pooled;
                // The pieces are appended in the order they arrive, so the comparison below also
                // fails if the pool hands them over out of file order. Returning true lets the
                // reading go on.
                const ByteSink sink = [&pooled](const unsigned char* b, std::size_t n) {
                    pooled.insert(pooled.end(), b, b + n);
                    return true;
                };
                // The block index is left at its default, which is block 0, the only one in this
                // archive.
                BlockRead read;
                read.key = key;
                // The read keeps just a pointer, so the sink and the buffer it captures must live
                // until readBlocks returns.
                read.sink = &sink;
                readBlocks(archive, &read, 1, &reading);
                EXPECT_TRUE(read.done) << read.error;
                EXPECT_EQ(pooled, bytes);
                // Unit by unit.
                BlockCursor cursor;
                ASSERT_TRUE(openBlockCursor(archive, 0, key, cursor, error)) << error;
                Bytes units;
                // An empty unit without an error marks the end of the file, so success has to be
                // checked before emptiness. A failed call would otherwise pass for the end.
                for (Bytes unit;;) {
                    ASSERT_TRUE(nextBlockUnit(cursor, unit, error)) << error;
                    if (unit.empty()) break;
                    units.insert(units.end(), unit.begin(), unit.end());
                }
                EXPECT_EQ(units, bytes);
                // Sound, checked under the name's key; the checksums passed over and said so.
                const std::vector<std::string> names = {kName};
                // The names run parallel to the hash table, one string a slot, and are not indexed
                // by block. Slots left empty are those without a known name.
                std::vector<std::string> slotNames(archive.hashTable.size());
                slotNames[static_cast<std::size_t>(findFileSlot(archive, kName, 0))] = kName;
                VerifyOptions options;
                options.slotNames = &slotNames;
                std::vector<std::string> notes;
                std::vector<std::string> unreadable;
                // Problems come back as the result, while notes and unreadable entries go into
                // lists of their own. An archive can so be sound and still have something to
                // report.
                EXPECT_EQ(verifyArchive(archive, options, &notes, &unreadable),
                          std::vector<std::string>{});
                EXPECT_TRUE(unreadable.empty());
                const bool checksums = (kind.flags & OTHER_SECTOR_CHECKSUMS) != 0;
                bool told = false;
                for (const std::string& note : notes) {
                    told = told || note.find("sector checksums") != std::string::npos;
                }
                // Equality and not just truth: a note about checksums on a file that has none is
                // as wrong as a missing one.
                EXPECT_EQ(told, checksums);
                // The kinds of its sectors.
                std::vector<std::uint8_t> types;
                ASSERT_TRUE(sectorTypesOf(archive, 0, key, types, error)) << error;
                // The list tells the kinds that occur and not one for each sector: a file of four
                // zlib sectors gives a single element. Sectors without a type byte add nothing, so
                // bare implode and random content give an empty list.
                EXPECT_EQ(types, compressedHere ? std::vector<std::uint8_t>{kind.type}
                                                : std::vector<std::uint8_t>{});
            }
        }
    }
}

// Extraction must come out the same whatever the checksum table holds and however long it is.
TEST(OtherKinds, AChecksumTableOfAnyContentIsPassedOver) {
    // 5 * 4096 + 1 = 20481 bytes, that is six sectors, the last of a single byte.
    const Bytes bytes = makeContent(Content::Compressible, 5 * kSectorSize + 1, 2);
    // Lengths of 0, 3, 24 and 9000 bytes. Of these 24 is four bytes for each of the six sectors;
    // the others fit no such count, and 9000 is more than two whole sectors.
    for (const Bytes& checksums :
         {Bytes{}, Bytes{1, 2, 3}, makeContent(Content::Random, 24, 3), Bytes(9000, 0xFF)}) {
        for (const std::uint32_t cipher : kCiphers) {
            SCOPED_TRACE(checksums.size());
            ArchiveRecipe recipe;
            recipe.sectorShift = kShift;
            // Implode is used because readHere grants it without asking for a decoder, so this
            // test runs in full in every build.
            recipe.files = {otherKindFile(
                kName, bytes, BLOCK_EXISTS | BLOCK_COMPRESSED | OTHER_SECTOR_CHECKSUMS | cipher,
                SECTOR_TYPE_IMPLODE, kSectorSize, checksums)};
            const Archive archive = openBuilt(buildArchive(recipe));
            Bytes out;
            std::string error;
            ASSERT_TRUE(extractFile(archive, kName, 0, out, error)) << error;
            EXPECT_EQ(out, bytes);
        }
    }
}

TEST(OtherKinds, KindsThatCannotBeReadHereAreToldApartFromDamage) {
    const Bytes bytes = makeContent(Content::Compressible, 2 * kSectorSize, 6);
    for (const std::uint8_t type :
         {std::uint8_t{0x01}, std::uint8_t{0x40}, std::uint8_t{0x80}, std::uint8_t{0x41},
          std::uint8_t{0x81}, std::uint8_t{0x12}, std::uint8_t{0x00}, std::uint8_t{0x03}}) {
        // Both layouts are needed because the type byte is met in two places: at the head of a
        // sector and at the head of the whole unit.
        for (const std::uint32_t layout : {std::uint32_t{0}, OTHER_SINGLE_UNIT}) {
            SCOPED_TRACE(int{type});
            ArchiveRecipe recipe;
            recipe.sectorShift = kShift;
            recipe.files = {
                otherKindFile(kName, bytes,
                              BLOCK_EXISTS | BLOCK_COMPRESSED | layout | BLOCK_ENCRYPTED, type,
                              kSectorSize),
                otherKindFile("GOOD.TXT", bytes, BLOCK_EXISTS | BLOCK_COMPRESSED,
                              SECTOR_TYPE_IMPLODE, kSectorSize)};
            const Archive archive = openBuilt(buildArchive(recipe));
            // Both blocks are read in one call, to show that an unreadable block does not stop the
            // one after it. The second needs no key, as GOOD.TXT is not encrypted.
            BlockRead reads[2];
            reads[0].key = entryKeyOf(archive, 0, kName);
            reads[1].blockIndex = 1;
            readBlocks(archive, reads, 2, nullptr);
            EXPECT_FALSE(reads[0].done);
            // This flag is what sets a kind that cannot be read here apart from damage; a caller
            // that looked at done alone could not tell the two.
            EXPECT_TRUE(reads[0].unsupported);
            // A single unit has no sectors to number, so its message names the block only.
            const std::string where = layout != 0 ? "block 0: " : "block 0 sector 0: ";
            EXPECT_EQ(reads[0].error, where + "compression type " + quentar::hex(type, 2) +
                                          ", which cannot be read here");
            EXPECT_TRUE(reads[1].done) << reads[1].error;
            // verify: not damage, but said, by the entry's name.
            std::vector<std::string> slotNames(archive.hashTable.size());
            slotNames[static_cast<std::size_t>(findFileSlot(archive, kName, 0))] = kName;
            VerifyOptions options;
            options.slotNames = &slotNames;
            std::vector<std::string> unreadable;
            EXPECT_EQ(verifyArchive(archive, options, nullptr, &unreadable),
                      std::vector<std::string>{});
            // The entry's name is put before the very text the block reading gave, so a change to
            // that wording is seen in both places.
            EXPECT_EQ(unreadable,
                      std::vector<std::string>{std::string(kName) + ": " + reads[0].error});
        }
    }
}

TEST(OtherKinds, ADeletionMarkerIsNeverRead) {
    ArchiveRecipe recipe;
    recipe.files = {fileOf("OLD\\GONE.TXT", {}, BLOCK_EXISTS | OTHER_DELETION_MARKER),
                    fileOf("KEPT.TXT", makeContent(Content::Pattern, 100, 1))};
    const Archive archive = openBuilt(buildArchive(recipe));
    Bytes out;
    std::string error;
    // The lookup ignores case and does find the entry: the message names block 0 and does not say
    // that the file is missing.
    EXPECT_FALSE(extractFile(archive, "old\\gone.txt", 0, out, error));
    EXPECT_EQ(error, "block 0 is a deletion marker: it holds no file");
    // A marker is no problem to the verification either, even without any options.
    EXPECT_TRUE(verifyArchive(archive).empty());
}

TEST(OtherKinds, DamageOfTheNewKindsIsNamed) {
    const Bytes bytes = makeContent(Content::Compressible, 2 * kSectorSize, 8);
    // The error is a part of the expected message, not the whole of it. It is a bare pointer, so
    // any text built at run time must outlive the rows.
    struct Row {
        const char* label;
        FileRecipe file;
        const char* error;
    };
    FileRecipe cutZlib =
        otherKindFile(kName, bytes, BLOCK_EXISTS | BLOCK_COMPRESSED, SECTOR_TYPE_ZLIB, kSectorSize);
    // Half of the second sector is taken away and the first is left whole, so the message has to
    // name sector 1.
    cutZlib.storedSectors[1].resize(cutZlib.storedSectors[1].size() / 2);
    FileRecipe wrongBzip2 = otherKindFile(kName, bytes, BLOCK_EXISTS | BLOCK_COMPRESSED,
                                          SECTOR_TYPE_BZIP2, kSectorSize);
    // One byte is changed and the length kept, so the stream is malformed and not truncated.
    wrongBzip2.storedSectors[0][5] ^= 0x55;
    FileRecipe longUnit =
        otherKindFile(kName, bytes, BLOCK_EXISTS | BLOCK_COMPRESSED | OTHER_SINGLE_UNIT,
                      SECTOR_TYPE_IMPLODE, kSectorSize);
    const auto unitLength = static_cast<std::uint32_t>(longUnit.storedSectors[0].size());
    // The override stands in for the block entry the builder would make. It gives the unit its
    // true stored length but a file length one byte shorter, so a unit of 900 bytes would claim a
    // file of 899.
    longUnit.blockOverride = BlockEntry{32, unitLength, unitLength - 1,
                                        BLOCK_EXISTS | BLOCK_COMPRESSED | OTHER_SINGLE_UNIT};
    const std::string longText = "block 0 is stored in " + std::to_string(unitLength) +
                                 " bytes, more than its " + std::to_string(unitLength - 1);
    FileRecipe shortTable = otherKindFile(kName, bytes, BLOCK_EXISTS | BLOCK_COMPRESSED,
                                          SECTOR_TYPE_IMPLODE, kSectorSize);
    // The checksum flag set on a table of the ordinary length: entry 0 is not its size.
    shortTable.flags |= OTHER_SECTOR_CHECKSUMS;
    // Two sectors need three offsets, 3 * 4 = 12 bytes, so entry 0 is 12. With the checksum flag a
    // fourth entry is due and the table must be 16 bytes long, which is what entry 0 is held
    // against.
    shortTable.offsetTable = {12, 12, 12};
    // In a build without the decoder the first two rows fail earlier, on the kind itself, so the
    // text they expect depends on the build.
    Row rows[] = {
        {"a zlib stream cut short", cutZlib,
         compress::streamDecoderAvailable(compress::StreamFormat::Zlib)
             ? "block 0 sector 1: truncated zlib stream"
             : "which cannot be read here"},
        {"a bzip2 stream whose check fails", wrongBzip2,
         compress::streamDecoderAvailable(compress::StreamFormat::Bzip2)
             ? "block 0 sector 0: malformed bzip2 stream"
             : "which cannot be read here"},
        {"a single unit longer than its file", longUnit, longText.c_str()},
        {"a checksum flag without the entry", shortTable,
         "offset table entry 0 is 12, not the table's size 16"},
    };
    for (Row& row : rows) {
        ArchiveRecipe recipe;
        recipe.sectorShift = kShift;
        recipe.files = {row.file};
        const Archive archive = openBuilt(buildArchive(recipe));
        Bytes out;
        std::string error;
        EXPECT_FALSE(extractFile(archive, kName, 0, out, error)) << row.label;
        EXPECT_NE(error.find(row.error), std::string::npos) << row.label << ": " << error;
    }
}

}  // namespace
}  // namespace quentar::archive
