// list ARCHIVE [NAME|PATTERN]... [--listfile FILE]... [--slots | --json]: every named file
// with its sizes and mode, sorted by name, with totals, then the unnamed entries and unreached
// blocks; with --slots the header, every used hash slot (by name where a listfile names it) and
// every block that no slot reaches; or all of it as one JSON document. Names and patterns choose
// the files (and slots) shown.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "archive/read/archive_reader.h"
#include "archive/format/text_format.h"
#include "archive/read/known_names.h"
#include "companion/commands.h"
#include "companion/file_listing.h"
#include "companion/json_text.h"
#include "archive/read/name_selection.h"
#include "companion/options.h"

namespace quentar::companion {
namespace {

using archive::decimal;
using archive::hex;

struct NamedFlag {
    std::uint32_t bit;
    const char* word;
};

constexpr NamedFlag FLAG_WORDS[] = {
    {archive::BLOCK_EXISTS, "exists"},
    {archive::BLOCK_ENCRYPTED, "encrypted"},
    {archive::BLOCK_KEY_ADJUSTED, "key-adjusted"},
    {archive::BLOCK_IMPLODED, "imploded"},
    {archive::BLOCK_COMPRESSED, "compressed"},
};

std::string flagWords(std::uint32_t flags) {
    std::string text;
    std::uint32_t rest = flags;
    for (const NamedFlag& named : FLAG_WORDS) {
        if ((flags & named.bit) == 0) continue;
        text += text.empty() ? "" : " ";
        text += named.word;
        rest &= ~named.bit;
    }
    if (rest != 0) text += (text.empty() ? "other " : " other ") + hex(rest, 8);
    return text.empty() ? "none" : text;
}

std::string describeBlock(const archive::Archive& archive, std::uint32_t index) {
    if (index >= archive.blockTable.size())
        return "block " + decimal(index) + " (not in the table)";
    const archive::BlockEntry& b = archive.blockTable[index];
    return "block " + decimal(index) + ": position " + decimal(b.filePos) + ", stored " +
           decimal(b.compressedSize) + ", size " + decimal(b.fileSize) + ", flags " +
           hex(b.flags, 8) + " (" + flagWords(b.flags) + ")";
}

// The slot view; only the slots `selected` selects, and no unreached block, when it is not null.
void printSlots(const archive::Archive& archive, const std::vector<std::string>& names,
                const std::vector<bool>* selected) {
    const archive::ArchiveHeader& h = archive.header;
    const std::string sectors = archive.sectorSize == 0
                                    ? "no usable sector size"
                                    : decimal(archive.sectorSize) + "-byte sectors";
    std::printf("archive at offset %s of a %s-byte file\n", decimal(archive.archiveStart).c_str(),
                decimal(archive.source.size).c_str());
    std::printf("header: size %s, archive size %s, format version %u, sector shift %s (%s)\n",
                hex(h.headerSize, 8).c_str(), decimal(h.archiveSize).c_str(), h.formatVersion,
                hex(h.sectorShift, 4).c_str(), sectors.c_str());
    // Tables cut short by the end of the file were refused when the archive was opened.
    std::printf("hash table: position %s, %s entries\n", decimal(h.hashTablePos).c_str(),
                decimal(h.hashTableEntries).c_str());
    std::printf("block table: position %s, %s entries\n", decimal(h.blockTablePos).c_str(),
                decimal(h.blockTableEntries).c_str());
    for (std::size_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        const archive::HashEntry& e = archive.hashTable[slot];
        if (e.blockIndex == archive::HASH_ENTRY_EMPTY) continue;
        if (selected != nullptr && !(*selected)[slot]) continue;
        if (e.blockIndex == archive::HASH_ENTRY_DELETED) {
            std::printf("slot %s: deleted\n", decimal(slot).c_str());
            continue;
        }
        const std::string who = names[slot].empty()
                                    ? "hashA " + hex(e.hashA, 8) + ", hashB " + hex(e.hashB, 8)
                                    : printableName(names[slot]);
        std::printf("slot %s: %s, locale %s, %s\n", decimal(slot).c_str(), who.c_str(),
                    hex(e.locale, 4).c_str(), describeBlock(archive, e.blockIndex).c_str());
    }
    if (selected != nullptr) return;
    const std::vector<bool> reached = archive::reachedBlocks(archive);
    for (std::uint32_t index = 0; index < reached.size(); ++index) {
        if (!reached[index]) std::printf("unreached %s\n", describeBlock(archive, index).c_str());
    }
}

std::string field(const char* name, std::uint64_t value) {
    return std::string("\"") + name + "\": " + decimal(value);
}

std::string field(const char* name, bool value) {
    return std::string("\"") + name + "\": " + (value ? "true" : "false");
}

// A number given as its text; null where there is none.
std::string field(const char* name, const std::string& number) {
    return std::string("\"") + name + "\": " + (number.empty() ? "null" : number);
}

std::string fileJson(const ListedFile& file) {
    std::string line = "{\"name\": " + jsonString(*file.name);
    for (const auto& [name, value] :
         {std::pair{"slot", file.slot}, std::pair{"locale", file.locale},
          std::pair{"block", file.block}}) {
        line += ", " + field(name, std::uint64_t{value});
    }
    if (file.blockKnown) {
        line += ", " + field("size", std::uint64_t{file.size}) + ", " +
                field("storedSize", std::uint64_t{file.storedSize}) + ", " +
                field("ratio", ratioText(file.storedSize, file.size));
    } else {
        line += ", \"size\": null, \"storedSize\": null, \"ratio\": null";
    }
    return line + ", \"mode\": " + jsonString(file.mode) + "}";
}

void printJson(const archive::Archive& archive, const std::vector<std::string>& names,
               const std::vector<ListedFile>& files) {
    const archive::ArchiveHeader& h = archive.header;
    std::printf("{\n  %s,\n  %s,\n", field("fileSize", archive.source.size).c_str(),
                field("archiveStart", std::uint64_t{archive.archiveStart}).c_str());
    std::printf(
        "  \"header\": {%s, %s, %s, %s, %s, %s, %s, %s, %s, %s},\n",
        field("headerSize", std::uint64_t{h.headerSize}).c_str(),
        field("archiveSize", std::uint64_t{h.archiveSize}).c_str(),
        field("formatVersion", std::uint64_t{h.formatVersion}).c_str(),
        field("sectorShift", std::uint64_t{h.sectorShift}).c_str(),
        field("sectorSize", std::uint64_t{archive.sectorSize}).c_str(),
        field("hashTablePos", std::uint64_t{h.hashTablePos}).c_str(),
        field("blockTablePos", std::uint64_t{h.blockTablePos}).c_str(),
        field("hashTableEntries", std::uint64_t{h.hashTableEntries}).c_str(),
        field("blockTableEntries", std::uint64_t{h.blockTableEntries}).c_str(),
        field("tablesComplete", archive.hashTableComplete && archive.blockTableComplete).c_str());
    std::printf("  \"slots\": [");
    const char* separator = "\n";
    for (std::size_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        const archive::HashEntry& e = archive.hashTable[slot];
        if (e.blockIndex == archive::HASH_ENTRY_EMPTY) continue;
        std::string line = "{";
        line += field("slot", std::uint64_t{slot});
        if (e.blockIndex == archive::HASH_ENTRY_DELETED) {
            line += ", \"state\": \"deleted\"}";
        } else {
            line += ", \"state\": \"used\", \"name\": ";
            line += names[slot].empty() ? std::string("null") : jsonString(names[slot]);
            for (const auto& [name, value] :
                 {std::pair{"hashA", e.hashA}, std::pair{"hashB", e.hashB},
                  std::pair{"locale", e.locale}, std::pair{"block", e.blockIndex}}) {
                line += ", ";
                line += field(name, std::uint64_t{value});
            }
            line += "}";
        }
        std::printf("%s    %s", separator, line.c_str());
        separator = ",\n";
    }
    std::printf("%s],\n  \"blocks\": [", separator[0] == ',' ? "\n  " : "");
    separator = "\n";
    const std::vector<bool> reached = archive::reachedBlocks(archive);
    for (std::uint32_t index = 0; index < archive.blockTable.size(); ++index) {
        const archive::BlockEntry& b = archive.blockTable[index];
        std::string flags;
        for (const NamedFlag& named : FLAG_WORDS) {
            if ((b.flags & named.bit) == 0) continue;
            flags += (flags.empty() ? "" : ", ") + jsonString(named.word);
        }
        std::printf("%s    {%s, %s, %s, %s, %s, \"flagWords\": [%s], %s}", separator,
                    field("index", std::uint64_t{index}).c_str(),
                    field("filePos", std::uint64_t{b.filePos}).c_str(),
                    field("compressedSize", std::uint64_t{b.compressedSize}).c_str(),
                    field("fileSize", std::uint64_t{b.fileSize}).c_str(),
                    field("flags", std::uint64_t{b.flags}).c_str(), flags.c_str(),
                    field("reached", static_cast<bool>(reached[index])).c_str());
        separator = ",\n";
    }
    std::printf("%s],\n  \"files\": [", separator[0] == ',' ? "\n  " : "");
    separator = "\n";
    for (const ListedFile& file : files) {
        std::printf("%s    %s", separator, fileJson(file).c_str());
        separator = ",\n";
    }
    const FileTotals totals = totalsOf(files);
    std::printf("%s],\n  \"totals\": {%s, %s, %s, %s}\n}\n", separator[0] == ',' ? "\n  " : "",
                field("files", totals.files).c_str(), field("size", totals.size).c_str(),
                field("storedSize", totals.storedSize).c_str(),
                field("ratio", ratioText(totals.storedSize, totals.size)).c_str());
}

// The names typed among the words choose the slots shown: every entry of a plain name, in any
// locale, and every named entry a pattern matches. Each word that reaches nothing is a line.
bool chooseSlots(const archive::Archive& archive, const std::vector<NameWord>& words,
                 std::vector<std::string>& names, std::vector<bool>& selected) {
    selected.assign(archive.hashTable.size(), false);
    const std::vector<std::vector<NamedEntry>> reached =
        entriesOfWords(archive, words, names, EntryScope{});
    bool all = true;
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (reached[w].empty()) {
            failWith(words[w].pattern ? noMatchText(words[w].text, "the archive", 0)
                                      : archive::notInArchiveText(words[w].text.c_str(), 0));
            all = false;
        }
        for (const NamedEntry& entry : reached[w]) {
            if (names[entry.slot].empty()) names[entry.slot] = entry.name;
            selected[entry.slot] = true;
        }
    }
    return all;
}

}  // namespace

int runList(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments, {{"--listfile", true}, {"--json", false}, {"--slots", false}}, words,
                    problem)) {
        return usageProblem(problem);
    }
    if (words.positional.empty()) {
        return usageProblem("list takes an archive path and optionally names or patterns");
    }
    if (given(words, "--json") && given(words, "--slots")) {
        return usageProblem("--json and --slots are two views; give one");
    }
    std::vector<NameWord> typed;
    if (!nameWordsOf({words.positional.begin() + 1, words.positional.end()}, typed, problem)) {
        return failWith(problem);
    }
    archive::Archive archive;
    std::string error;
    if (!archive::openArchiveFile(words.positional[0], archive, error)) return failWith(error);
    int problems = 0;
    std::vector<std::string> names =
        namesOfSlots(archive, allValues(words, "--listfile"), problems);
    std::vector<bool> chosen;
    const std::vector<bool>* selected = nullptr;
    if (!typed.empty()) {
        if (!chooseSlots(archive, typed, names, chosen)) ++problems;
        selected = &chosen;
    }
    if (given(words, "--slots")) {
        printSlots(archive, names, selected);
    } else if (given(words, "--json")) {
        printJson(archive, names, listedFiles(archive, names, selected));
    } else {
        printFileListing(archive, names, listedFiles(archive, names, selected),
                         selected == nullptr);
    }
    if (std::fflush(stdout) != 0) return failWith("cannot write to standard output");
    return problems == 0 ? EXIT_OK : EXIT_FAILED;
}

}  // namespace quentar::companion
