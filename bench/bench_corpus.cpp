/*
 * Gathers the corpus from fixed places on the local disk, so the bytes, and with them the figures,
 * differ from machine to machine. Three finders each search their paths and return a named Item of
 * kind "file", reading through readFile, which caps what is taken. Most filesystem queries report
 * through an error_code, so a missing directory simply contributes no paths. When a search finds
 * nothing suitable, the executable finder reads the running program and the gzip finder builds its
 * own data from a fixed seed.
 */
#include "bench_corpus.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace quentar::bench {

namespace fs = std::filesystem;

Bytes readFile(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    Bytes data;
    char buffer[65536];
    // Whole 64 KiB chunks can overshoot the limit by up to 65535 bytes, which the resize below
    // trims. The last, short read puts the stream in a failed state, but gcount still tells how
    // many bytes arrived: 70000 bytes come as 65536 and then 4464. A file that did not open never
    // enters the loop.
    while (in && data.size() < limit) {
        in.read(buffer, sizeof buffer);
        data.insert(data.end(), buffer, buffer + in.gcount());
    }
    if (data.size() > limit) {
        data.resize(limit);
    }
    return data;
}

Item textFile() {
    Item item{"text", "file", {}};
    std::vector<fs::path> parts;
    std::error_code ec;
    for (const char* dict : {"/usr/share/dict/words", "/usr/share/dict/american-english"}) {
        if (fs::is_regular_file(dict, ec)) {
            parts.emplace_back(dict);
            break;
        }
    }
    for (const auto& entry : fs::directory_iterator("/usr/share/common-licenses", ec)) {
        if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) {
            parts.push_back(entry.path());
        }
    }
    // Directory iteration has no defined order; sorting gives the same text on each run while the
    // files stay the same.
    std::sort(parts.begin(), parts.end());
    const std::size_t licences = parts.size();
    // The packages' copyright files, in path order, make the text large enough to time well.
    std::vector<fs::path> copyrights;
    for (const auto& entry : fs::directory_iterator("/usr/share/doc", ec)) {
        const fs::path file = entry.path() / "copyright";
        if (fs::is_regular_file(file, ec) && !fs::is_symlink(file, ec)) {
            copyrights.push_back(file);
        }
    }
    std::sort(copyrights.begin(), copyrights.end());
    parts.insert(parts.end(), copyrights.begin(), copyrights.end());
    constexpr std::size_t MOST_TEXT = 4u << 20;
    std::size_t used = 0;
    for (const auto& part : parts) {
        if (item.data.size() >= MOST_TEXT) {
            break;
        }
        // The limit is the room left, so the total cannot pass 4 MiB: with 3 MiB collected, the
        // next file adds at most 1 MiB.
        const Bytes bytes = readFile(part, MOST_TEXT - item.data.size());
        item.data.insert(item.data.end(), bytes.begin(), bytes.end());
        ++used;
    }
    const bool withWords = licences != 0 && parts.front().string().rfind("/usr/share/dict", 0) == 0;
    item.name = "text: " + std::to_string(used) + " files of /usr/share/common-licenses" +
                (withWords ? " with the word list" : "") + " and /usr/share/doc/*/copyright";
    return item;
}

Item executableFile() {
    std::error_code ec;
    for (const char* candidate : {"/usr/bin/cmake", "/usr/bin/gdb", "/usr/bin/perl"}) {
        if (fs::is_regular_file(candidate, ec)) {
            return {std::string("executable: ") + candidate, "file", readFile(candidate, 8u << 20)};
        }
    }
    return {"executable: this benchmark", "file", readFile("/proc/self/exe", 8u << 20)};
}

Item compressedFile() {
    // The largest gzip file among the documentation, up to 4 MiB.
    std::error_code ec;
    fs::path best;
    std::uintmax_t bestSize = 0;
    for (auto it = fs::recursive_directory_iterator("/usr/share/doc", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".gz") {
            const auto size = it->file_size(ec);
            // The strict comparison keeps the first of equally large files and passes over empty
            // ones.
            if (!ec && size > bestSize && size <= (4u << 20)) {
                best = it->path();
                bestSize = size;
            }
        }
    }
    if (!best.empty()) {
        return {"compressed: " + best.string(), "file", readFile(best, 4u << 20)};
    }
    // None: deflate some generated text at level 9.
    Rng rng(3);
    Bytes text;
    while (text.size() < (1u << 20)) {
        text.push_back(static_cast<unsigned char>('a' + rng.next() % 26));
        if (rng.next() % 6 == 0) {
            text.push_back(' ');
        }
    }
    // compressBound gives the worst case, so compress2 cannot run out of room. It takes size as
    // the capacity and leaves the real length there, to which packed is then cut.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, text.data(), static_cast<uLong>(text.size()), 9);
    packed.resize(size);
    return {"compressed: generated deflate data", "file", packed};
}

}  // namespace quentar::bench
