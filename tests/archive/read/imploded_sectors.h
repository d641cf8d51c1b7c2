// The sectors of a file as the tool stores them, made with its own compressor: imploded with a
// type byte under BLOCK_COMPRESSED, without under BLOCK_IMPLODED, and as read whenever
// compression does not pay.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "archive/format/archive_format.h"
#include "compress/compress_in_place.h"

namespace quentar::archive {

// The stored sectors of `content` and how many of them were stored compressed.
inline std::vector<Bytes> storedSectors(const Bytes& content, std::uint32_t sectorSize,
                                        bool typeByte, int& compressedCount) {
    std::vector<Bytes> sectors;
    compressedCount = 0;
    for (std::size_t at = 0; at < content.size(); at += sectorSize) {
        std::size_t end = std::min(content.size(), at + sectorSize);
        Bytes sector(content.begin() + static_cast<std::ptrdiff_t>(at),
                     content.begin() + static_cast<std::ptrdiff_t>(end));
        auto n = static_cast<std::uint32_t>(sector.size());
        Bytes work = sector;
        work.resize(2 * n + 64);
        if (typeByte) {
            std::uint32_t r = compress::compressInPlace(work.data(), n, n >= 1536 ? 4096 : 1024);
            if (r + 1 < n) {
                Bytes stored{archive::SECTOR_TYPE_IMPLODE};
                stored.insert(stored.end(), work.begin(), work.begin() + r);
                sector = stored;
                ++compressedCount;
            }
        } else {
            std::uint32_t r = compress::compressInPlace4096(work.data(), n);
            if (r < n) {
                sector.assign(work.begin(), work.begin() + r);
                ++compressedCount;
            }
        }
        sectors.push_back(sector);
    }
    return sectors;
}

}  // namespace quentar::archive
