// The in-memory peer of the tool's compressing modes: the same file cut into the same sectors,
// each stored as mode 21 would store it (compressed when that pays), with no archive, no
// cipher and no I/O besides reading the file once up front. Prints the seconds spent.
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "archive/update/sector_storage.h"
#include "archive/format/storage_mode.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sector_compress_bench FILE SECTOR_SIZE\n");
        return 1;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) return 1;
    std::vector<unsigned char> file;
    unsigned char chunk[1 << 16];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
        file.insert(file.end(), chunk, chunk + got);
    }
    std::fclose(in);
    const std::size_t sectorSize = std::strtoul(argv[2], nullptr, 10);
    std::vector<unsigned char> raw(sectorSize);
    std::vector<unsigned char> sectorBuffer(sectorSize + 1);
    std::size_t stored = 0;
    const auto workspace = std::make_unique<quentar::compress::CompressWorkspace>();
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < file.size(); at += sectorSize) {
        const std::size_t length = file.size() - at < sectorSize ? file.size() - at : sectorSize;
        std::copy(file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + length), raw.begin());
        stored += quentar::archive::compressSector(quentar::archive::SectorCompression::TypedImplode, *workspace, sectorBuffer.data(), raw.data(),
                                                   static_cast<std::uint32_t>(length))
                      .length;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %zu\n", seconds, stored);
    return 0;
}
