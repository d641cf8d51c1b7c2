/*
 * Makes file recipes whose data is stored in compressed forms chosen by flag and type byte.
 * otherKindFile cuts the content into pieces, storedPiece compresses each, and the results go into
 * storedSectors, which buildArchive then encrypts and places.
 */
#include "tests/archive/builder/other_kinds.h"

#include <algorithm>

#include "compress/compress_in_place.h"
#include "tests/support/other_streams.h"

namespace quentar::archive {
namespace {

constexpr std::uint32_t kImploded = 0x00000100;
constexpr std::uint32_t kCompressed = 0x00000200;

// One piece as stored: compressed where that makes it shorter, else as it stands.
Bytes storedPiece(const Bytes& piece, bool typeByte, std::uint8_t type) {
    const auto n = static_cast<std::uint32_t>(piece.size());
    Bytes stream;
    if (!typeByte || type == 0x08) {
        Bytes work = piece;
        // The compressor works in place, so the buffer gets room beyond the piece itself.
        work.resize(2 * std::size_t{n} + 64);
        const std::uint32_t length = typeByte ? compress::compressInPlace(work.data(), n, 4096)
                                              : compress::compressInPlace4096(work.data(), n);
        stream.assign(work.begin(), work.begin() + length);
    } else if (type == 0x02) {
        stream = testing::zlibStream(piece);
    } else if (type == 0x10) {
        stream = testing::bzip2Stream(piece);
    } else {
        // For any other type, half the piece stands in for a stream; it is not a real encoding.
        stream.assign(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n / 2));
    }
    if (typeByte) stream.insert(stream.begin(), type);
    // The type byte counts: a 4095-byte stream for a 4096-byte piece is no gain, and the piece is
    // kept raw without a type byte.
    return stream.size() < piece.size() ? stream : piece;
}

}  // namespace

FileRecipe otherKindFile(std::string name, const Bytes& content, std::uint32_t flags,
                         std::uint8_t type, std::uint32_t sectorSize, Bytes checksums) {
    FileRecipe recipe = fileOf(std::move(name), content, flags);
    recipe.checksums = std::move(checksums);
    if ((flags & (kImploded | kCompressed)) == 0 || content.empty()) return recipe;
    const bool typeByte = (flags & kCompressed) != 0;
    if ((flags & OTHER_SINGLE_UNIT) != 0) {
        recipe.storedSectors = {storedPiece(content, typeByte, type)};
        return recipe;
    }
    // sectorSize must not be zero and must match the archive's sectorShift, since buildArchive
    // does not cut ready sectors again.
    for (std::size_t at = 0; at < content.size(); at += sectorSize) {
        const std::size_t end = std::min(content.size(), at + sectorSize);
        const Bytes piece(content.begin() + static_cast<std::ptrdiff_t>(at),
                          content.begin() + static_cast<std::ptrdiff_t>(end));
        recipe.storedSectors.push_back(storedPiece(piece, typeByte, type));
    }
    return recipe;
}

}  // namespace quentar::archive
