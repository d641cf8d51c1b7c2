#include "archive/read/block_reading.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "archive/format/storage_mode.h"
#include "archive/format/text_format.h"
#include "cipher/block_cipher.h"
#include "compress/implode_decoder.h"
#include "compress/other_streams.h"
#include "platform/ordered_pipeline.h"
#include "platform/threads.h"

namespace quentar::archive {
namespace {

// Uncompressed, unencrypted data is handed on in pieces of this size, whatever the sectors.
constexpr std::uint64_t PLAIN_PIECE_BYTES = 1u << 18;
// A compressed block no larger is read whole, its offset table with it, in one read.
constexpr std::uint32_t WHOLE_BLOCK_BYTES = 1u << 18;
// The bytes a batch hands on (at least one sector), those a job decodes, and those of all the
// batches handed to the threads and not handed on yet (at least one batch). A batch's stored
// bytes are read in one read for each block it holds sectors of.
constexpr std::uint64_t BATCH_BYTES = 1u << 20;
constexpr std::uint64_t JOB_BYTES = 1u << 16;
constexpr std::uint64_t WINDOW_BYTES = 16u << 20;
constexpr std::uint32_t MOST_BATCHES = 16;
// Blocks a batch holds at most: a run of empty files costs no bytes, but each is an item.
constexpr std::size_t MOST_ITEMS = 4096;

// Memory for `count` bytes, not filled, or null when there is none.
std::unique_ptr<unsigned char[]> bufferOf(std::uint64_t count) {
    return std::unique_ptr<unsigned char[]>(
        new (std::nothrow) unsigned char[count == 0 ? 1 : count]);
}

std::string noMemoryText(const std::string& label, std::uint64_t count) {
    return label + ": no memory for " + decimal(count) + " bytes";
}

// What went wrong with a unit; no text when it decodes. `unsupported`: it is of a kind that
// cannot be read here, which is no damage.
struct UnitFault {
    std::string text;
    bool unsupported = false;
};

// One compressed sector (or a block's single unit), already decrypted, into `target` of
// `length` bytes.
UnitFault decodeSector(const unsigned char* stored, std::uint32_t storedLength, bool typeByte,
                       unsigned char* target, std::uint32_t length) {
    const unsigned char* stream = stored;
    std::uint32_t streamLength = storedLength;
    std::size_t written = 0;
    if (typeByte) {
        // Under BLOCK_COMPRESSED a shorter sector names its compression in its first byte.
        if (storedLength == 0) return {"an empty compressed sector"};
        const unsigned char type = stored[0];
        ++stream;
        --streamLength;
        if (type == SECTOR_TYPE_ZLIB || type == SECTOR_TYPE_BZIP2) {
            const compress::StreamFormat format = type == SECTOR_TYPE_ZLIB
                                                      ? compress::StreamFormat::Zlib
                                                      : compress::StreamFormat::Bzip2;
            if (!compress::streamDecoderAvailable(format)) {
                return {"compression type " + hex(type, 2) + " (" +
                            compress::streamFormatName(format) + "), which cannot be read here",
                        true};
            }
            const compress::StreamResult result =
                compress::decodeStream(format, stream, streamLength, target, length);
            if (result.status != compress::StreamStatus::Ok) {
                return {compress::describeStreamStatus(format, result.status)};
            }
            written = result.written;
        } else if (type != SECTOR_TYPE_IMPLODE) {
            // The sound-specific kinds (0x01, 0x40, 0x80 and their combinations) and any other.
            return {"compression type " + hex(type, 2) + ", which cannot be read here", true};
        }
    }
    if (!typeByte || stored[0] == SECTOR_TYPE_IMPLODE) {
        const compress::DecodeResult result =
            compress::decodeImplode(stream, streamLength, target, length);
        if (result.status != compress::DecodeStatus::Ok) {
            return {compress::describeDecodeStatus(result.status)};
        }
        written = result.written;
    }
    if (written != length) {
        return {"decodes to " + decimal(written) + " bytes instead of " + decimal(length)};
    }
    return {};
}

// What the reader knows of a block once it has looked at it. Its units are its sectors, or for
// an uncompressed unencrypted block pieces of PLAIN_PIECE_BYTES, which need no work.
struct Layout {
    const BlockEntry* block = nullptr;
    std::string label;
    std::uint64_t start = 0;  // where the stored bytes begin in the file
    std::uint32_t key = 0;
    const UnitCheck* check = nullptr;
    bool compressed = false;
    bool encrypted = false;
    bool typeByte = false;
    bool singleUnit = false;  // one unit, the whole file, and no offset table
    std::uint64_t unit = 0;   // the length of every unit but the last
    std::uint64_t units = 0;
    std::vector<std::uint32_t> table;        // compressed: the checked offset table
    std::unique_ptr<unsigned char[]> whole;  // the whole stored block, when read at once
    // Kept by the reader, on the calling thread. Every block gets one closing item, behind all
    // of its units, and what it holds is released when that item is handed on: no job of an
    // earlier batch uses it any more by then.
    bool prepared = false;
    std::uint64_t next = 0;  // the first unit not handed to a batch
    bool failing = false;    // its closing item tells a failure
    bool ended = false;      // its outcome is set: the rest of its units are not handed on

    std::uint64_t storedAt(std::uint64_t k) const { return compressed ? table[k] : k * unit; }
    std::uint64_t storedEnd(std::uint64_t k) const {
        return compressed ? table[k + 1] : length(k) + k * unit;
    }
    std::uint32_t length(std::uint64_t k) const {
        return static_cast<std::uint32_t>(k + 1 < units ? unit : block->fileSize - k * unit);
    }
};

// A job: consecutive units of one block, their bytes put one behind the other at `bytes`.
struct Span {
    std::uint32_t read = 0;
    std::uint64_t first = 0;
    std::uint32_t units = 0;
    unsigned char* stored = nullptr;  // the stored bytes of unit `first`
    unsigned char* bytes = nullptr;   // where its bytes go (`stored` itself when uncompressed)
    unsigned char* room = nullptr;    // a check's, as long as its bytes
    bool keep = true;                 // handed on: a sector kept as stored is copied to `bytes`
    // The result.
    std::uint64_t goodBytes = 0;  // the bytes of the units before the first that failed
    std::string error;            // that failure
    bool unsupported = false;     // of a kind that cannot be read here
};

// What the calling thread does with a batch once it is done, in order.
struct Item {
    enum class Kind { Bytes, End, Fail };
    Kind kind = Kind::End;
    std::uint32_t read = 0;
    std::size_t firstSpan = 0;  // Bytes: spans [firstSpan, endSpan)
    std::size_t endSpan = 0;
    std::string error;  // Fail
};

struct Reader;

struct Batch {
    Reader* reader = nullptr;
    std::vector<Span> spans;
    std::vector<Item> items;
    std::unique_ptr<unsigned char[]> stored;
    std::unique_ptr<unsigned char[]> decoded;
    std::unique_ptr<unsigned char[]> checked;  // the checks' rooms
    std::uint64_t storedCapacity = 0;
    std::uint64_t decodedCapacity = 0;
    std::uint64_t checkedCapacity = 0;
    std::uint64_t storedUsed = 0;
    std::uint64_t decodedUsed = 0;
    std::uint64_t checkedUsed = 0;
    std::uint64_t bytes = 0;  // what it hands on, for the window
    platform::JobBatch work;
};

struct Reader {
    const Archive& archive;
    BlockRead* reads;
    std::size_t count;
    const ExtractOptions& options;
    std::vector<Layout> layouts;
};

// Unit `k` of a prepared block from its stored bytes at `stored` (decrypted in place) into
// `out`, layout.length(k) bytes (`out` may be `stored` where the unit is not handed on); no
// fault when it decodes.
UnitFault decodeUnit(const Layout& layout, std::uint64_t k, unsigned char* stored,
                     unsigned char* out) {
    const auto storedLength = static_cast<std::uint32_t>(layout.storedEnd(k) - layout.storedAt(k));
    const std::uint32_t length = layout.length(k);
    if (layout.encrypted) {
        cipher::decryptWithKey(layout.key + static_cast<std::uint32_t>(k), stored, storedLength);
    }
    if (!layout.compressed || storedLength == length) {
        // Equal length: the sector did not shrink and is kept as stored.
        if (out != stored) std::memcpy(out, stored, length);
        return {};
    }
    UnitFault fault = decodeSector(stored, storedLength, layout.typeByte, out, length);
    if (!fault.text.empty()) {
        fault.text =
            layout.label + (layout.singleUnit ? "" : " sector " + decimal(k)) + ": " + fault.text;
    }
    return fault;
}

void runSpan(void* context, std::uint32_t job, std::uint32_t thread) {
    Batch& batch = *static_cast<Batch*>(context);
    Span& span = batch.spans[job];
    const Layout& layout = batch.reader->layouts[span.read];
    unsigned char* out = span.bytes;
    for (std::uint64_t k = span.first; k < span.first + span.units; ++k) {
        unsigned char* stored = span.stored + (layout.storedAt(k) - layout.storedAt(span.first));
        const std::uint32_t length = layout.length(k);
        // A sector kept as stored is copied only where it is handed on.
        const bool decoded =
            layout.compressed && layout.storedEnd(k) - layout.storedAt(k) != length;
        UnitFault fault = decodeUnit(layout, k, stored, decoded || span.keep ? out : stored);
        if (!fault.text.empty()) {
            span.error = std::move(fault.text);
            span.unsupported = fault.unsupported;
            return;
        }
        out += length;
        span.goodBytes += length;
    }
    if (layout.check != nullptr && span.error.empty() &&
        !layout.check->check(layout.check->context, span.first * layout.unit, span.bytes,
                             span.goodBytes, span.room, thread)) {
        span.error = layout.label + ": differs";
    }
}

// Looks at block `read` and reads what it needs before its units: its offset table, or the
// whole of a small compressed block. False, with `error`, when it cannot be read.
bool prepareLayout(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                   const ExtractOptions& options, Layout& layout, std::string& error) {
    layout.prepared = true;
    layout.label = blockLabel(blockIndex);
    const std::string& label = layout.label;
    if (blockIndex >= archive.blockTable.size()) {
        error = label + " is not in the block table";
        return false;
    }
    const BlockEntry& block = archive.blockTable[blockIndex];
    layout.block = &block;
    if ((block.flags & archive::BLOCK_EXISTS) == 0) {
        error = label + " holds no file";
        return false;
    }
    if ((block.flags & BLOCK_DELETION_MARKER) != 0) {
        error = label + " is a deletion marker: it holds no file";
        return false;
    }
    if (archive.sectorSize == 0) {
        error = "sector shift " + hex(archive.header.sectorShift) + " gives no usable sector size";
        return false;
    }
    if (block.fileSize > options.maxFileSize) {
        error = label + " claims " + decimal(block.fileSize) + " bytes, more than the limit " +
                decimal(options.maxFileSize);
        return false;
    }
    if (!blockDataStart(archive, block, label, layout.start, error)) return false;
    layout.key = key;
    layout.encrypted = (block.flags & archive::BLOCK_ENCRYPTED) != 0;
    layout.typeByte = (block.flags & archive::BLOCK_COMPRESSED) != 0;
    layout.compressed = (block.flags & COMPRESSION_FLAGS) != 0;
    layout.singleUnit = (block.flags & BLOCK_SINGLE_UNIT) != 0;
    if (!layout.compressed) {
        if (block.compressedSize != block.fileSize) {
            error = label + ": stored size " + decimal(block.compressedSize) +
                    " differs from the file size " + decimal(block.fileSize);
            return false;
        }
        // Each encrypted sector is a cipher stream of its own and is decrypted whole; so is an
        // encrypted single unit, the whole file.
        layout.unit = !layout.encrypted                         ? PLAIN_PIECE_BYTES
                      : layout.singleUnit && block.fileSize > 0 ? block.fileSize
                                                                : archive.sectorSize;
        layout.units = (block.fileSize + layout.unit - 1) / layout.unit;
        return true;
    }
    if (layout.singleUnit) {
        // The whole file as one piece behind no offset table: compressed (under 0x200 behind a
        // type byte) where that made it shorter, else as it stands.
        if (block.compressedSize > block.fileSize) {
            error = label + " is stored in " + decimal(block.compressedSize) +
                    " bytes, more than its " + decimal(block.fileSize);
            return false;
        }
        layout.unit = block.fileSize;
        layout.units = block.fileSize == 0 ? 0 : 1;
        layout.table = {0, block.compressedSize};
        return true;
    }
    layout.unit = archive.sectorSize;
    if (block.compressedSize <= WHOLE_BLOCK_BYTES) {
        std::uint64_t tableBytes = 0;
        if (!offsetTableFits(archive, block, label, tableBytes, error)) return false;
        layout.whole = bufferOf(block.compressedSize);
        if (layout.whole == nullptr) {
            error = noMemoryText(label, block.compressedSize);
            return false;
        }
        if (!readAt(archive.source, layout.start, layout.whole.get(), block.compressedSize)) {
            error = readFailureText(label, layout.start);
            return false;
        }
        // The table's words are decrypted in a copy: the sectors behind them stay as stored.
        Bytes storedTable(layout.whole.get(), layout.whole.get() + tableBytes);
        if (!decodeOffsetTable(archive, blockIndex, layout.key, storedTable.data(),
                               static_cast<std::uint32_t>(tableBytes), layout.table, error)) {
            return false;
        }
    } else if (!readOffsetTable(archive, blockIndex, layout.key, layout.table, error)) {
        return false;
    }
    // Under sector checksums the last entry ends the checksum table, passed over.
    layout.units = layout.table.size() - ((block.flags & BLOCK_SECTOR_CHECKSUMS) != 0 ? 2 : 1);
    return true;
}

bool prepare(Reader& reader, std::uint32_t read, std::string& error) {
    reader.layouts[read].check = reader.reads[read].check;
    return prepareLayout(reader.archive, reader.reads[read].blockIndex, reader.reads[read].key,
                         reader.options, reader.layouts[read], error);
}

// Makes room for `extra` more bytes behind the `used` ones of a batch's buffer. A buffer not used
// yet is made for `wanted` bytes, what the batch may take, or for the one unit it is to hold,
// however long. False when there is no memory for it.
bool reserve(std::unique_ptr<unsigned char[]>& buffer, std::uint64_t& capacity, std::uint64_t used,
             std::uint64_t extra, std::uint64_t wanted) {
    if (used + extra <= capacity) return true;
    // A batch holds no more than BATCH_BYTES, or one long unit alone (roomIn): not reached.
    if (used != 0) return false;
    const std::uint64_t size = extra > wanted ? extra : wanted;
    buffer = bufferOf(size);
    capacity = buffer == nullptr ? 0 : size;
    return buffer != nullptr;
}

void addFailure(Batch& batch, Reader& reader, std::uint32_t read, std::string error) {
    Item item;
    item.kind = Item::Kind::Fail;
    item.read = read;
    item.error = std::move(error);
    batch.items.push_back(std::move(item));
    reader.layouts[read].next = reader.layouts[read].units;
    reader.layouts[read].failing = true;
}

// The bytes a batch may still take. One that holds a unit longer than BATCH_BYTES, alone,
// takes nothing more: its buffers were made for that unit only.
std::uint64_t roomIn(const Batch& batch) {
    return batch.bytes < BATCH_BYTES ? BATCH_BYTES - batch.bytes : 0;
}

// Hands as many of block `read`'s next units to the batch as fit; false when none fit.
bool addUnits(Batch& batch, Reader& reader, std::uint32_t read) {
    Layout& layout = reader.layouts[read];
    const std::uint64_t first = layout.next;
    const std::uint64_t room = roomIn(batch);
    std::uint64_t end = first;
    std::uint64_t bytes = 0;
    while (end < layout.units &&
           (bytes + layout.length(end) <= room || (end == first && batch.bytes == 0))) {
        bytes += layout.length(end);
        ++end;
    }
    if (end == first) return false;
    const std::uint64_t storedBytes = layout.storedEnd(end - 1) - layout.storedAt(first);
    // What the batch may take: a whole batch's bytes while other blocks follow, else no more
    // than what is left of this one (a small file costs a small buffer).
    const std::uint64_t left = layout.block->fileSize - first * layout.unit;
    const std::uint64_t wanted = read + 1 < reader.count || left > BATCH_BYTES ? BATCH_BYTES : left;
    unsigned char* stored = nullptr;
    if (layout.whole != nullptr) {
        stored = layout.whole.get() + layout.storedAt(first);
    } else {
        if (!reserve(batch.stored, batch.storedCapacity, batch.storedUsed, storedBytes, wanted)) {
            addFailure(batch, reader, read, noMemoryText(layout.label, storedBytes));
            return true;
        }
        stored = batch.stored.get() + batch.storedUsed;
        const std::uint64_t at = layout.start + layout.storedAt(first);
        if (!readAt(reader.archive.source, at, stored, static_cast<std::uint32_t>(storedBytes))) {
            addFailure(batch, reader, read, readFailureText(layout.label, at));
            return true;
        }
        batch.storedUsed += storedBytes;
    }
    unsigned char* out = stored;
    if (layout.compressed) {
        if (!reserve(batch.decoded, batch.decodedCapacity, batch.decodedUsed, bytes, wanted)) {
            addFailure(batch, reader, read, noMemoryText(layout.label, bytes));
            return true;
        }
        out = batch.decoded.get() + batch.decodedUsed;
        batch.decodedUsed += bytes;
    }
    const UnitCheck* check = layout.check;
    const bool prepared = check != nullptr && check->prepare != nullptr;
    unsigned char* checkRoom = nullptr;
    if (prepared) {
        if (!reserve(batch.checked, batch.checkedCapacity, batch.checkedUsed, bytes, wanted)) {
            addFailure(batch, reader, read, noMemoryText(layout.label, bytes));
            return true;
        }
        checkRoom = batch.checked.get() + batch.checkedUsed;
        batch.checkedUsed += bytes;
    }
    Item item;
    item.kind = Item::Kind::Bytes;
    item.read = read;
    item.firstSpan = batch.spans.size();
    // A check takes the units one behind the other, as a sink does.
    const bool keep = reader.reads[read].sink != nullptr || reader.reads[read].check != nullptr;
    for (std::uint64_t k = first; k < end;) {
        Span span;
        span.read = read;
        span.first = k;
        span.stored = stored + (layout.storedAt(k) - layout.storedAt(first));
        span.bytes = out;
        span.keep = keep;
        std::uint64_t spanBytes = 0;
        while (k < end && (span.units == 0 || spanBytes + layout.length(k) <= JOB_BYTES)) {
            spanBytes += layout.length(k);
            ++span.units;
            ++k;
        }
        out += spanBytes;
        if (prepared) {
            span.room = checkRoom;
            checkRoom += spanBytes;
            if (!check->prepare(check->context, span.first * layout.unit, spanBytes, span.room)) {
                span.error = layout.label + ": differs";
                span.units = 0;
            }
        }
        batch.spans.push_back(std::move(span));
    }
    item.endSpan = batch.spans.size();
    batch.items.push_back(std::move(item));
    batch.bytes += bytes;
    layout.next = end;
    return true;
}

}  // namespace

namespace {

// Fills the batch with the units of the blocks from `producing` on, as many as fit, and the
// closing items of the blocks it completes.
void fillBatch(Batch& batch, Reader& reader, std::size_t& producing) {
    while (producing < reader.count && batch.items.size() < MOST_ITEMS) {
        const auto read = static_cast<std::uint32_t>(producing);
        Layout& layout = reader.layouts[read];
        if (!layout.prepared) {
            std::string error;
            if (!prepare(reader, read, error)) {
                addFailure(batch, reader, read, std::move(error));
                ++producing;
                continue;
            }
        }
        // A block whose sink took no more gets no more units.
        if (layout.ended) layout.next = layout.units;
        if (layout.next < layout.units &&
            (!addUnits(batch, reader, read) || layout.next < layout.units)) {
            return;  // the batch is full
        }
        if (!layout.failing) {
            Item item;
            item.kind = Item::Kind::End;
            item.read = read;
            batch.items.push_back(std::move(item));
        }
        ++producing;
    }
}

// Hands the bytes of a done batch on, in order, and sets the outcomes of the blocks it closes.
void handOn(Batch& batch, Reader& reader, const ReadProgress* progress) {
    for (Item& item : batch.items) {
        BlockRead& read = reader.reads[item.read];
        Layout& layout = reader.layouts[item.read];
        if (item.kind != Item::Kind::Bytes) {
            if (!layout.ended) {
                read.done = item.kind == Item::Kind::End;
                if (!read.done) read.error = std::move(item.error);
                layout.ended = true;
            }
            layout.table = {};
            layout.whole.reset();
            continue;
        }
        if (layout.ended) continue;
        // The spans of an item lie one behind the other: one piece up to the first failure.
        const unsigned char* bytes = batch.spans[item.firstSpan].bytes;
        std::uint64_t length = 0;
        const Span* fault = nullptr;
        for (std::size_t s = item.firstSpan; s < item.endSpan && fault == nullptr; ++s) {
            length += batch.spans[s].goodBytes;
            if (!batch.spans[s].error.empty()) fault = &batch.spans[s];
        }
        if (length > 0 && read.sink != nullptr && !(*read.sink)(bytes, length)) {
            read.error = layout.label + ": the output took no more";
            layout.ended = true;
            continue;
        }
        if (progress != nullptr && length > 0) (*progress)(length);
        if (fault != nullptr) {
            read.error = fault->error;
            read.unsupported = fault->unsupported;
            layout.ended = true;
        }
    }
}

void clearBatch(Batch& batch) {
    batch.spans.clear();
    batch.items.clear();
    batch.storedUsed = 0;
    batch.decodedUsed = 0;
    batch.checkedUsed = 0;
    batch.bytes = 0;
    // A buffer made for one long unit, or too short for a batch, is not kept.
    if (batch.storedCapacity != BATCH_BYTES) {
        batch.stored.reset();
        batch.storedCapacity = 0;
    }
    if (batch.decodedCapacity != BATCH_BYTES) {
        batch.decoded.reset();
        batch.decodedCapacity = 0;
    }
    if (batch.checkedCapacity != BATCH_BYTES) {
        batch.checked.reset();
        batch.checkedCapacity = 0;
    }
}

}  // namespace

std::uint32_t defaultReadingThreads() {
    return platform::processorCount();
}

std::uint32_t highestReadingThread(const ReadingThreads* reading) {
    return reading == nullptr ? 0 : platform::highestJobThread(reading->pool);
}

bool startReadingThreads(ReadingThreads& reading, std::uint32_t threads) {
    return platform::openJobPool(reading.pool, threads <= 1 ? 0 : threads - 1);
}

void readBlocks(const Archive& archive, BlockRead* reads, std::size_t count,
                ReadingThreads* reading, const ExtractOptions& options,
                const ReadProgress* progress) {
    Reader reader{archive, reads, count, options, std::vector<Layout>(count)};
    for (std::size_t i = 0; i < count; ++i) {
        reads[i].done = false;
        reads[i].error.clear();
        reads[i].unsupported = false;
    }
    platform::JobPool alone;
    platform::JobPool* pool = &alone;
    if (reading != nullptr) {
        pool = &reading->pool;
    } else if (!platform::openJobPool(alone, 0)) {
        return;  // a pool without workers needs no memory: not reached
    }
    // Without workers nothing is gained by reading ahead. A batch's bytes are known once it is
    // filled: another is begun while one of BATCH_BYTES still fits the window.
    platform::OrderedPipeline<Batch> batches;
    if (!batches.open(*pool, platform::PipelineBounds{WINDOW_BYTES,
                                                      pool->mostWorkers == 0 ? 1 : MOST_BATCHES})) {
        return;  // sixteen records at most: not reached
    }
    std::size_t producing = 0;
    for (;;) {
        while (producing < count && batches.fits(BATCH_BYTES)) {
            Batch& batch = batches.next();
            batch.reader = &reader;
            fillBatch(batch, reader, producing);
            batch.work =
                platform::JobBatch{runSpan, &batch, static_cast<std::uint32_t>(batch.spans.size())};
            batches.hand(batch.bytes, &batch.work);
        }
        Batch* batch = batches.oldest();
        if (batch == nullptr) break;
        handOn(*batch, reader, progress);
        clearBatch(*batch);
        batches.giveBack();
    }
}

bool extractBlockTo(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                    const ByteSink& sink, std::string& error, const ExtractOptions& options) {
    BlockRead read;
    read.blockIndex = blockIndex;
    read.key = key;
    read.sink = &sink;
    readBlocks(archive, &read, 1, nullptr, options);
    if (!read.done) error = std::move(read.error);
    return read.done;
}

namespace {

ByteSink appendingTo(Bytes& out) {
    return [&out](const unsigned char* bytes, std::size_t count) {
        out.insert(out.end(), bytes, bytes + count);
        return true;
    };
}

}  // namespace

bool extractBlockWithKey(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                         Bytes& out, std::string& error, const ExtractOptions& options) {
    out.clear();
    const bool done = extractBlockTo(archive, blockIndex, key, appendingTo(out), error, options);
    if (!done) out.clear();
    return done;
}

bool extractFileTo(const Archive& archive, const char* name, std::uint32_t locale,
                   const ByteSink& sink, std::string& error, const ExtractOptions& options) {
    const std::string upper = storedName(name);
    const std::int64_t slot = findFileSlot(archive, upper.c_str(), locale);
    if (slot < 0) {
        error = notInArchiveText(name, locale);
        return false;
    }
    const std::uint32_t blockIndex = archive.hashTable[static_cast<std::size_t>(slot)].blockIndex;
    const std::uint32_t key = entryKeyOf(archive, blockIndex, upper);
    return extractBlockTo(archive, blockIndex, key, sink, error, options);
}

bool extractFile(const Archive& archive, const char* name, std::uint32_t locale, Bytes& out,
                 std::string& error, const ExtractOptions& options) {
    out.clear();
    const bool done = extractFileTo(archive, name, locale, appendingTo(out), error, options);
    if (!done) out.clear();
    return done;
}

struct BlockCursor::State {
    const Archive* archive = nullptr;
    Layout layout;
    std::uint64_t next = 0;
    Bytes stored;
};

BlockCursor::BlockCursor() = default;
BlockCursor::BlockCursor(BlockCursor&&) noexcept = default;
BlockCursor& BlockCursor::operator=(BlockCursor&&) noexcept = default;
BlockCursor::~BlockCursor() = default;

bool openBlockCursor(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                     BlockCursor& cursor, std::string& error) {
    cursor.state = std::make_unique<BlockCursor::State>();
    cursor.state->archive = &archive;
    if (!prepareLayout(archive, blockIndex, key, ExtractOptions{}, cursor.state->layout, error)) {
        cursor.state.reset();
        return false;
    }
    return true;
}

std::uint64_t cursorSize(const BlockCursor& cursor) {
    return cursor.state == nullptr ? 0 : cursor.state->layout.block->fileSize;
}

bool nextBlockUnit(BlockCursor& cursor, Bytes& bytes, std::string& error, bool* unsupported) {
    bytes.clear();
    if (unsupported != nullptr) *unsupported = false;
    if (cursor.state == nullptr) return true;
    BlockCursor::State& state = *cursor.state;
    const Layout& layout = state.layout;
    if (state.next >= layout.units) return true;
    const std::uint64_t k = state.next;
    const std::uint64_t storedLength = layout.storedEnd(k) - layout.storedAt(k);
    state.stored.resize(storedLength);
    if (layout.whole != nullptr) {
        std::memcpy(state.stored.data(), layout.whole.get() + layout.storedAt(k), storedLength);
    } else if (!readAt(state.archive->source, layout.start + layout.storedAt(k),
                       state.stored.data(), static_cast<std::uint32_t>(storedLength))) {
        error = readFailureText(layout.label, layout.start + layout.storedAt(k));
        return false;
    }
    bytes.resize(layout.length(k));
    UnitFault fault = decodeUnit(layout, k, state.stored.data(), bytes.data());
    if (!fault.text.empty()) {
        error = std::move(fault.text);
        if (unsupported != nullptr) *unsupported = fault.unsupported;
        bytes.clear();
        return false;
    }
    ++state.next;
    return true;
}

bool sectorTypesOf(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                   std::vector<std::uint8_t>& types, std::string& error) {
    types.clear();
    Layout layout;
    if (!prepareLayout(archive, blockIndex, key, ExtractOptions{}, layout, error)) return false;
    if (!layout.typeByte) return true;
    bool seen[256] = {};
    for (std::uint64_t k = 0; k < layout.units; ++k) {
        const std::uint64_t storedLength = layout.storedEnd(k) - layout.storedAt(k);
        // A sector kept as stored has no type byte; an empty one is a fault the reading names.
        if (storedLength == layout.length(k) || storedLength == 0) continue;
        // The first word decrypts alone as it does within the whole sector; bytes behind the
        // last whole word are not encrypted.
        unsigned char head[4];
        const auto n = static_cast<std::uint32_t>(storedLength < 4 ? storedLength : 4);
        const std::uint64_t at = layout.storedAt(k);
        if (layout.whole != nullptr) {
            std::memcpy(head, layout.whole.get() + at, n);
        } else if (!readAt(archive.source, layout.start + at, head, n)) {
            error = readFailureText(layout.label, layout.start + at);
            return false;
        }
        if (layout.encrypted)
            cipher::decryptWithKey(layout.key + static_cast<std::uint32_t>(k), head, n);
        seen[head[0]] = true;
    }
    for (std::uint32_t type = 0; type < 256; ++type) {
        if (seen[type]) types.push_back(static_cast<std::uint8_t>(type));
    }
    return true;
}

bool ofOtherToolsKind(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key) {
    if (blockIndex >= archive.blockTable.size()) return false;
    const std::uint32_t flags = archive.blockTable[blockIndex].flags;
    if (otherToolsLayout(flags)) return true;
    if ((flags & BLOCK_COMPRESSED) == 0) return false;
    std::vector<std::uint8_t> types;
    std::string error;
    if (!sectorTypesOf(archive, blockIndex, key, types, error)) return false;
    for (std::uint8_t type : types) {
        if (type != SECTOR_TYPE_IMPLODE) return true;
    }
    return false;
}

bool storedInMode(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                  std::uint32_t given) {
    if (blockIndex >= archive.blockTable.size()) return false;
    const std::uint32_t flags = archive.blockTable[blockIndex].flags;
    return flags == given ||
           sameStoredMode(flags, given, ofOtherToolsKind(archive, blockIndex, key));
}

}  // namespace quentar::archive
