#include "archive/read/tree_comparison.h"

#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "archive/format/hash_table.h"
#include "archive/format/storage_mode.h"
#include "archive/format/text_format.h"
#include "archive/read/known_names.h"
#include "archive/read/tree_entries.h"
#include "archive/tree/tree_walk.h"
#include "platform/file_api.h"

namespace quentar::archive {
namespace {

constexpr std::uint32_t PIECE_BYTES = 1u << 18;

// A file of the tree against the bytes of an entry, piece by piece as the reader hands them on:
// the file is opened at the first piece and read at the same places; the first difference
// stops the read.
struct Comparer {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t at = 0;
    platform::FileHandle file = platform::kClosedFile;
    bool differs = false;
    unsigned char* buffer = nullptr;  // PIECE_BYTES, shared: the pieces come on one thread

    Comparer() = default;
    Comparer(const Comparer&) = delete;
    Comparer& operator=(const Comparer&) = delete;
    ~Comparer() { close(); }

    void close() {
        if (platform::isOpen(file)) platform::closeFile(file);
        file = platform::kClosedFile;
    }

    bool take(const unsigned char* bytes, std::size_t count) {
        if (!platform::isOpen(file)) file = platform::openForReading(path.c_str());
        for (std::size_t done = 0; done < count;) {
            const std::size_t left = count - done;
            const auto length = static_cast<std::uint32_t>(left < PIECE_BYTES ? left : PIECE_BYTES);
            if (!platform::isOpen(file) ||
                platform::readBytesAt(file, at, buffer, length) != length ||
                std::memcmp(buffer, bytes + done, length) != 0) {
                differs = true;
                close();
                return false;
            }
            done += length;
            at += length;
        }
        if (at == size) close();
        return true;
    }
};

struct Compared {
    const AddSource* source;
    std::uint32_t block;
    std::uint32_t key;
    std::uint32_t flags;  // of the block its mode would store
};

}  // namespace

std::uint64_t bytesToCompare(const archive::Archive& archive, const std::vector<std::string>& names,
                             std::uint32_t locale) {
    std::uint32_t unnamed = 0;
    std::uint32_t skipped = 0;
    std::uint64_t bytes = 0;
    for (const NamedSlot& entry : treeEntries(archive, names, locale, nullptr, unnamed, skipped)) {
        if (entry.block < archive.blockTable.size())
            bytes += archive.blockTable[entry.block].fileSize;
    }
    return bytes;
}

TreeComparison compareWithTree(const archive::Archive& archive,
                               const std::vector<std::string>& names, const AddPlan& tree,
                               std::uint32_t locale, bool compareModes, unsigned codePage,
                               archive::ReadingThreads* reading,
                               const archive::ReadProgress* progress) {
    TreeComparison result;
    const std::vector<Planned>& files = tree.planned;
    std::uint32_t unnamed = 0;
    const std::vector<NamedSlot> entries =
        treeEntries(archive, names, locale, nullptr, unnamed, result.skipped);
    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        byName.emplace(archive::storedName(entries[i].name->c_str()), i);
    }
    std::vector<bool> matched(entries.size(), false);
    std::vector<bool> reachedSlots(archive.hashTable.size(), false);
    // The tree's files in the order of their names: each found, or missing; found ones of the
    // entry's size compared below, in that order.
    std::vector<Compared> planned;
    std::vector<std::string> lineOf(files.size());
    std::vector<std::size_t> plannedOf(files.size(), SIZE_MAX);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const AddSource& source = files[i].source;
        const std::string& stored = files[i].storedName;
        std::int64_t slot = -1;
        const auto named = byName.find(stored);
        if (named != byName.end()) {
            matched[named->second] = true;
            slot = entries[named->second].slot;
        } else {
            // A name no listfile gives is found by its hashes, as extract finds it.
            slot = archive::findFileSlot(archive, stored.c_str(), locale);
        }
        const std::string shown = printableName(source.name, codePage);
        // A deletion marker holds no file: the archive has none of that name.
        if (slot >= 0) {
            const std::uint32_t index =
                archive.hashTable[static_cast<std::size_t>(slot)].blockIndex;
            if (index < archive.blockTable.size() &&
                isDeletionMarker(archive.blockTable[index].flags)) {
                reachedSlots[static_cast<std::size_t>(slot)] = true;
                slot = -1;
            }
        }
        if (slot < 0) {
            lineOf[i] = "missing: " + shown;
            ++result.missing;
            continue;
        }
        reachedSlots[static_cast<std::size_t>(slot)] = true;
        const std::uint32_t block = archive.hashTable[static_cast<std::size_t>(slot)].blockIndex;
        platform::FileStamp stamp{};
        if (block >= archive.blockTable.size() ||
            !platform::pathStamp(source.openPath.c_str(), &stamp) ||
            stamp.size != archive.blockTable[block].fileSize) {
            lineOf[i] = "different: " + shown;
            ++result.different;
            continue;
        }
        plannedOf[i] = planned.size();
        const FileSource& file = tree.files[i];
        planned.push_back(Compared{&source, block, archive::entryKeyOf(archive, block, stored),
                                   storageOf(file.mode, file.size).blockFlags});
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[PIECE_BYTES]);
    if (buffer == nullptr) {
        result.refusals.push_back("no memory to compare the files with");
        return result;
    }
    std::vector<Comparer> comparers(planned.size());
    std::vector<archive::ByteSink> sinks;
    sinks.reserve(planned.size());
    std::vector<archive::BlockRead> reads(planned.size());
    for (std::size_t p = 0; p < planned.size(); ++p) {
        Comparer& comparer = comparers[p];
        comparer.path = planned[p].source->openPath;
        comparer.size = archive.blockTable[planned[p].block].fileSize;
        comparer.buffer = buffer.get();
        sinks.emplace_back([&comparer](const unsigned char* bytes, std::size_t count) {
            return comparer.take(bytes, count);
        });
        reads[p].blockIndex = planned[p].block;
        reads[p].key = planned[p].key;
        reads[p].sink = &sinks[p];
    }
    archive::readBlocks(archive, reads.data(), reads.size(), reading, {}, progress);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (plannedOf[i] != SIZE_MAX) {
            const std::size_t p = plannedOf[i];
            comparers[p].close();
            // A file that cannot be read whole from the archive cannot be the tree's either.
            const std::uint32_t flags = archive.blockTable[planned[p].block].flags;
            if (!reads[p].done && reads[p].unsupported) {
                // What cannot be read here cannot be compared: no difference found, none ruled out.
                lineOf[i] = "unreadable here: " + printableName(files[i].source.name, codePage) +
                            " (" + reads[p].error + ")";
                ++result.unreadable;
            } else if (reads[p].done && !comparers[p].differs) {
                if (!compareModes || flags == planned[p].flags) {
                    ++result.same;
                    continue;
                }
                lineOf[i] = "other mode: " + printableName(files[i].source.name, codePage) +
                            " (stored " + storageWords(flags) + ", the selection gives " +
                            storageWords(planned[p].flags) + ")";
                ++result.otherMode;
            } else {
                lineOf[i] = "different: " + printableName(files[i].source.name, codePage);
                ++result.different;
            }
        }
        result.lines.push_back(std::move(lineOf[i]));
    }
    for (std::size_t e = 0; e < entries.size(); ++e) {
        if (matched[e] || reachedSlots[entries[e].slot]) continue;
        result.lines.push_back("extra: " + printableName(*entries[e].name, codePage));
        ++result.extra;
    }
    // An entry without a name in any listfile is a file no name of the tree reached.
    for (std::uint32_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        if (!archive::isUsedSlot(archive.hashTable[slot])) continue;
        if (!names[slot].empty() || reachedSlots[slot]) continue;
        const std::uint32_t block = archive.hashTable[slot].blockIndex;
        if (block < archive.blockTable.size() &&
            isDeletionMarker(archive.blockTable[block].flags)) {
            continue;
        }
        result.lines.push_back("extra: slot " + archive::decimal(slot) +
                               ", which no listfile names");
        ++result.extra;
    }
    return result;
}

}  // namespace quentar::archive
