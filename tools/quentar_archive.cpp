// quentar-archive: makes empty archives, lists, extracts and verifies them. It reads every
// archive through the kit's bounds-checked reader, so nothing an archive holds can crash it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive_kit/archive_builder.h"
#include "archive_kit/archive_reader.h"
#include "archive_kit/archive_verify.h"
#include "archive_kit/text_format.h"

namespace {

using namespace quentar;
using kit::decimal;
using kit::hex;

constexpr const char* USAGE =
    "usage: quentar-archive new ARCHIVE [--entries N] [--sector-shift S] [--offset K]\n"
    "       quentar-archive list ARCHIVE\n"
    "       quentar-archive extract ARCHIVE NAME [OUT] [--locale L]\n"
    "       quentar-archive verify ARCHIVE\n";

// 2^24 is 16777216, a power of two itself and so still accepted. This limit and MAX_OFFSET both
// fit in 32 bits, which keeps the narrowing casts in commandNew lossless.
constexpr std::uint64_t MAX_ENTRIES = std::uint64_t{1} << 24;
constexpr std::uint64_t MAX_OFFSET = std::uint64_t{1} << 31;

// Returns 1 so that a command can print its message and leave in one statement; openOrComplain
// drops the value.
int failWith(const std::string& message) {
    std::fprintf(stderr, "quentar-archive: %s\n", message.c_str());
    return 1;
}

int usage() {
    std::fputs(USAGE, stderr);
    return 1;
}

// A whole decimal (or, with `hexadecimal`, hexadecimal with optional 0x) number up to `limit`.
bool parseNumber(const char* text, bool hexadecimal, std::uint64_t limit, std::uint64_t& value) {
    // The prefix is dropped before the empty test, so "0x" alone fails just as an empty text does.
    if (hexadecimal && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    if (*text == '\0') return false;
    value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        int digit = -1;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        if (hexadecimal && *p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        if (hexadecimal && *p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        if (digit < 0) return false;
        value = value * (hexadecimal ? 16 : 10) + static_cast<std::uint64_t>(digit);
        // Testing after each digit keeps the value within the limit before the next
        // multiplication, so a long run of digits cannot wrap round. With a limit of 16777216,
        // 99999999 passes seven digits and fails at the eighth. On failure value may hold a
        // partial number, so it counts only after true.
        if (value > limit) return false;
    }
    return true;
}

std::string flagWords(std::uint32_t flags) {
    struct Named {
        std::uint32_t bit;
        const char* word;
    };
    static const Named kNames[] = {
        {archive::BLOCK_EXISTS, "exists"},       {archive::BLOCK_ENCRYPTED, "encrypted"},
        {archive::BLOCK_KEY_ADJUSTED, "key-adjusted"}, {archive::BLOCK_IMPLODED, "imploded"},
        {archive::BLOCK_COMPRESSED, "compressed"},
    };
    std::string text;
    std::uint32_t rest = flags;
    // Known bits come out in the order of the table and are cleared from rest, so what remains are
    // the bits without a word. The exists and compressed bits plus one unknown bit give "exists
    // compressed other " and that bit in hexadecimal; no bits at all give "none".
    for (const Named& named : kNames) {
        if ((flags & named.bit) == 0) continue;
        text += text.empty() ? "" : " ";
        text += named.word;
        rest &= ~named.bit;
    }
    if (rest != 0) text += (text.empty() ? "other " : " other ") + hex(rest, 8);
    return text.empty() ? "none" : text;
}

std::string describeBlock(const kit::Archive& archive, std::uint32_t index) {
    // An index taken from a hash entry may lie beyond the block table; the listing then says so
    // instead of reading past the end.
    if (index >= archive.blockTable.size()) return "block " + decimal(index) + " (not in the table)";
    const archive::BlockEntry& b = archive.blockTable[index];
    return "block " + decimal(index) + ": position " + decimal(b.filePos) + ", stored " +
           decimal(b.compressedSize) + ", size " + decimal(b.fileSize) + ", flags " +
           hex(b.flags, 8) + " (" + flagWords(b.flags) + ")";
}

int commandNew(int argc, char** argv) {
    if (argc < 3) return usage();
    const char* path = argv[2];
    std::uint64_t entries = 1024;
    std::uint64_t shift = 3;
    std::uint64_t offset = 0;
    // Options come in pairs from argv[3] on, so an option without its value ends in the usage
    // text. A repeated option overrides the earlier one.
    for (int i = 3; i < argc; i += 2) {
        if (i + 1 >= argc) return usage();
        const char* option = argv[i];
        const char* value = argv[i + 1];
        if (std::strcmp(option, "--entries") == 0) {
            // A power of two shares no bit with the number below it: 1024 & 1023 is 0, while 1000
            // & 999 is 992. Zero would pass that test too, so it is refused on its own.
            if (!parseNumber(value, false, MAX_ENTRIES, entries) || entries == 0 ||
                (entries & (entries - 1)) != 0) {
                return failWith(std::string("--entries ") + value +
                                ": a power of two from 1 to " + decimal(MAX_ENTRIES));
            }
        } else if (std::strcmp(option, "--sector-shift") == 0) {
            if (!parseNumber(value, false, archive::MAX_SECTOR_SHIFT, shift)) {
                return failWith(std::string("--sector-shift ") + value + ": a number from 0 to " +
                                decimal(archive::MAX_SECTOR_SHIFT));
            }
        } else if (std::strcmp(option, "--offset") == 0) {
            if (!parseNumber(value, false, MAX_OFFSET, offset) || offset % 256 != 0) {
                return failWith(std::string("--offset ") + value +
                                ": a multiple of 256 (headers are only found there) up to " +
                                decimal(MAX_OFFSET));
            }
        } else {
            return usage();
        }
    }
    kit::Bytes bytes = kit::emptyArchive(static_cast<std::uint32_t>(entries),
                                         static_cast<std::uint16_t>(shift),
                                         static_cast<std::uint32_t>(offset));
    std::string error;
    if (!kit::writeNewFile(path, bytes, error)) return failWith(error);
    return 0;
}

bool openOrComplain(const char* path, kit::Archive& archive) {
    std::string error;
    if (kit::openArchiveFile(path, archive, error)) return true;
    failWith(error);
    return false;
}

// Prints the header, the used and deleted hash slots, then the blocks no slot points to. The loops
// run over the entries actually held, not over the counts in the header, which can be larger when
// a table is cut short.
int commandList(int argc, char** argv) {
    if (argc != 3) return usage();
    kit::Archive archive;
    if (!openOrComplain(argv[2], archive)) return 1;
    const archive::ArchiveHeader& h = archive.header;
    std::string sectors = archive.sectorSize == 0 ? "no usable sector size"
                                                  : decimal(archive.sectorSize) + "-byte sectors";
    std::printf("archive at offset %s of a %s-byte file\n", decimal(archive.archiveStart).c_str(),
                decimal(archive.file.size()).c_str());
    std::printf("header: size %s, archive size %s, format version %u, sector shift %s (%s)\n",
                hex(h.headerSize, 8).c_str(), decimal(h.archiveSize).c_str(), h.formatVersion,
                hex(h.sectorShift, 4).c_str(), sectors.c_str());
    std::printf("hash table: position %s, %s entries%s\n", decimal(h.hashTablePos).c_str(),
                decimal(h.hashTableEntries).c_str(),
                archive.hashTableComplete ? "" : " (cut short by the end of the file)");
    std::printf("block table: position %s, %s entries%s\n", decimal(h.blockTablePos).c_str(),
                decimal(h.blockTableEntries).c_str(),
                archive.blockTableComplete ? "" : " (cut short by the end of the file)");
    std::vector<bool> reached(archive.blockTable.size(), false);
    for (std::size_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        const archive::HashEntry& e = archive.hashTable[slot];
        // Both markers are tested before blockIndex serves as an index, since they are values of
        // that same field. Empty slots print nothing.
        if (e.blockIndex == archive::HASH_ENTRY_EMPTY) continue;
        if (e.blockIndex == archive::HASH_ENTRY_DELETED) {
            std::printf("slot %s: deleted\n", decimal(slot).c_str());
            continue;
        }
        if (e.blockIndex < reached.size()) reached[e.blockIndex] = true;
        std::printf("slot %s: hashA %s, hashB %s, locale %s, %s\n", decimal(slot).c_str(),
                    hex(e.hashA, 8).c_str(), hex(e.hashB, 8).c_str(), hex(e.locale, 4).c_str(),
                    describeBlock(archive, e.blockIndex).c_str());
    }
    for (std::uint32_t index = 0; index < reached.size(); ++index) {
        if (!reached[index]) {
            std::printf("unreached %s\n", describeBlock(archive, index).c_str());
        }
    }
    return 0;
}

int commandExtract(int argc, char** argv) {
    if (argc < 4) return usage();
    const char* out = nullptr;
    std::uint64_t locale = 0;
    // The locale may stand before or after OUT: the first other argument is taken as the output,
    // and a second one ends in the usage text.
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--locale") == 0) {
            // The number is hexadecimal with or without the prefix: 409 and 0x409 both give 1033.
            // The limit keeps the later cast to 32 bits lossless.
            if (i + 1 >= argc || !parseNumber(argv[i + 1], true, 0xFFFFFFFF, locale)) {
                return failWith("--locale takes a hexadecimal word");
            }
            ++i;
        } else if (out == nullptr) {
            out = argv[i];
        } else {
            return usage();
        }
    }
    kit::Archive archive;
    if (!openOrComplain(argv[2], archive)) return 1;
    kit::Bytes content;
    std::string error;
    if (!kit::extractFile(archive, argv[3], static_cast<std::uint32_t>(locale), content, error)) {
        return failWith(error);
    }
    if (out != nullptr) {
        if (!kit::writeFileBytes(out, content, error)) return failWith(error);
        return 0;
    }
    // The flush matters: a short file can sit in the buffer, and a full disk would otherwise show
    // only after the command had returned 0. An empty file writes 0 of 0 bytes and succeeds.
    if (std::fwrite(content.data(), 1, content.size(), stdout) != content.size() ||
        std::fflush(stdout) != 0) {
        return failWith("cannot write to standard output");
    }
    return 0;
}

int commandVerify(int argc, char** argv) {
    if (argc != 3) return usage();
    kit::Bytes file;
    std::string error;
    // The raw bytes are read here instead of going through openOrComplain, so only a file that
    // cannot be read ends on standard error. What verifyArchiveBytes finds is printed on standard
    // output, one problem a line, and makes the exit status 1.
    if (!kit::readFileBytes(argv[2], file, error)) return failWith(error);
    std::vector<std::string> problems = kit::verifyArchiveBytes(std::move(file));
    for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
    if (problems.empty()) std::printf("%s: ok\n", argv[2]);
    return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Only argv[1] must exist here; each command checks its own argument count.
    if (argc < 2) return usage();
    const char* command = argv[1];
    if (std::strcmp(command, "new") == 0) return commandNew(argc, argv);
    if (std::strcmp(command, "list") == 0) return commandList(argc, argv);
    if (std::strcmp(command, "extract") == 0) return commandExtract(argc, argv);
    if (std::strcmp(command, "verify") == 0) return commandVerify(argc, argv);
    return usage();
}
