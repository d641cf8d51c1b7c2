// Any bytes as an archive, read block by block on the calling thread and on a pool of threads:
// both must hand on the same bytes and end every block the same way, a block read unit by unit
// the same bytes as a whole, and verify must name the same problems, whatever the archive holds
// (other tools' kinds among them: zlib and bzip2 sectors, single units, sector checksums). The
// input is that of fuzz_add_file (whose seeds it takes): byte 0 chooses the threads, bytes 1 and 2
// are passed over, the rest is the archive.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "add_file_input.h"
#include "archive/format/names.h"
#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "archive/read/block_reading.h"

namespace {

using namespace quentar;

// Blocks read at most, and the bytes a block may claim: enough for many batches of sectors.
constexpr std::size_t kMostBlocks = 64;
constexpr std::uint32_t kMostFileBytes = 3u << 20;

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz_read_archive: %s\n", what);
    std::abort();
}

struct Outcome {
    std::vector<archive::Bytes> bytes;
    std::vector<bool> done;
    std::vector<std::string> errors;
    std::vector<bool> unsupported;
    std::vector<std::uint32_t> keys;
};

// Every block the table has (up to kMostBlocks), each with the key of a known name whose slot
// names it, else 0.
Outcome readAll(const archive::Archive& archive, archive::ReadingThreads* reading) {
    const std::size_t count =
        archive.blockTable.size() < kMostBlocks ? archive.blockTable.size() : kMostBlocks;
    Outcome outcome;
    outcome.bytes.resize(count);
    std::vector<std::uint32_t> keys(count, 0);
    for (const char* name : fuzz::kKnownNames) {
        const std::int64_t slot = archive::findFileSlot(archive, name, 0);
        if (slot < 0) continue;
        const std::uint32_t block = archive.hashTable[static_cast<std::size_t>(slot)].blockIndex;
        if (block < count) keys[block] = archive::entryKeyOf(archive, block, name);
    }
    std::vector<archive::ByteSink> sinks;
    sinks.reserve(count);
    std::vector<archive::BlockRead> reads(count);
    for (std::size_t i = 0; i < count; ++i) {
        sinks.emplace_back([&outcome, i](const unsigned char* bytes, std::size_t length) {
            outcome.bytes[i].insert(outcome.bytes[i].end(), bytes, bytes + length);
            return true;
        });
        reads[i].blockIndex = static_cast<std::uint32_t>(i);
        reads[i].key = keys[i];
        reads[i].sink = &sinks[i];
    }
    archive::ExtractOptions options;
    options.maxFileSize = kMostFileBytes;
    archive::readBlocks(archive, reads.data(), count, reading, options);
    for (const archive::BlockRead& read : reads) {
        outcome.done.push_back(read.done);
        outcome.errors.push_back(read.error);
        outcome.unsupported.push_back(read.unsupported);
        check(read.done != !read.error.empty(), "a block both done and failed, or neither");
        check(!read.done || !read.unsupported, "a block read whole, yet of a kind not read here");
    }
    outcome.keys = keys;
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < fuzz::kChoiceBytes) return 0;
    archive::Archive archive;
    if (!archive::openArchive(archive::Bytes(data + fuzz::kChoiceBytes, data + size), archive)) {
        return 0;
    }
    archive::ReadingThreads reading;
    check(archive::startReadingThreads(reading, 2 + data[0] % 4), "no reading threads");
    const Outcome alone = readAll(archive, nullptr);
    const Outcome pooled = readAll(archive, &reading);
    check(pooled.done == alone.done, "the threads ended a block otherwise");
    check(pooled.errors == alone.errors, "the threads named another failure");
    check(pooled.bytes == alone.bytes, "the threads handed on other bytes");
    check(pooled.unsupported == alone.unsupported, "the threads told other kinds apart");
    // Unit by unit, a block that reads whole gives the same bytes; the kinds of its sectors can
    // be told whatever it holds.
    for (std::size_t i = 0; i < alone.done.size(); ++i) {
        const auto block = static_cast<std::uint32_t>(i);
        std::vector<std::uint8_t> types;
        std::string error;
        (void)archive::sectorTypesOf(archive, block, alone.keys[i], types, error);
        if (!alone.done[i] || alone.bytes[i].size() > kMostFileBytes) continue;
        archive::BlockCursor cursor;
        check(archive::openBlockCursor(archive, block, alone.keys[i], cursor, error),
              "a block read whole does not open unit by unit");
        archive::Bytes units;
        for (archive::Bytes unit;;) {
            check(archive::nextBlockUnit(cursor, unit, error),
                  "a unit of a block read whole fails");
            if (unit.empty()) break;
            units.insert(units.end(), unit.begin(), unit.end());
        }
        check(units == alone.bytes[i], "unit by unit, other bytes");
    }
    if (archive.blockTable.size() <= kMostBlocks) {
        archive::VerifyOptions options;
        options.extract.maxFileSize = kMostFileBytes;
        const std::vector<std::string> problems = archive::verifyArchive(archive, options);
        options.reading = &reading;
        check(archive::verifyArchive(archive, options) == problems,
              "verify on the threads named other problems");
    }
    return 0;
}
