// list ARCHIVE [NAME|PATTERN]... [--listfile FILE]... [--slots | --json]: every named file
// with its sizes and mode, sorted by name, with totals, then the unnamed entries and unreached
// blocks; with --slots the header, every used hash slot (by name where a listfile names it) and
// every block that no slot reaches; or all of it as one JSON document. Names and patterns choose
// the files (and slots) shown.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "companion/commands.h"
#include "companion/file_listing.h"
#include "companion/json_text.h"
#include "companion/name_words.h"
#include "companion/options.h"
#include "quentar/archive.h"
#include "quentar/format.h"
#include "quentar/text.h"

namespace quentar::companion {
namespace {

// Prints one opened archive as a file listing, a slot view or a JSON document. runList checks the
// command line, opens the archive, gets one name per hash slot, lets chooseSlots narrow the slots
// when names were typed, and then calls one of the three printers. The `names` vector and the
// selection are both indexed by hash slot, and an empty name means that the slot's name is
// unknown. chooseSlots may fill in names, so it has to run before a printer reads them. A typed
// word that finds nothing changes the exit status but does not stop the output.
struct NamedFlag {
    std::uint32_t bit;
    const char* word;
};

constexpr NamedFlag FLAG_WORDS[] = {
    {BLOCK_EXISTS, "exists"},
    {BLOCK_ENCRYPTED, "encrypted"},
    {BLOCK_KEY_ADJUSTED, "key-adjusted"},
    {BLOCK_IMPLODED, "imploded"},
    {BLOCK_COMPRESSED, "compressed"},
    {BLOCK_SINGLE_UNIT, "single-unit"},
    {BLOCK_DELETION_MARKER, "deletion-marker"},
    {BLOCK_SECTOR_CHECKSUMS, "sector-checksums"},
};

// Each named bit that is set adds its word and is cleared from `rest`, so what remains are the
// bits without a name. Exists and compressed plus one unnamed bit give "exists compressed other "
// and the leftover bit in hex. Flags of zero give "none".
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

std::string describeBlock(const Layout& layout, std::uint32_t index) {
    if (index >= layout.blocks.size()) return "block " + decimal(index) + " (not in the table)";
    const Layout::Block& b = layout.blocks[index];
    return "block " + decimal(index) + ": position " + decimal(b.filePos) + ", stored " +
           decimal(b.storedSize) + ", size " + decimal(b.size) + ", flags " + hex(b.flags, 8) +
           " (" + flagWords(b.flags) + ")";
}

// The names typed among the words choose the entries shown: every entry of a plain name, in any
// locale, and every named entry a pattern matches. Each word that reaches nothing is a line.
struct Chosen {
    bool all = true;  // no word was given
    std::vector<Entry> entries;  // the entries chosen, each once, in table order
    std::vector<bool> slots;     // by slot: chosen
};

// The slot's name: the listfile's, or the one a plain word found it by.
std::string nameOf(const Layout::Slot& slot, const Chosen& chosen) {
    if (!slot.name.empty() || chosen.all) return slot.name;
    for (const Entry& entry : chosen.entries) {
        if (entry.ref == slot.index) return entry.name;
    }
    return {};
}

// The slot view; only the slots chosen, and no unreached block, where words chose them.
void printSlots(const Archive& archive, const Layout& layout, const Chosen& chosen) {
    const ArchiveInfo& h = archive.info();
    const std::string sectors = h.sectorSize == 0 ? "no usable sector size"
                                                  : decimal(h.sectorSize) + "-byte sectors";
    std::printf("archive at offset %s of a %s-byte file\n", decimal(h.archiveStart).c_str(),
                decimal(h.fileSize).c_str());
    std::printf("header: size %s, archive size %s, format version %u, sector shift %s (%s)\n",
                hex(h.headerSize, 8).c_str(), decimal(h.archiveSize).c_str(), h.formatVersion,
                hex(h.sectorShift, 4).c_str(), sectors.c_str());
    // Tables cut short by the end of the file were refused when the archive was opened.
    std::printf("hash table: position %s, %s entries\n", decimal(h.hashTablePos).c_str(),
                decimal(h.hashTableEntries).c_str());
    std::printf("block table: position %s, %s entries\n", decimal(h.blockTablePos).c_str(),
                decimal(h.blockTableEntries).c_str());
    for (const Layout::Slot& slot : layout.slots) {
        if (!chosen.all && !chosen.slots[slot.index]) continue;
        if (slot.deleted) {
            std::printf("slot %s: deleted\n", decimal(slot.index).c_str());
            continue;
        }
        const std::string name = nameOf(slot, chosen);
        const std::string who =
            name.empty() ? "hashA " + hex(slot.hashA, 8) + ", hashB " + hex(slot.hashB, 8)
                         : shownName(name);
        std::printf("slot %s: %s, locale %s, %s\n", decimal(slot.index).c_str(), who.c_str(),
                    hex(slot.locale, 4).c_str(), describeBlock(layout, slot.block).c_str());
    }
    if (!chosen.all) return;
    for (const Layout::Block& block : layout.blocks) {
        if (!block.named) std::printf("unreached %s\n", describeBlock(layout, block.index).c_str());
    }
}

// Callers widen smaller integers with std::uint64_t{...} because a 32-bit value converts equally
// well to this overload and to the bool one, which makes a bare call ambiguous. The key goes
// between quotes unescaped, so it must need no escaping.
std::string field(const char* name, std::uint64_t value) {
    return std::string("\"") + name + "\": " + decimal(value);
}

// A string literal passed as the value would land here and print true, since pointer to bool is
// preferred over a conversion to std::string. Pass a std::string to reach the overload for number
// text.
std::string field(const char* name, bool value) {
    return std::string("\"") + name + "\": " + (value ? "true" : "false");
}

// A number given as its text; null where there is none.
std::string field(const char* name, const std::string& number) {
    // The text goes in without quotes or checks, so it must already be a valid JSON number.
    return std::string("\"") + name + "\": " + (number.empty() ? "null" : number);
}

// A stored name in a JSON document: its text in the run's code page.
std::string jsonName(const std::string& name) {
    return jsonString(nameAsText(name, namesCodePage()));
}

// What (attributes) records for the file's block, where the archive has one: each value it
// records, null where it does not cover the block.
std::string attributesJson(const Entry& file, const ArchiveAttributes& attributes) {
    if (!attributes.present || !attributes.readable) return {};
    const bool covered = file.hasData && file.block < attributes.values.size();
    const ArchiveAttributes::Values* values = covered ? &attributes.values[file.block] : nullptr;
    std::string text;
    if ((attributes.flags & ATTRIBUTES_CRC32) != 0) {
        text += ", \"crc32\": " +
                (values != nullptr ? jsonString(hex(values->crc32, 8)) : std::string("null"));
    }
    if ((attributes.flags & ATTRIBUTES_TIME) != 0) {
        text += ", " + field("fileTime", values != nullptr ? decimal(values->fileTime) : "");
    }
    if ((attributes.flags & ATTRIBUTES_MD5) != 0) {
        text += ", \"md5\": " +
                (values != nullptr ? jsonString(hexDigits(values->md5)) : std::string("null"));
    }
    return text;
}

std::string fileJson(const Entry& file, const ArchiveAttributes& attributes) {
    std::string line = "{\"name\": " + jsonName(file.name);
    for (const auto& [name, value] :
         {std::pair{"slot", file.ref}, std::pair{"locale", file.locale},
          std::pair{"block", file.block}}) {
        line += ", " + field(name, std::uint64_t{value});
    }
    if (file.hasData) {
        line += ", " + field("size", file.size) + ", " + field("storedSize", file.storedSize) +
                ", " + field("ratio", ratioText(file.storedSize, file.size));
    } else {
        line += ", \"size\": null, \"storedSize\": null, \"ratio\": null";
    }
    // The words, and the numbers behind them for a script to test bits of.
    return line + ", \"mode\": " + jsonString(file.modeText) + ", " +
           field("flags", std::uint64_t{file.flags}) + ", " +
           field("modeNumber", std::uint64_t{file.mode}) + attributesJson(file, attributes) + "}";
}

void printJson(const Archive& archive, const Layout& layout, const Chosen& chosen,
               const std::vector<Entry>& files) {
    const ArchiveInfo& h = archive.info();
    std::printf("{\n  %s,\n  %s,\n", field("fileSize", h.fileSize).c_str(),
                field("archiveStart", std::uint64_t{h.archiveStart}).c_str());
    std::printf("  \"header\": {%s, %s, %s, %s, %s, %s, %s, %s, %s, %s},\n",
                field("headerSize", std::uint64_t{h.headerSize}).c_str(),
                field("archiveSize", std::uint64_t{h.archiveSize}).c_str(),
                field("formatVersion", std::uint64_t{h.formatVersion}).c_str(),
                field("sectorShift", std::uint64_t{h.sectorShift}).c_str(),
                field("sectorSize", std::uint64_t{h.sectorSize}).c_str(),
                field("hashTablePos", std::uint64_t{h.hashTablePos}).c_str(),
                field("blockTablePos", std::uint64_t{h.blockTablePos}).c_str(),
                field("hashTableEntries", std::uint64_t{h.hashTableEntries}).c_str(),
                field("blockTableEntries", std::uint64_t{h.blockTableEntries}).c_str(),
                field("tablesComplete", h.tablesComplete).c_str());
    // (attributes), where the archive has one: its flags and the entries it covers, or why it
    // cannot be read.
    const ArchiveAttributes attributes = archive.attributes();
    if (attributes.present) {
        std::printf(
            "  \"attributes\": {%s, %s, \"problem\": %s},\n",
            field("flags", attributes.readable ? decimal(attributes.flags) : "").c_str(),
            field("entries", attributes.readable ? decimal(attributes.values.size()) : "").c_str(),
            attributes.readable ? "null" : jsonString(attributes.problem).c_str());
    }
    std::printf("  \"slots\": [");
    const char* separator = "\n";
    // Words choose the slots, and the blocks those reach.
    std::vector<bool> blocksChosen(layout.blocks.size(), chosen.all);
    for (const Layout::Slot& slot : layout.slots) {
        if (!chosen.all && !chosen.slots[slot.index]) continue;
        if (!slot.deleted && slot.block < blocksChosen.size()) blocksChosen[slot.block] = true;
        std::string line = "{";
        line += field("slot", std::uint64_t{slot.index});
        if (slot.deleted) {
            line += ", \"state\": \"deleted\"}";
        } else {
            line += ", \"state\": \"used\", \"name\": ";
            const std::string shown = nameOf(slot, chosen);
            line += shown.empty() ? std::string("null") : jsonName(shown);
            for (const auto& [name, value] :
                 {std::pair{"hashA", slot.hashA}, std::pair{"hashB", slot.hashB},
                  std::pair{"locale", slot.locale}, std::pair{"block", slot.block}}) {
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
    for (const Layout::Block& b : layout.blocks) {
        if (!blocksChosen[b.index]) continue;
        std::string flags;
        for (const NamedFlag& named : FLAG_WORDS) {
            if ((b.flags & named.bit) == 0) continue;
            flags += (flags.empty() ? "" : ", ") + jsonString(named.word);
        }
        std::printf("%s    {%s, %s, %s, %s, %s, \"flagWords\": [%s], %s}", separator,
                    field("index", std::uint64_t{b.index}).c_str(),
                    field("filePos", std::uint64_t{b.filePos}).c_str(),
                    field("compressedSize", std::uint64_t{b.storedSize}).c_str(),
                    field("fileSize", std::uint64_t{b.size}).c_str(),
                    field("flags", std::uint64_t{b.flags}).c_str(), flags.c_str(),
                    field("reached", b.named).c_str());
        separator = ",\n";
    }
    std::printf("%s],\n  \"files\": [", separator[0] == ',' ? "\n  " : "");
    separator = "\n";
    for (const Entry& file : files) {
        std::printf("%s    %s", separator, fileJson(file, attributes).c_str());
        separator = ",\n";
    }
    const FileTotals totals = totalsOf(files);
    std::printf("%s],\n  \"totals\": {%s, %s, %s, %s}\n}\n", separator[0] == ',' ? "\n  " : "",
                field("files", totals.files).c_str(), field("size", totals.size).c_str(),
                field("storedSize", totals.storedSize).c_str(),
                field("ratio", ratioText(totals.storedSize, totals.size)).c_str());
}

// Every entry of a plain name, in any locale, and every named entry a pattern matches; a word
// that reaches nothing is a line of its own.
bool chooseEntries(const Archive& archive, const std::vector<std::string>& words,
                   Chosen& chosen) {
    chosen.all = false;
    chosen.slots.assign(archive.info().hashTableEntries, false);
    NameScope scope;
    scope.codePage = namesCodePage();
    const std::vector<std::vector<Entry>> reached = archive.select(words, scope);
    bool all = true;
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (reached[w].empty()) {
            failWith(isNamePattern(words[w]) ? noMatchText(words[w], "the archive", 0)
                                             : archive.find(words[w]).status().message());
            all = false;
        }
        for (const Entry& entry : reached[w]) {
            if (entry.ref >= chosen.slots.size() || chosen.slots[entry.ref]) continue;
            chosen.slots[entry.ref] = true;
            chosen.entries.push_back(entry);
        }
    }
    return all;
}

// The named entries to list: all of them, or those chosen, in the listing's order.
std::vector<Entry> namedFiles(const Archive& archive, const Chosen& chosen) {
    std::vector<Entry> files;
    for (const Entry& entry : chosen.all ? archive.entries() : chosen.entries) {
        if (!entry.name.empty()) files.push_back(entry);
    }
    sortByName(files);
    nameSectorKinds(archive, files);
    return files;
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
    std::vector<std::string> typed;
    if (!typedNames({words.positional.begin() + 1, words.positional.end()}, typed, problem)) {
        return failWith(problem);
    }
    OpenOptions options;
    for (const char* listfile : allValues(words, "--listfile")) options.listfiles.push_back(listfile);
    options.namesMayFail = true;
    Result<Archive> opened = Archive::open(words.positional[0], options);
    if (!opened) return failWith(opened.status());
    const Archive& archive = *opened;
    int problems = 0;
    for (const std::string& note : archive.notes()) {
        failWith(note);
        ++problems;
    }
    Chosen chosen;
    if (!typed.empty() && !chooseEntries(archive, typed, chosen)) ++problems;
    if (given(words, "--slots")) {
        printSlots(archive, archive.layout(), chosen);
    } else if (given(words, "--json")) {
        printJson(archive, archive.layout(), chosen, namedFiles(archive, chosen));
    } else {
        printFileListing(archive, namedFiles(archive, chosen), chosen.all);
    }
    if (std::fflush(stdout) != 0) return failWith("cannot write to standard output");
    return problems == 0 ? EXIT_OK : EXIT_FAILED;
}

}  // namespace quentar::companion
