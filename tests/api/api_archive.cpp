/*
 * Builds a small archive in memory along with the records a listing of it should show, and turns
 * those records into text. makeApiArchive completes the records in stages: the files are
 * described, the listfile is made from their names, sizes and hashes are worked out while the
 * recipe is filled, and the slots come from the built archive. exampleListing prints the records
 * in the order they were left in, so its text rests on the final reordering.
 */
#include "tests/api/api_archive.h"

#include <algorithm>
#include <cstdio>

#include "archive/format/names.h"
#include "cipher/hash_string.h"
#include "tests/archive/read/imploded_sectors.h"
#include "tests/support/test_data.h"

namespace quentar::testing {
namespace {

using archive::BLOCK_COMPRESSED;
using archive::BLOCK_ENCRYPTED;
using archive::BLOCK_EXISTS;
using archive::BLOCK_IMPLODED;
using archive::Bytes;

constexpr std::uint32_t SECTOR_SIZE = 4096;  // the recipe's sector shift of 3

// Locale and listed keep their defaults here; a caller that changes them does so before push_back,
// which stores a copy.
ApiFile fileOf(std::string name, std::uint32_t flags, Bytes content, std::uint32_t mode,
               std::string modeText) {
    ApiFile file;
    file.name = std::move(name);
    file.flags = flags;
    file.content = std::move(content);
    file.mode = mode;
    file.modeText = std::move(modeText);
    return file;
}

}  // namespace

ApiArchive makeApiArchive() {
    std::vector<ApiFile> files;
    files.push_back(fileOf("(listfile)", BLOCK_EXISTS, {}, 0, "uncompressed"));
    files.push_back(fileOf("Docs\\Empty.txt", BLOCK_EXISTS, {}, 0, "uncompressed"));
    files.push_back(fileOf("Docs\\ReadMe.txt", BLOCK_EXISTS | BLOCK_ENCRYPTED,
                           textBytes("Read me first: the maps are in Maps.\n"), 0x01,
                           "uncompressed, encrypted"));
    files.push_back(fileOf("Maps\\One.w3m", BLOCK_EXISTS | BLOCK_IMPLODED | BLOCK_ENCRYPTED,
                           makeContent(Content::Random, 5000), 0x11, "imploded, encrypted"));
    // Flags, mode and text are written by hand and must agree: 0x23 is 0x20 compressed, 0x01
    // encrypted and 0x02 for the adjusted key.
    files.push_back(fileOf("Units\\Footman.txt", archive::PACKED,
                           makeContent(Content::Compressible, 3 * SECTOR_SIZE + 5), 0x23,
                           "compressed, encrypted (adjusted key)"));
    ApiFile german = fileOf("Units\\Footman.txt", BLOCK_EXISTS | BLOCK_COMPRESSED,
                            makeContent(Content::Compressible, 700, 7), 0x20, "compressed");
    german.locale = 0x407;
    files.push_back(german);
    ApiFile hidden =
        fileOf("Secret\\Hidden.dat", BLOCK_EXISTS, textBytes("hidden bytes"), 0, "uncompressed");
    hidden.listed = false;
    files.push_back(hidden);
    ApiFile locked = fileOf("Secret\\Locked.dat", BLOCK_EXISTS | BLOCK_ENCRYPTED,
                            textBytes("locked bytes"), 0x01, "uncompressed, encrypted");
    locked.listed = false;
    files.push_back(locked);

    std::vector<std::string> listed;
    for (const ApiFile& file : files) {
        // The two locales of Units\Footman.txt share one line, so the six listed records give four
        // names.
        if (file.listed && file.name != "(listfile)" &&
            std::find(listed.begin(), listed.end(), file.name) == listed.end()) {
            listed.push_back(file.name);
        }
    }
    // Relies on the listfile being pushed first, and must come before the loop below, which copies
    // its content and takes its size.
    files[0].content = archive::listfileBytes(listed);

    // Placed in the reverse of the listed order, so that the listing has to sort them.
    archive::ArchiveRecipe recipe;
    // 512 << 3 = 4096: keep in step with SECTOR_SIZE, by which the sectors are cut below.
    recipe.sectorShift = 3;
    recipe.hashTableEntries = 32;
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        archive::FileRecipe made = archive::fileOf(file->name, file->content, file->flags);
        made.locale = file->locale;
        if ((file->flags & (BLOCK_IMPLODED | BLOCK_COMPRESSED)) != 0) {
            int compressed = 0;
            made.storedSectors = archive::storedSectors(
                file->content, SECTOR_SIZE, (file->flags & BLOCK_COMPRESSED) != 0, compressed);
            // A table of 4-byte offsets precedes the sectors, one per sector and one for the end:
            // two sectors add (2 + 1) * 4 = 12 bytes.
            std::size_t stored = (made.storedSectors.size() + 1) * 4;
            for (const Bytes& sector : made.storedSectors) stored += sector.size();
            file->storedSize = static_cast<std::uint32_t>(stored);
        } else {
            file->storedSize = static_cast<std::uint32_t>(file->content.size());
        }
        const std::string upper = archive::storedName(file->name.c_str());
        file->hashA = cipher::hashString(upper.c_str(), cipher::HASH_TYPE_NAME_A);
        file->hashB = cipher::hashString(upper.c_str(), cipher::HASH_TYPE_NAME_B);
        recipe.files.push_back(made);
    }
    const archive::BuiltArchive built = archive::buildArchive(recipe);
    // The recipe was filled backwards, so slot 0 of the eight belongs to files[7]. This has to run
    // before the records are reordered.
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[files.size() - 1 - i].slot = static_cast<std::uint32_t>(built.fileSlots[i]);
    }
    // Listed files keep the order they were pushed in; those without a known name follow, by hash
    // table slot.
    const auto unnamed = std::stable_partition(files.begin(), files.end(),
                                               [](const ApiFile& file) { return file.listed; });
    std::sort(unnamed, files.end(),
              [](const ApiFile& a, const ApiFile& b) { return a.slot < b.slot; });
    return ApiArchive{std::move(files), built.bytes};
}

std::string exampleListing(const ApiArchive& archive, const std::string& readName) {
    char line[256];
    std::snprintf(line, sizeof line, "%zu entries\n", archive.files.size());
    std::string text = line;
    const ApiFile* read = nullptr;
    for (const ApiFile& file : archive.files) {
        if (file.listed) {
            text += file.name;
        } else {
            std::snprintf(line, sizeof line, "(unnamed %08X %08X)", file.hashA, file.hashB);
            text += line;
        }
        if (file.locale != 0) {
            std::snprintf(line, sizeof line, " (locale 0x%04X)", file.locale);
            text += line;
        }
        // An empty file gives ": 0 bytes, 0 stored, ". Names and mode texts are appended outside
        // the fixed buffer, so their length cannot cut them short.
        std::snprintf(line, sizeof line, ": %zu bytes, %u stored, ", file.content.size(),
                      file.storedSize);
        text += line + file.modeText + "\n";
        // Only the neutral locale is taken as the file read; a name that matches nothing leaves
        // out the closing line.
        if (file.name == readName && file.locale == 0) read = &file;
    }
    if (read != nullptr) {
        std::snprintf(line, sizeof line, ": read %zu bytes, starting", read->content.size());
        text += read->name + line;
        for (std::size_t i = 0; i < std::min<std::size_t>(16, read->content.size()); ++i) {
            std::snprintf(line, sizeof line, " %02x", read->content[i]);
            text += line;
        }
        text += "\n";
    }
    return text;
}

}  // namespace quentar::testing
