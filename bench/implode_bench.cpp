// Speed and size of the implode compressor next to deflate (libdeflate and zlib, levels 1 and
// 6) and lz4, in the same run on the same bytes, the methods taking turns so that a busy
// machine slows them alike.
//
// Corpus: files found on any Debian-like machine (the licence and copyright texts, an
// executable, a gzip file from the documentation; each with a fallback) and generated classes
// (random bytes, zero bytes, periodic patterns, text with long repeats, and the inputs that
// make the exact longest-match rule work hardest). Everything is compressed two ways: in
// 4096-byte sectors as the tool stores files (compressInPlace with one reused workspace per
// sector; each peer per sector, a sector that does not shrink counted as stored), and whole
// (implodeCompress over the file, deflate over the file).
//
// Usage: implode_bench [--quick] [--files] [file...]   (files given replace the found ones;
// --files leaves out the generated classes)
#include <libdeflate.h>
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "compress/compress_in_place.h"
#include "compress/implode_compress.h"

namespace {

using quentar::bench::Bytes;
using quentar::bench::compressedFile;
using quentar::bench::executableFile;
using quentar::bench::Item;
using quentar::bench::readFile;
using quentar::bench::Rng;
using quentar::bench::textFile;
using quentar::compress::ImplodeState;

// The least total time, in seconds, that measure gives each method on one item and one layout.
// --quick lowers it to 0.02.
double minimumSeconds = 0.3;

// ---- generated classes ----

constexpr std::size_t CLASS_SIZE = 1u << 20;

// Barely compressible input, used by main as the yardstick for the time per byte of the other
// classes. The seed is fixed, so each run sees the same bytes.
Item randomClass() {
    Rng rng(1);
    Bytes data(CLASS_SIZE);
    for (auto& b : data) {
        b = static_cast<unsigned char>(rng.next());
    }
    // main recognises the yardstick by this exact name; changing it here alone would leave the
    // yardstick at 0 and drop the time-per-byte lines.
    return {"random bytes", "class", data};
}

// Repeats one random unit over the whole buffer. The period also seeds the generator, so each
// period has its own unit, and it must not be 0 because it is the divisor below.
Item periodicClass(std::size_t period) {
    Rng rng(period);
    Bytes unit(period);
    for (auto& b : unit) {
        b = static_cast<unsigned char>(rng.next());
    }
    Bytes data(CLASS_SIZE);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // With period 3, byte 7 is unit[1]. Period 1 is forced to zero so that it stands for a run
        // of zero bytes.
        data[i] = period == 1 ? 0 : unit[i % period];
    }
    return {period == 1 ? "zero bytes (period 1)" : "period " + std::to_string(period), "class",
            data};
}

// Paragraphs of words, each paragraph repeated a few times with a changed word: repeats of
// a few hundred bytes at distances within and beyond the dictionary.
Item repeatedTextClass() {
    static const char* const words[] = {"the", "archive",    "sector", "is",     "stored", "and",
                                        "of",  "file",       "table",  "hash",   "block",  "with",
                                        "a",   "compressed", "data",   "window", "to",     "in"};
    Rng rng(5);
    std::string text;
    while (text.size() < CLASS_SIZE) {
        std::string paragraph;
        // Gives 30 to 89 words.
        const std::uint32_t count = 30 + rng.next() % 60;
        for (std::uint32_t i = 0; i < count; ++i) {
            paragraph += words[rng.next() % (sizeof words / sizeof words[0])];
            paragraph += i + 1 == count ? ".\n" : " ";
        }
        const std::uint32_t copies = 1 + rng.next() % 5;
        for (std::uint32_t k = 0; k < copies; ++k) {
            std::string copy = paragraph;
            // Each copy is changed on its own, starting from the untouched paragraph, so changes
            // do not pile up. The paragraph holds no capitals, so the new letter differs from what
            // it replaces and really breaks the match.
            copy[rng.next() % copy.size()] = static_cast<char>('A' + rng.next() % 26);
            text += copy;
        }
    }
    // The last paragraph usually runs past the size; cutting it keeps the generated classes
    // equally long.
    text.resize(CLASS_SIZE);
    return {"text with long repeats", "class", Bytes(text.begin(), text.end())};
}

// Zero runs broken by a random byte every `mean` bytes on average: every zero position is a
// candidate of every other, and matches are short.
Item brokenRunsClass(std::uint32_t mean) {
    Rng rng(mean);
    Bytes data(CLASS_SIZE);
    for (auto& b : data) {
        // The replacement lies between 1 and 255, never 0, so each break really ends a zero run.
        // With mean 8, about one byte in eight is a break.
        b = rng.next() % mean == 0 ? static_cast<unsigned char>(1 + rng.next() % 255) : 0;
    }
    return {"zero runs broken every ~" + std::to_string(mean) + " bytes", "class", data};
}

// A period-p pattern with one byte in 64 changed: long matches to many sources, none of
// them reaching 516.
Item perturbedPeriodicClass(std::size_t period) {
    Item item = periodicClass(period);
    Rng rng(77);
    for (std::size_t i = 0; i < item.data.size(); ++i) {
        if (rng.next() % 64 == 0) {
            // The drawn byte can happen to equal the old one, so slightly fewer than 1 in 64 bytes
            // really differ.
            item.data[i] = static_cast<unsigned char>(rng.next());
        }
    }
    item.name = "period " + std::to_string(period) + ", 1/64 of bytes changed";
    return item;
}

// Two letters allow only 16 different 4-byte strings, so in a 4096-byte window about 256 positions
// share any given one. A search therefore has many candidates but mostly short matches.
Item smallAlphabetClass() {
    Rng rng(9);
    Bytes data(CLASS_SIZE);
    for (auto& b : data) {
        b = static_cast<unsigned char>('a' + rng.next() % 2);
    }
    return {"random over 2 letters", "class", data};
}

// ---- the compressors ----

struct MemoryIo {
    // Borrowed, not owned: the data must outlive the compression call that uses this struct.
    const Bytes* input;
    std::size_t pos;
    std::size_t written;
};

// Input callback for implodeCompress; param is the MemoryIo passed to that call. It hands over at
// most *count bytes, moves pos past them and returns the number copied, which is 0 once the input
// is used up.
std::uint32_t readAll(unsigned char* buffer, std::uint32_t* count, void* param) {
    auto& io = *static_cast<MemoryIo*>(param);
    const std::size_t n = std::min<std::size_t>(*count, io.input->size() - io.pos);
    std::memcpy(buffer, io.input->data() + io.pos, n);
    io.pos += n;
    return static_cast<std::uint32_t>(n);
}

// Output callback that drops the bytes and adds up their number, so the implode timing includes no
// cost for storing the result.
void countWritten(const unsigned char*, std::uint32_t* count, void* param) {
    static_cast<MemoryIo*>(param)->written += *count;
}

// One contestant in a measurement. run is called many times on the same data, so it must leave the
// data unchanged, and its result must not be 0 because main divides by it.
struct Method {
    const char* name;
    std::function<std::size_t(const Bytes&)> run;  // returns the compressed size
};

// Sums the sizes that compressInPlace returns for each sector. The static workspace is allocated
// on the first call only, so later runs are timed without that cost.
std::size_t implodeSectors(const Bytes& data) {
    static auto workspace = std::make_unique<quentar::compress::CompressWorkspace>();
    unsigned char sector[4096];
    std::size_t total = 0;
    for (std::size_t pos = 0; pos < data.size(); pos += sizeof sector) {
        const auto size = static_cast<std::uint32_t>(std::min(sizeof sector, data.size() - pos));
        // compressInPlace works in the buffer it is given, so it gets a copy; the corpus stays
        // intact for the other methods and later rounds. The last sector may be short: 10000 bytes
        // split into 4096, 4096 and 1808.
        std::memcpy(sector, data.data() + pos, size);
        total += quentar::compress::compressInPlace(*workspace, sector, size, 4096);
    }
    return total;
}

// Keeps one compressor per level, created on first use and held until the program ends, so only
// the first round pays for the allocation. The level indexes the array and must lie between 0 and
// 12.
std::size_t libdeflateSectors(const Bytes& data, int level) {
    static libdeflate_compressor* compressors[13] = {};
    if (compressors[level] == nullptr) {
        compressors[level] = libdeflate_alloc_compressor(level);
    }
    unsigned char out[4096];
    std::size_t total = 0;
    for (std::size_t pos = 0; pos < data.size(); pos += 4096) {
        const std::size_t size = std::min<std::size_t>(4096, data.size() - pos);
        // 0 when the stream would not fit in the sector: stored.
        const std::size_t packed =
            libdeflate_deflate_compress(compressors[level], data.data() + pos, size, out, size);
        total += packed != 0 && packed < size ? packed : size;
    }
    return total;
}

// The output buffer has LZ4's worst-case size, 4128 bytes for a 4096-byte sector, so data that
// grows still fits. Such a sector is then counted at its original size, as with the other methods.
std::size_t lz4Sectors(const Bytes& data) {
    char out[LZ4_COMPRESSBOUND(4096)];
    std::size_t total = 0;
    for (std::size_t pos = 0; pos < data.size(); pos += 4096) {
        const int size = static_cast<int>(std::min<std::size_t>(4096, data.size() - pos));
        const int packed = LZ4_compress_default(reinterpret_cast<const char*>(data.data() + pos),
                                                out, size, static_cast<int>(sizeof out));
        total += static_cast<std::size_t>(packed != 0 && packed < size ? packed : size);
    }
    return total;
}

// Runs the whole input through one implodeCompress call, with the two callbacks sharing io. The
// large work state is kept between calls, while io starts afresh so that reading begins at byte 0
// and the count at 0.
std::size_t implodeWhole(const Bytes& data) {
    static auto work = std::make_unique<ImplodeState>();
    MemoryIo io{&data, 0, 0};
    const std::uint32_t mode = quentar::compress::IMPLODE_BINARY;
    const std::uint32_t dictionary = 4096;
    quentar::compress::implodeCompress(readAll, countWritten, work.get(), &io, &mode, &dictionary);
    return io.written;
}

// Uses one zlib stream for all sectors of a run, so its setup is paid once per run and not per
// sector. deflateInit selects the zlib wrapper, so each stream carries a 2-byte header and a
// 4-byte checksum that the raw libdeflate streams lack.
std::size_t deflateSectors(const Bytes& data, int level) {
    z_stream stream{};
    deflateInit(&stream, level);
    unsigned char out[8192];
    std::size_t total = 0;
    for (std::size_t pos = 0; pos < data.size(); pos += 4096) {
        const std::size_t size = std::min<std::size_t>(4096, data.size() - pos);
        // Drops the history of the previous sector but keeps the allocated memory. Without it, the
        // stream would still be in its finished state and could not start a new sector.
        deflateReset(&stream);
        stream.next_in = const_cast<unsigned char*>(data.data() + pos);
        stream.avail_in = static_cast<uInt>(size);
        stream.next_out = out;
        // Twice the sector size leaves room even for data that grows, so a single Z_FINISH call
        // completes the stream. What is left of avail_out then gives the length: 8192 - 5000 is
        // 3192 bytes.
        stream.avail_out = sizeof out;
        deflate(&stream, Z_FINISH);
        total += std::min<std::size_t>(size, sizeof out - stream.avail_out);
    }
    deflateEnd(&stream);
    return total;
}

// The buffer is static so that repeated rounds on one item reuse its memory. size goes in as the
// capacity and comes back as the compressed length.
std::size_t deflateWhole(const Bytes& data, int level) {
    static Bytes out;
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    out.resize(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
    return size;
}

// The compressor is created and freed on each call, so that cost is part of the measured time;
// over a whole file it weighs little. The buffer is sized by the library's own bound, so the
// result fits.
std::size_t libdeflateWhole(const Bytes& data, int level) {
    static Bytes out;
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    out.resize(libdeflate_deflate_compress_bound(compressor, data.size()));
    const std::size_t size =
        libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(compressor);
    return size;
}

struct Figure {
    double seconds;  // per run
    std::size_t size;
};

// Each method's best time of one run; the methods take turns, round after round, until each
// has run at least 3 times and for at least minimumSeconds in all.
std::vector<Figure> measure(const std::vector<Method>& methods, const Bytes& data) {
    using Clock = std::chrono::steady_clock;
    // 1e30 seconds is longer than any real run, so the first time measured replaces it.
    std::vector<Figure> figures(methods.size(), Figure{1e30, 0});
    std::vector<double> spent(methods.size(), 0);
    for (int round = 0;; ++round) {
        // round counts from 0, so the earliest return comes after the fourth pass.
        bool enough = round >= 3;
        for (std::size_t m = 0; m < methods.size(); ++m) {
            const auto t0 = Clock::now();
            figures[m].size = methods[m].run(data);
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            // The minimum is kept rather than the mean because interruptions by the system can
            // only make a run longer.
            figures[m].seconds = std::min(figures[m].seconds, seconds);
            spent[m] += seconds;
            // One method below its time floor keeps all of them going, so a fast method decides
            // the number of rounds and slow ones may run well beyond the floor.
            enough = enough && spent[m] >= minimumSeconds;
        }
        if (enough) {
            return figures;
        }
    }
}

// Megabytes are decimal: 1048576 bytes in 0.01 s give 104.9 MB/s.
double megabytesPerSecond(const Figure& f, std::size_t bytes) {
    return static_cast<double>(bytes) / f.seconds / 1e6;
}

}  // namespace

// Reads the options, builds the list of items, then measures and prints them one by one. The order
// of the list matters, since the random class sets the yardstick for the classes that follow it.
int main(int argc, char** argv) {
    std::vector<Item> items;
    std::vector<std::string> files;
    bool classes = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            minimumSeconds = 0.02;
        } else if (std::strcmp(argv[i], "--files") == 0) {
            classes = false;
        } else {
            // Anything that is not a known option is taken as a file name, a mistyped option
            // included; if it cannot be read, it shows up below as an empty item.
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty()) {
        items.push_back(textFile());
        items.push_back(executableFile());
        items.push_back(compressedFile());
    } else {
        for (const auto& file : files) {
            // Each given file is read up to 64 MiB.
            items.push_back({file, "file", readFile(file, 64u << 20)});
        }
    }
    if (classes) {
        // Must stay ahead of the other classes: their ratios are printed only once the random
        // bytes have been timed.
        items.push_back(randomClass());
        for (std::size_t period = 1; period <= 8; ++period) {
            items.push_back(periodicClass(period));
        }
        items.push_back(repeatedTextClass());
        items.push_back(smallAlphabetClass());
        items.push_back(brokenRunsClass(8));
        items.push_back(brokenRunsClass(64));
        items.push_back(perturbedPeriodicClass(3));
    }

    // Sectors first, then whole files; implode leads each group.
    const std::vector<Method> sectorMethods = {
        {"implode", implodeSectors},
        {"libdeflate-1", [](const Bytes& d) { return libdeflateSectors(d, 1); }},
        {"libdeflate-6", [](const Bytes& d) { return libdeflateSectors(d, 6); }},
        {"zlib-1", [](const Bytes& d) { return deflateSectors(d, 1); }},
        {"zlib-6", [](const Bytes& d) { return deflateSectors(d, 6); }},
        {"lz4", lz4Sectors},
    };
    // The table code takes index 0 as implode and compares every later entry with it, so implode
    // must stay first here too.
    const std::vector<Method> wholeMethods = {
        {"implode", implodeWhole},
        {"libdeflate-1", [](const Bytes& d) { return libdeflateWhole(d, 1); }},
        {"libdeflate-6", [](const Bytes& d) { return libdeflateWhole(d, 6); }},
        {"zlib-1", [](const Bytes& d) { return deflateWhole(d, 1); }},
        {"zlib-6", [](const Bytes& d) { return deflateWhole(d, 6); }},
    };

    std::printf(
        "implode: 4096-byte dictionary, 8-bit literals. MB/s of input; sizes as %% of the input\n"
        "(in sectors, one that does not shrink counts as stored). t/P: implode's time over peer\n"
        "P's (below 1: implode is faster); s/P: implode's size over P's.\n\n");
    // Time per byte of implode over the whole random item, 0 until that item has been measured.
    // With --files it stays 0, and no class lines are printed.
    double randomNsPerByte = 0;
    bool costly = false;
    for (const Item& item : items) {
        // An empty item would lead to divisions by zero in the percentages and times per byte.
        if (item.data.empty()) {
            std::printf("%s: empty, skipped\n\n", item.name.c_str());
            continue;
        }
        std::printf("%s (%zu bytes)\n", item.name.c_str(), item.data.size());
        const double bytes = static_cast<double>(item.data.size());
        double wholeSeconds = 0;
        for (const bool sectors : {true, false}) {
            const std::vector<Method>& methods = sectors ? sectorMethods : wholeMethods;
            const std::vector<Figure> figures = measure(methods, item.data);
            std::printf("  %s\n", sectors ? "4 KiB sectors" : "whole");
            for (std::size_t m = 0; m < methods.size(); ++m) {
                const Figure& f = figures[m];
                std::printf("    %-13s %8.1f MB/s %7.2f%%", methods[m].name,
                            megabytesPerSecond(f, item.data.size()),
                            100.0 * static_cast<double>(f.size) / bytes);
                // Index 0 is implode itself and has no ratio. If implode takes 0.02 s and the peer
                // 0.04 s, t/P is 0.50; if implode's output is 300 bytes and the peer's 250, s/P is
                // 1.200.
                if (m != 0) {
                    std::printf("   t/P %5.2f  s/P %5.3f", figures[0].seconds / f.seconds,
                                static_cast<double>(figures[0].size) / static_cast<double>(f.size));
                }
                std::printf("\n");
            }
            // Only the whole-file time feeds the time per byte, so the overhead of handling
            // sectors does not blur the comparison between classes.
            if (!sectors) {
                wholeSeconds = figures[0].seconds;
            }
        }
        // For 1 MiB in 0.05 s this gives about 47.7 ns per byte.
        const double nsPerByte = wholeSeconds * 1e9 / bytes;
        if (item.name == "random bytes") {
            randomNsPerByte = nsPerByte;
        }
        // The random item passes this test too, because its value was set just above, and prints a
        // ratio of 1.00. Files are left out: only generated classes are held against the
        // yardstick.
        if (item.kind == "class" && randomNsPerByte > 0) {
            std::printf("  time per byte (implode whole): %.2f ns, %.2f x random bytes%s\n",
                        nsPerByte, nsPerByte / randomNsPerByte,
                        nsPerByte > 10 * randomNsPerByte ? "  (over 10 x)" : "");
        }
        if (item.kind == "class" && randomNsPerByte > 0 && nsPerByte > 10 * randomNsPerByte) {
            costly = true;
        }
        std::printf("\n");
    }
    // The explanation is printed once after all items, however many classes went over 10 times.
    // The exit status stays 0 because a costly class is a finding and not a failure.
    if (costly) {
        std::printf(
            "Over 10 x random bytes: the exact rule compares every source that agrees with the\n"
            "current position in 4 bytes (the longest, the nearest of equals, the farthest "
            "reaching\n"
            "516), with no limit on their number. Inputs where thousands of positions in the\n"
            "dictionary share a 4-byte prefix but the matches stay short (zero runs broken by "
            "other\n"
            "bytes, a small alphabet, a period with scattered changes) make each search visit up\n"
            "to dictionarySize - 2 candidates. Bounded by: at most 4094 candidates per search and\n"
            "two searches per coded symbol; each candidate costs one step along its chain and a\n"
            "comparison of at most 516 bytes, which the border table cuts to a few bytes once a\n"
            "match of more than 10 bytes is known; a source reaching 516 ends the search at "
            "once.\n");
    }
    return 0;
}
