// The reader on blocks whose sectors really are imploded, made with the tool's compressor the
// way the tool stores them: with a type byte under BLOCK_COMPRESSED, without under
// BLOCK_IMPLODED, and as read whenever compression does not pay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/archive/read/imploded_sectors.h"
#include "tests/support/test_data.h"

namespace quentar::archive {
namespace {

using testing::Content;

TEST(CompressedBlocks, ImplodedSectorsReadBackInEveryCipherMode) {
    const std::uint32_t cipherModes[] = {0, archive::BLOCK_ENCRYPTED,
                                         archive::BLOCK_ENCRYPTED | archive::BLOCK_KEY_ADJUSTED};
    for (std::uint32_t compression : {archive::BLOCK_IMPLODED, archive::BLOCK_COMPRESSED}) {
        for (std::uint32_t cipherFlags : cipherModes) {
            for (std::uint16_t shift : {std::uint16_t{0}, std::uint16_t{3}}) {
                for (Content kind : {Content::Compressible, Content::Random}) {
                    const std::uint32_t sectorSize = 512u << shift;
                    Bytes content = testing::makeContent(kind, 3 * sectorSize + 2);
                    int compressedCount = 0;
                    FileRecipe file = fileOf("SOUND\\X.WAV", content,
                                           archive::BLOCK_EXISTS | compression | cipherFlags);
                    file.storedSectors = storedSectors(
                        content, sectorSize, compression == archive::BLOCK_COMPRESSED, compressedCount);
                    // Compressible sectors shrink, random ones and the 2-byte tail never do.
                    EXPECT_EQ(compressedCount, kind == Content::Compressible ? 3 : 0);
                    ArchiveRecipe recipe;
                    recipe.prefix.assign(512, 0);
                    recipe.sectorShift = shift;
                    recipe.files = {file};
                    Archive archive;
                    ASSERT_TRUE(openArchive(buildArchive(recipe).bytes, archive));
                    Bytes out;
                    std::string error;
                    ASSERT_TRUE(extractFile(archive, "sound\\x.wav", 0, out, error)) << error;
                    EXPECT_EQ(out, content);
                    EXPECT_TRUE(verifyArchive(archive).empty());
                }
            }
        }
    }
}

TEST(CompressedBlocks, VerifierDecodesEverySectorAndNamesABrokenOne) {
    Bytes content = testing::makeContent(Content::Compressible, 3000);
    int compressedCount = 0;
    FileRecipe file = fileOf("A.TXT", content,
                           archive::BLOCK_EXISTS | archive::BLOCK_COMPRESSED | archive::BLOCK_ENCRYPTED);
    file.storedSectors = storedSectors(content, 4096, true, compressedCount);
    ASSERT_EQ(compressedCount, 1);
    file.storedSectors[0].resize(file.storedSectors[0].size() / 2);  // the stream cut short
    ArchiveRecipe recipe;
    recipe.files = {file};
    std::vector<std::string> problems = verifyArchiveBytes(buildArchive(recipe).bytes);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind("block 0 sector 0: ", 0), 0u) << problems[0];
    VerifyOptions layoutOnly;
    layoutOnly.decodeFiles = false;
    EXPECT_TRUE(verifyArchiveBytes(buildArchive(recipe).bytes, layoutOnly).empty());
}

}  // namespace
}  // namespace quentar::archive
