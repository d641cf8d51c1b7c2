// extract ARCHIVE NAME [OUT] [--locale L]: one file into OUT or to standard output.
// extract ARCHIVE --all DIR [--listfile FILE]...: every file a listfile names, below DIR.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/names.h"
#include "archive_kit/archive_reader.h"
#include "archive_kit/text_format.h"
#include "quentar_archive/archive_names.h"
#include "quentar_archive/commands.h"
#include "quentar_archive/options.h"
#include "quentar_archive/output_files.h"
#include "quentar_archive/output_path.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace quentar::companion {
namespace {

namespace fs = std::filesystem;

// Extracts block `blockIndex` with `key` into a new file at `path`, put in place when complete.
bool extractInto(const kit::Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                 const std::string& path, std::string& error) {
    // Pairs beginFile with exactly one ending: finishFile when the block came out whole,
    // abandonFile when it did not. The target path is not touched before finishFile renames the
    // temporary.
    PendingFile file;
    if (!beginFile(path, file, error)) return false;
    const kit::ByteSink sink = [&file](const unsigned char* bytes, std::size_t count) {
        return writeToFile(file, bytes, count);
    };
    if (!kit::extractBlockTo(archive, blockIndex, key, sink, error)) {
        // The stream's error flag has to be read before abandonFile, which closes the stream and
        // sets it to null. The flag tells a failed write to the output from a block that could not
        // be read.
        const bool outputFailed = std::ferror(file.stream) != 0;
        abandonFile(file);
        // Replaces the extraction's error, since the cause was the output. The temporary's name is
        // still there to print, because abandonFile removes the file but keeps the string.
        if (outputFailed) error = "cannot write " + file.temporary;
        return false;
    }
    return finishFile(file, error);
}

// The key depends on the name as well as on the block: the name is brought to its stored form, and
// its file name part alone, without the folders, goes into blockKey. A block reached through a
// slot therefore needs the name that belongs to that slot.
std::uint32_t keyOfSlot(const kit::Archive& archive, const std::string& name, std::uint32_t block) {
    const std::string upper = kit::storedName(name.c_str());
    return kit::blockKey(archive, block, archive::fileNamePart(upper.c_str()));
}

int extractOne(const char* archivePath, const char* name, const char* out, std::uint32_t locale) {
    kit::Archive archive;
    std::string error;
    if (!kit::openArchiveFile(archivePath, archive, error)) return failWith(error);
    // The slot is signed so that a negative value can mean that no entry matches. It has to be
    // ruled out before the cast to an index below.
    const std::int64_t slot = kit::findFileSlot(archive, name, locale);
    if (slot < 0) return failWith(kit::notInArchiveText(name, locale));
    const std::uint32_t block = archive.hashTable[static_cast<std::size_t>(slot)].blockIndex;
    const std::uint32_t key = keyOfSlot(archive, name, block);
    if (out != nullptr) {
        return extractInto(archive, block, key, out, error) ? EXIT_OK : failWith(error);
    }
#ifdef _WIN32
    // Standard output starts in text mode on Windows, where each line feed byte would be written
    // as carriage return and line feed and so damage binary data.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const kit::ByteSink toStdout = [](const unsigned char* bytes, std::size_t count) {
        return std::fwrite(bytes, 1, count, stdout) == count;
    };
    if (!kit::extractBlockTo(archive, block, key, toStdout, error)) return failWith(error);
    // fwrite may only have filled the buffer, so an error such as a full disk can show first at
    // this flush. Without it the command could return EXIT_OK for output that was never written.
    if (std::fflush(stdout) != 0) return failWith("cannot write to standard output");
    return EXIT_OK;
}

// One occupied slot whose name is known. The name points into the vector held by extractAll, which
// is const and outlives the list, so sorting moves pointers and not strings.
struct NamedSlot {
    std::uint32_t slot;
    const std::string* name;
    std::uint32_t locale;
    std::uint32_t block;
};

int extractAll(const char* archivePath, const char* folder,
               const std::vector<const char*>& listfiles) {
    kit::Archive archive;
    std::string error;
    if (!kit::openArchiveFile(archivePath, archive, error)) return failWith(error);
    // Starts with the problems namesOfSlots meets and goes on counting failed extractions. A
    // listfile problem alone is therefore enough for EXIT_FAILED, although the files that have
    // names are still extracted.
    int failures = 0;
    const std::vector<std::string> names = namesOfSlots(archive, listfiles, failures);
    std::error_code code;
    // create_directory makes one level, so the parent of the target folder has to exist already.
    if (!fs::is_directory(folder, code) && !fs::create_directory(folder, code)) {
        return failWith(std::string("cannot create the folder ") + folder + ": " + code.message());
    }
    std::vector<NamedSlot> named;
    std::uint32_t unnamed = 0;
    // The names run parallel to the hash table: names[slot] belongs to hashTable[slot], and an
    // empty string there marks a slot without a known name.
    for (std::uint32_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        const archive::HashEntry& entry = archive.hashTable[slot];
        // These two values are markers kept in the block index field, not indexes of blocks, so
        // such slots must not reach the extraction.
        if (entry.blockIndex == archive::HASH_ENTRY_EMPTY ||
            entry.blockIndex == archive::HASH_ENTRY_DELETED) {
            continue;
        }
        if (names[slot].empty()) {
            ++unnamed;
        } else {
            named.push_back({slot, &names[slot], entry.locale, entry.blockIndex});
        }
    }
    // Of a name's entries in several locales the neutral one is written.
    std::stable_sort(named.begin(), named.end(), [](const NamedSlot& a, const NamedSlot& b) {
        // The comparison orders false before true, so locale 0 comes first, and the stable sort
        // keeps slot order among the rest. Locales 0x409, 0, 0x407 come out as 0, 0x409, 0x407.
        return (a.locale != 0) < (b.locale != 0);
    });
    std::unordered_set<std::string> written;
    std::uint32_t extracted = 0;
    int refused = 0;
    for (const NamedSlot& entry : named) {
        const std::string shown = printableName(*entry.name);
        std::vector<std::string> components;
        std::string reason;
        fs::path target;
        // The name is checked before prepareFolders runs, so a name refused by safeComponentsOf
        // creates no folder.
        if (!safeComponentsOf(*entry.name, components, reason) ||
            !prepareFolders(folder, components, target, reason)) {
            failWith("refused " + shown + ": " + reason);
            ++refused;
            continue;
        }
        // The set holds stored forms, so spellings that storedName maps to one form count as one
        // name. The insertion fails for a later entry, which would otherwise replace the file of
        // the first.
        if (!written.insert(kit::storedName(entry.name->c_str())).second) {
            failWith("refused " + shown + " in locale " + kit::hex(entry.locale) +
                     ": another entry of that name is written already");
            ++refused;
            continue;
        }
        if (!extractInto(archive, entry.block, keyOfSlot(archive, *entry.name, entry.block),
                         target.string(), error)) {
            failWith("cannot extract " + shown + ": " + error);
            ++failures;
            continue;
        }
        ++extracted;
    }
    std::printf(
        "%s extracted, %s refused, %s failed, %s without a name in any listfile\n",
        kit::decimal(extracted).c_str(), kit::decimal(static_cast<std::uint64_t>(refused)).c_str(),
        kit::decimal(static_cast<std::uint64_t>(failures)).c_str(), kit::decimal(unnamed).c_str());
    // Entries without a name are reported but do not change the exit status; a refused name, a
    // failed extraction or a listfile problem does.
    return refused == 0 && failures == 0 ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

// The presence of --all chooses between two modes, and each one turns down the option that has a
// meaning only in the other. Where --all is given more than once, the last folder counts.
int runExtract(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments, {{"--locale", true}, {"--all", true}, {"--listfile", true}}, words,
                    problem)) {
        return usageProblem(problem);
    }
    if (const char* folder = lastValue(words, "--all")) {
        if (words.positional.size() != 1)
            return usageProblem("extract --all takes one archive path");
        if (given(words, "--locale")) return usageProblem("--locale goes with one NAME, not --all");
        return extractAll(words.positional[0], folder, allValues(words, "--listfile"));
    }
    if (given(words, "--listfile")) return usageProblem("--listfile goes with --all");
    if (words.positional.size() < 2 || words.positional.size() > 3) {
        return usageProblem("extract takes an archive path, a name and optionally an output path");
    }
    std::uint32_t locale = 0;
    if (!hexOption(words, "--locale", 0, locale, problem)) return usageProblem(problem);
    // Without a third word the output path is null, which extractOne takes as standard output.
    return extractOne(words.positional[0], words.positional[1],
                      words.positional.size() == 3 ? words.positional[2] : nullptr, locale);
}

}  // namespace quentar::companion
