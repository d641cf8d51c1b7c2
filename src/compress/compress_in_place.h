// Compresses one sector in its own buffer with 8-bit literals; keeps the stream only when it
// is shorter than the data.
#pragma once

#include <cstdint>

#include "compress/implode_state.h"

namespace quentar::compress {

// The stream of a sector up to this size is collected inside the workspace; a larger sector
// takes a buffer of its size for the call.
inline constexpr std::uint32_t WORKSPACE_SECTOR_SIZE = 4096;

// One thread's work area for compressing sectors, reused from sector to sector: nothing is
// allocated per sector, and only what a stream can read before writing it is cleared. A
// workspace serves one call at a time; threads that compress at once each use their own.
// However it is made (`new CompressWorkspace`, `std::make_unique<CompressWorkspace>()`, a
// static one), leave its content to the calls: the streams are then a function of each
// sector alone, whatever sectors came before. It is large (about 315 KiB): keep it on the
// heap or in static storage rather than on a thread's stack.
struct CompressWorkspace {
    bool prepared = false;  // the first call clears what the index needs cleared
    ImplodeState state;
    unsigned char output[WORKSPACE_SECTOR_SIZE];
    std::uint64_t pairsSeen[65536 / 64];  // scratch of the test for data that cannot shrink
};

// Returns the data's new length: the stream's length when it is smaller than `size`, with the
// stream now at the start of `buffer`; otherwise `size`, with `buffer` unchanged (a stream
// as long as the data is given up as soon as that is known). `dictionarySize` is 1024, 2048
// or 4096; any other size leaves the data as it is.
std::uint32_t compressInPlace(CompressWorkspace& workspace, unsigned char* buffer,
                              std::uint32_t size, std::uint32_t dictionarySize);

// The same with a workspace made for the call and released after it: for a single sector.
// If it cannot be had, the data stays as it is.
std::uint32_t compressInPlace(unsigned char* buffer, std::uint32_t size,
                              std::uint32_t dictionarySize);
std::uint32_t compressInPlace4096(unsigned char* buffer, std::uint32_t size);

}  // namespace quentar::compress
