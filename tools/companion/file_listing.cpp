#include "companion/file_listing.h"

#include <algorithm>
#include <cstdio>

#include "archive/format/name_pattern.h"
#include "archive/format/names.h"
#include "archive/format/text_format.h"
#include "archive/read/known_names.h"

namespace quentar::companion {
namespace {

using archive::decimal;
using archive::hex;

bool isUsed(const archive::HashEntry& entry) {
    return entry.blockIndex != archive::HASH_ENTRY_EMPTY &&
           entry.blockIndex != archive::HASH_ENTRY_DELETED;
}

std::string notInTableText(std::uint32_t block) {
    return "block " + decimal(block) + " is not in the block table";
}

std::string fileCount(std::uint64_t files) {
    return decimal(files) + (files == 1 ? " file" : " files");
}

std::string nameWithLocale(const ListedFile& file) {
    std::string text = printableName(*file.name);
    if (file.locale != 0) text += " (locale " + hex(file.locale, 4) + ")";
    return text;
}

// "size S, stored C (ratio R), MODE" of a block in the table.
std::string blockSummary(const archive::BlockEntry& block) {
    const std::string ratio = ratioText(block.compressedSize, block.fileSize);
    return "size " + decimal(block.fileSize) + ", stored " + decimal(block.compressedSize) +
           (ratio.empty() ? "" : " (ratio " + ratio + ")") + ", " + archive::storageWords(block.flags);
}

struct Row {
    std::string size;
    std::string stored;
    std::string ratio;
    std::string mode;
    std::string name;
};

void printRows(const std::vector<Row>& rows) {
    std::size_t widths[4] = {};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.size.size());
        widths[1] = std::max(widths[1], row.stored.size());
        widths[2] = std::max(widths[2], row.ratio.size());
        widths[3] = std::max(widths[3], row.mode.size());
    }
    for (const Row& row : rows) {
        std::string line;
        const auto right = [&line](const std::string& text, std::size_t width) {
            line.append(width - text.size(), ' ').append(text).append("  ");
        };
        right(row.size, widths[0]);
        right(row.stored, widths[1]);
        right(row.ratio, widths[2]);
        line.append(row.mode).append(widths[3] - row.mode.size(), ' ').append("  ");
        line += row.name;
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace

std::vector<ListedFile> listedFiles(const archive::Archive& archive,
                                    const std::vector<std::string>& names,
                                    const std::vector<bool>* selected) {
    std::vector<ListedFile> files;
    std::vector<std::string> keys;
    for (std::uint32_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        const archive::HashEntry& entry = archive.hashTable[slot];
        if (!isUsed(entry) || slot >= names.size() || names[slot].empty()) continue;
        if (selected != nullptr && (slot >= selected->size() || !(*selected)[slot])) continue;
        ListedFile file{slot,
                        &names[slot],
                        entry.locale,
                        entry.blockIndex,
                        false,
                        0,
                        0,
                        notInTableText(entry.blockIndex)};
        if (entry.blockIndex < archive.blockTable.size()) {
            const archive::BlockEntry& block = archive.blockTable[entry.blockIndex];
            file.blockKnown = true;
            file.size = block.fileSize;
            file.storedSize = block.compressedSize;
            file.mode = archive::storageWords(block.flags);
        }
        files.push_back(std::move(file));
    }
    for (const ListedFile& file : files) keys.push_back(archive::comparedName(*file.name));
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (keys[a] != keys[b]) return keys[a] < keys[b];
        if (files[a].locale != files[b].locale) return files[a].locale < files[b].locale;
        return files[a].slot < files[b].slot;
    });
    std::vector<ListedFile> sorted;
    for (const std::size_t i : order) sorted.push_back(std::move(files[i]));
    return sorted;
}

FileTotals totalsOf(const std::vector<ListedFile>& files) {
    static const std::string kListfile = archive::storedName(archive::LISTFILE_NAME);
    FileTotals totals;
    for (const ListedFile& file : files) {
        if (file.locale == 0 && archive::storedName(file.name->c_str()) == kListfile) continue;
        ++totals.files;
        if (!file.blockKnown) continue;
        totals.size += file.size;
        totals.storedSize += file.storedSize;
    }
    return totals;
}

std::string ratioText(std::uint64_t storedSize, std::uint64_t size) {
    if (size == 0) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f",
                  static_cast<double>(storedSize) / static_cast<double>(size));
    return text;
}

void printFileListing(const archive::Archive& archive, const std::vector<std::string>& names,
                      const std::vector<ListedFile>& files, bool wholeArchive) {
    std::vector<Row> rows{{"size", "stored", "ratio", "mode", "name"}};
    for (const ListedFile& file : files) {
        if (!file.blockKnown) {
            rows.push_back({"-", "-", "-", file.mode, nameWithLocale(file)});
            continue;
        }
        const std::string ratio = ratioText(file.storedSize, file.size);
        rows.push_back({decimal(file.size), decimal(file.storedSize), ratio.empty() ? "-" : ratio,
                        file.mode, nameWithLocale(file)});
    }
    const FileTotals totals = totalsOf(files);
    const std::string ratio = ratioText(totals.storedSize, totals.size);
    Row total{decimal(totals.size), decimal(totals.storedSize), ratio.empty() ? "-" : ratio, "",
              fileCount(totals.files)};
    std::size_t widths[3] = {total.size.size(), total.stored.size(), total.ratio.size()};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.size.size());
        widths[1] = std::max(widths[1], row.stored.size());
        widths[2] = std::max(widths[2], row.ratio.size());
    }
    rows.push_back({std::string(widths[0], '-'), std::string(widths[1], '-'),
                    std::string(widths[2], '-'), "", std::string(total.name.size(), '-')});
    rows.push_back(total);
    printRows(rows);
    if (!wholeArchive) return;

    std::vector<std::uint32_t> unnamed;
    for (std::uint32_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        if (isUsed(archive.hashTable[slot]) && (slot >= names.size() || names[slot].empty())) {
            unnamed.push_back(slot);
        }
    }
    if (!unnamed.empty()) {
        std::printf(
            "\n%s without a name in any listfile:\n",
            (decimal(unnamed.size()) + (unnamed.size() == 1 ? " entry" : " entries")).c_str());
    }
    for (const std::uint32_t slot : unnamed) {
        const archive::HashEntry& e = archive.hashTable[slot];
        const std::string block = e.blockIndex < archive.blockTable.size()
                                      ? "block " + decimal(e.blockIndex) + ": " +
                                            blockSummary(archive.blockTable[e.blockIndex])
                                      : notInTableText(e.blockIndex);
        std::printf("  hashA %s, hashB %s, locale %s, %s\n", hex(e.hashA, 8).c_str(),
                    hex(e.hashB, 8).c_str(), hex(e.locale, 4).c_str(), block.c_str());
    }
    const std::vector<bool> reached = archive::reachedBlocks(archive, names);
    std::vector<std::uint32_t> unreached;
    for (std::uint32_t index = 0; index < reached.size(); ++index) {
        if (!reached[index]) unreached.push_back(index);
    }
    if (!unreached.empty()) {
        std::printf(
            "\n%s that no entry reaches:\n",
            (decimal(unreached.size()) + (unreached.size() == 1 ? " block" : " blocks")).c_str());
    }
    for (const std::uint32_t index : unreached) {
        const archive::BlockEntry& block = archive.blockTable[index];
        std::printf("  block %s: position %s, %s\n", decimal(index).c_str(),
                    decimal(block.filePos).c_str(), blockSummary(block).c_str());
    }
}

}  // namespace quentar::companion
