// Speed of the implode decoder next to libdeflate's inflate, on the same 4096-byte sectors of
// the same files, in the same run, the methods taking turns so that a busy machine slows them
// alike.
//
// Each corpus file (text and an executable, found as implode_bench finds them) is cut into
// 4096-byte sectors. Each sector is compressed once by the project's compressor as the tool
// stores sectors (compressInPlace, 8-bit literals, dictionary 4096), once with table-coded
// literals (implodeCompress, dictionary 4096) and once by libdeflate at level 6 (raw deflate);
// each method keeps the sectors that shrank. Then decodeImplode runs over the implode sectors
// and libdeflate_deflate_decompress over the deflate sectors, each into one reused 4096-byte
// buffer, round after round. Figures are MB/s of decoded output (best round) and the time per
// decoded byte of implode over libdeflate's: at or below 1.0, the implode decoder is as fast.
//
// Usage: implode_decode_bench [--quick]
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "compress/compress_in_place.h"
#include "compress/implode_compress.h"
#include "compress/implode_decoder.h"

namespace {

using quentar::bench::Bytes;
using quentar::bench::Item;
namespace compress = quentar::compress;

constexpr std::size_t SECTOR_SIZE = 4096;
double minimumSeconds = 0.3;

// The sectors one method kept: their streams back to back and what each decodes to.
struct SectorSet {
    Bytes streams;
    std::vector<std::size_t> starts;   // where each stream begins, and one past the last
    std::vector<std::size_t> sources;  // where each sector begins in the corpus file
    std::vector<std::uint32_t> sizes;  // the sector's length
    std::size_t decodedBytes = 0;

    void add(const unsigned char* stream, std::size_t length, std::size_t source,
             std::uint32_t size) {
        if (starts.empty()) {
            starts.push_back(0);
        }
        streams.insert(streams.end(), stream, stream + length);
        starts.push_back(streams.size());
        sources.push_back(source);
        sizes.push_back(size);
        decodedBytes += size;
    }
    std::size_t count() const { return sizes.size(); }
};

// ---- the compressors, as each format stores a sector ----

SectorSet implodeInPlace(const Bytes& data) {
    static auto workspace = std::make_unique<compress::CompressWorkspace>();
    SectorSet set;
    unsigned char sector[SECTOR_SIZE];
    for (std::size_t pos = 0; pos < data.size(); pos += SECTOR_SIZE) {
        const auto size = static_cast<std::uint32_t>(std::min(SECTOR_SIZE, data.size() - pos));
        std::memcpy(sector, data.data() + pos, size);
        const std::uint32_t kept = compress::compressInPlace(*workspace, sector, size, 4096);
        if (kept < size) {
            set.add(sector, kept, pos, size);
        }
    }
    return set;
}

struct MemoryIo {
    const unsigned char* input;
    std::size_t remaining;
    Bytes output;
};

std::uint32_t readMemory(unsigned char* buffer, std::uint32_t* count, void* param) {
    auto& io = *static_cast<MemoryIo*>(param);
    const std::size_t n = std::min<std::size_t>(*count, io.remaining);
    std::memcpy(buffer, io.input, n);
    io.input += n;
    io.remaining -= n;
    return static_cast<std::uint32_t>(n);
}

void writeMemory(const unsigned char* buffer, std::uint32_t* count, void* param) {
    auto& io = *static_cast<MemoryIo*>(param);
    io.output.insert(io.output.end(), buffer, buffer + *count);
}

SectorSet implodeCodedLiterals(const Bytes& data) {
    static auto work = std::make_unique<compress::ImplodeState>();
    const std::uint32_t mode = compress::IMPLODE_ASCII;
    const std::uint32_t dictionary = 4096;
    SectorSet set;
    for (std::size_t pos = 0; pos < data.size(); pos += SECTOR_SIZE) {
        const std::size_t size = std::min(SECTOR_SIZE, data.size() - pos);
        MemoryIo io{data.data() + pos, size, {}};
        compress::implodeCompress(readMemory, writeMemory, work.get(), &io, &mode, &dictionary);
        if (io.output.size() < size) {
            set.add(io.output.data(), io.output.size(), pos, static_cast<std::uint32_t>(size));
        }
    }
    return set;
}

SectorSet deflateSectors(const Bytes& data) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    SectorSet set;
    unsigned char out[SECTOR_SIZE];
    for (std::size_t pos = 0; pos < data.size(); pos += SECTOR_SIZE) {
        const std::size_t size = std::min(SECTOR_SIZE, data.size() - pos);
        // 0 when the stream would not fit in the sector: it did not shrink.
        const std::size_t packed =
            libdeflate_deflate_compress(compressor, data.data() + pos, size, out, size);
        if (packed != 0 && packed < size) {
            set.add(out, packed, pos, static_cast<std::uint32_t>(size));
        }
    }
    libdeflate_free_compressor(compressor);
    return set;
}

// ---- the decoders, over every sector of a set; each returns the bytes decoded ----

std::size_t implodeDecodeAll(const SectorSet& set, unsigned char* out) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < set.count(); ++i) {
        const compress::DecodeResult r =
            compress::decodeImplode(set.streams.data() + set.starts[i],
                                    set.starts[i + 1] - set.starts[i], out, set.sizes[i]);
        total += r.status == compress::DecodeStatus::Ok ? r.written : 0;
    }
    return total;
}

libdeflate_decompressor* inflater() {
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    return d;
}

std::size_t deflateDecodeAll(const SectorSet& set, unsigned char* out) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < set.count(); ++i) {
        std::size_t written = 0;
        const libdeflate_result r = libdeflate_deflate_decompress(
            inflater(), set.streams.data() + set.starts[i], set.starts[i + 1] - set.starts[i], out,
            set.sizes[i], &written);
        total += r == LIBDEFLATE_SUCCESS ? written : 0;
    }
    return total;
}

struct Method {
    const char* name;
    std::function<SectorSet(const Bytes&)> compress;
    std::function<std::size_t(const SectorSet&, unsigned char*)> decode;
};

// Before timing: every kept sector decodes to its bytes.
bool decodesBack(const Method& method, const SectorSet& set, const Bytes& data) {
    Bytes out(SECTOR_SIZE);
    for (std::size_t i = 0; i < set.count(); ++i) {
        SectorSet one;
        one.add(set.streams.data() + set.starts[i], set.starts[i + 1] - set.starts[i],
                set.sources[i], set.sizes[i]);
        if (method.decode(one, out.data()) != set.sizes[i] ||
            std::memcmp(out.data(), data.data() + set.sources[i], set.sizes[i]) != 0) {
            std::printf("  %s: the sector at %zu does not decode back\n", method.name,
                        set.sources[i]);
            return false;
        }
    }
    return true;
}

// Each method's best time of one pass over its sectors; the methods take turns, round after
// round, until each has run at least 3 times and for at least minimumSeconds in all.
std::vector<double> measure(const std::vector<Method>& methods,
                            const std::vector<SectorSet>& sets) {
    using Clock = std::chrono::steady_clock;
    alignas(64) static unsigned char out[SECTOR_SIZE];
    std::vector<double> best(methods.size(), 1e30);
    std::vector<double> spent(methods.size(), 0);
    std::size_t sink = 0;
    for (int round = 0;; ++round) {
        bool enough = round >= 3;
        for (std::size_t m = 0; m < methods.size(); ++m) {
            const auto t0 = Clock::now();
            sink += methods[m].decode(sets[m], out);
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            best[m] = std::min(best[m], seconds);
            spent[m] += seconds;
            enough = enough && spent[m] >= minimumSeconds;
        }
        if (enough) {
            if (sink == 0) {
                std::printf("  (nothing decoded)\n");
            }
            return best;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            minimumSeconds = 0.02;
        } else {
            std::fprintf(stderr, "usage: implode_decode_bench [--quick]\n");
            return 2;
        }
    }
    // libdeflate leads: it is the peer every implode figure is set against.
    const std::vector<Method> methods = {
        {"libdeflate-6", deflateSectors, deflateDecodeAll},
        {"implode", implodeInPlace, implodeDecodeAll},
        {"implode, coded literals", implodeCodedLiterals, implodeDecodeAll},
    };
    const Item corpus[] = {quentar::bench::textFile(), quentar::bench::executableFile()};

    std::printf(
        "Decoding 4096-byte sectors, each compressed by its own format (implode: dictionary 4096;\n"
        "\"implode\" with 8-bit literals as the tool stores sectors). MB/s of decoded output;\n"
        "t/libdeflate: implode's time per decoded byte over libdeflate's (at or below 1.0: as\n"
        "fast or faster).\n\n");
    std::vector<double> ratios;
    bool ok = true;
    for (const Item& item : corpus) {
        const std::size_t sectors = (item.data.size() + SECTOR_SIZE - 1) / SECTOR_SIZE;
        std::printf("%s (%zu bytes, %zu sectors)\n", item.name.c_str(), item.data.size(), sectors);
        if (item.data.empty()) {
            std::printf("  empty, skipped\n\n");
            continue;
        }
        std::vector<SectorSet> sets;
        for (const Method& method : methods) {
            sets.push_back(method.compress(item.data));
            ok = decodesBack(method, sets.back(), item.data) && ok;
        }
        if (!ok) {
            continue;
        }
        const std::vector<double> seconds = measure(methods, sets);
        const double peerPerByte = seconds[0] / static_cast<double>(sets[0].decodedBytes);
        for (std::size_t m = 0; m < methods.size(); ++m) {
            const SectorSet& set = sets[m];
            const double decoded = static_cast<double>(set.decodedBytes);
            std::printf("  %-24s %5zu sectors kept, %5.1f%% of their bytes %8.1f MB/s",
                        methods[m].name, set.count(),
                        100.0 * static_cast<double>(set.streams.size()) / decoded,
                        decoded / seconds[m] / 1e6);
            if (m != 0) {
                const double ratio = seconds[m] / decoded / peerPerByte;
                std::printf("   t/libdeflate %5.2f", ratio);
                if (m == 1) {
                    ratios.push_back(ratio);
                }
            }
            std::printf("\n");
        }
        std::printf("\n");
    }
    if (!ok) {
        std::printf("a sector did not decode back: no figures\n");
        return 1;
    }
    if (ratios.size() == 2) {
        std::printf("implode (8-bit literals) t/libdeflate: text %.2f, executable %.2f: %s\n",
                    ratios[0], ratios[1],
                    ratios[0] <= 1.0 && ratios[1] <= 1.0 ? "at or below 1.0 on both"
                                                         : "above 1.0 on at least one");
    }
    return 0;
}
