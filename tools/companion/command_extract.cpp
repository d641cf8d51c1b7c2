// extract ARCHIVE NAME|PATTERN [OUT] [--listfile FILE]... [--locale L]: one file into OUT or to
// standard output; a pattern must match one name.
// extract ARCHIVE --all DIR [NAME|PATTERN]... [--listfile FILE]... [--locale L] [--sync]: every
// file a listfile names (or those the names and patterns choose), below DIR; flushed with --sync.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/format/names.h"
#include "archive/format/text_format.h"
#include "archive/read/archive_reader.h"
#include "archive/read/listfile.h"
#include "companion/archive_names.h"
#include "companion/commands.h"
#include "companion/name_selection.h"
#include "companion/options.h"
#include "companion/output_files.h"
#include "companion/output_path.h"
#include "companion/path_texts.h"
#include "companion/tree_entries.h"
#include "platform/interrupts.h"

namespace quentar::companion {
namespace {

namespace fs = std::filesystem;

std::uint32_t keyOfSlot(const archive::Archive& archive, const std::string& name,
                        std::uint32_t block) {
    const std::string upper = archive::storedName(name.c_str());
    return archive::blockKey(archive, block, archive::fileNamePart(upper.c_str()));
}

FileIdentity identityOfArchive(const archive::Archive& archive) {
    platform::FileStamp stamp{};
    if (!platform::fileStamp(archive.source.file.handle, &stamp)) return FileIdentity{};
    return FileIdentity{stamp.device, stamp.inode};
}

// Extracts block `blockIndex` with `key` into the opened output and finishes it; `made`, when
// given, takes the identity of the file written.
OutputEnd extractInto(const archive::Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                      OutputFile& out, std::string& error, FileIdentity* made = nullptr) {
    const archive::ByteSink sink = [&out](const unsigned char* bytes, std::size_t count) {
        return writeOutput(out, bytes, count);
    };
    if (!archive::extractBlockTo(archive, blockIndex, key, sink, error)) {
        // A refusal of the sink (a failed write, a stop request) is told by the output itself,
        // whatever the reader made of it.
        if (out.failed || out.interrupted) return finishOutput(out, error);
        abandonOutput(out);
        return OutputEnd::Failed;
    }
    if (made != nullptr && !identityOfOutput(out, *made)) *made = FileIdentity{};
    return finishOutput(out, error);
}

// What a stop leaves of the output, for the line that says so.
std::string interruptedText(const OutputFile& out, const std::string& name) {
    switch (out.kind) {
        case OutputKind::Replaced:
            return "interrupted; " + out.shown + " is unchanged";
        case OutputKind::WrittenThrough:
            return "interrupted; " + out.shown + " got only part of " + name;
        case OutputKind::StandardOutput:
            break;
    }
    return "interrupted; standard output got only part of " + name;
}

int extractOne(const char* archivePath, const NameWord& word, const char* outPath,
               const std::vector<const char*>& listfiles, std::uint32_t locale) {
    archive::Archive archive;
    std::string error;
    if (!archive::openArchiveFile(archivePath, archive, error)) return failWith(error);
    std::vector<NameToActOn> names;
    if (!namesToActOn(archive, {word}, listfiles, locale, names)) return EXIT_FAILED;
    if (names.front().unmatchedPattern) {
        return failWith(noMatchText(word.text, "the archive", locale));
    }
    if (names.size() > 1) {
        return failWith(printableName(word.text) + " matches " + archive::decimal(names.size()) +
                        " names in the archive; give --all DIR to extract them below a folder");
    }
    const char* name = names.front().name.c_str();
    const std::int64_t slot = archive::findFileSlot(archive, name, locale);
    if (slot < 0) return failWith(archive::notInArchiveText(name, locale));
    const std::uint32_t block = archive.hashTable[static_cast<std::size_t>(slot)].blockIndex;
    OutputFile out;
    if (!openOutput(outPath == nullptr ? "-" : outPath, identityOfArchive(archive), out, error)) {
        return failWith(error);
    }
    switch (extractInto(archive, block, keyOfSlot(archive, name, block), out, error)) {
        case OutputEnd::Done:
            return EXIT_OK;
        case OutputEnd::Interrupted:
            return failWith(interruptedText(out, printableName(name)));
        case OutputEnd::Failed:
            break;
    }
    return failWith(error);
}

// The names and patterns typed choose the slots to extract: every entry of a plain name and
// every named entry a pattern matches, in any locale (the entry of each name then chosen as for
// all of them). A word that reaches nothing is a line of its own and counted in `unmatched`.
std::vector<bool> chosenSlots(const archive::Archive& archive, const std::vector<NameWord>& words,
                              std::vector<std::string>& names, int& unmatched) {
    std::vector<bool> selected(archive.hashTable.size(), false);
    EntryScope scope;
    scope.patternsReachListfile = false;
    const std::vector<std::vector<NamedEntry>> reached =
        entriesOfWords(archive, words, names, scope);
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (reached[w].empty()) {
            failWith(words[w].pattern ? noMatchText(words[w].text, "the archive", 0)
                                      : archive::notInArchiveText(words[w].text.c_str(), 0));
            ++unmatched;
        }
        for (const NamedEntry& entry : reached[w]) {
            if (names[entry.slot].empty()) names[entry.slot] = entry.name;
            selected[entry.slot] = true;
        }
    }
    return selected;
}

int extractAll(const char* archivePath, const char* folder, const std::vector<NameWord>& words,
               const std::vector<const char*>& listfiles, std::uint32_t locale,
               Durability durability) {
    archive::Archive archive;
    std::string error;
    if (!archive::openArchiveFile(archivePath, archive, error)) return failWith(error);
    int failures = 0;
    std::vector<std::string> names = namesOfSlots(archive, listfiles, failures);
    std::vector<bool> chosen;
    int unmatched = 0;
    if (!words.empty()) chosen = chosenSlots(archive, words, names, unmatched);
    std::string why;
    if (platform::pathKind(folder) != platform::PathKind::Directory &&
        !platform::createFolder(folder, why)) {
        return failWith(std::string("cannot create the folder ") + folder + ": " + why);
    }
    std::uint32_t unnamed = 0;
    std::uint32_t skipped = 0;
    const std::vector<NamedSlot> entries = treeEntries(
        archive, names, locale, words.empty() ? nullptr : &chosen, unnamed, skipped);
    const FileIdentity archiveIdentity = identityOfArchive(archive);
    // The files this run wrote, by identity rather than by path: two names that a file system
    // takes for one (case, or `\` and `/`) must not overwrite each other.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> written;
    KnownFolders knownFolders;
    const fs::path root = pathOf(folder);
    std::uint32_t extracted = 0;
    int refused = 0;
    bool interrupted = false;
    for (const NamedSlot& entry : entries) {
        const std::string shown = printableName(*entry.name);
        if (platform::interruptRequested()) {
            interrupted = true;
            failWith("interrupted; " + shown + " and the names after it were not written");
            break;
        }
        std::vector<std::string> components;
        std::string reason;
        fs::path target;
        platform::PathKind present = platform::PathKind::Missing;
        if (!safeComponentsOf(*entry.name, components, reason) ||
            !prepareFolders(root, components, knownFolders, target, present, reason)) {
            failWith("refused " + shown + ": " + reason);
            ++refused;
            continue;
        }
        const std::string targetText = textOf(target);
        // Where nothing is, no file of this run and not the archive: a new file, no more looks.
        FileIdentity there;
        if (present != platform::PathKind::Missing && identityOf(targetText, there)) {
            const auto earlier = written.find({there.device, there.inode});
            if (earlier != written.end()) {
                failWith("refused " + shown + ": it lands on " + targetText + ", written from " +
                         earlier->second + " already");
                ++refused;
                continue;
            }
            if (there == archiveIdentity) {
                failWith("refused " + shown + ": " + targetText + " is the archive itself");
                ++refused;
                continue;
            }
        }
        OutputFile out;
        OutputEnd end = OutputEnd::Failed;
        FileIdentity made;
        const bool opened = present == platform::PathKind::Missing
                                ? openNewEntryOutput(targetText, durability, out, error)
                                : openEntryOutput(targetText, durability, out, error);
        if (opened) {
            end = extractInto(archive, entry.block, keyOfSlot(archive, *entry.name, entry.block),
                              out, error, &made);
        }
        if (end == OutputEnd::Interrupted) {
            interrupted = true;
            failWith("interrupted; " + shown + " and the names after it were not written");
            break;
        }
        if (end == OutputEnd::Failed) {
            failWith("cannot extract " + shown + ": " + error);
            ++failures;
            continue;
        }
        written[{made.device, made.inode}] = shown;
        ++extracted;
    }
    std::printf(
        "%s extracted, %s refused, %s failed, %s skipped in other locales, %s without a name in "
        "any listfile\n",
        archive::decimal(extracted).c_str(),
        archive::decimal(static_cast<std::uint64_t>(refused)).c_str(),
        archive::decimal(static_cast<std::uint64_t>(failures)).c_str(),
        archive::decimal(skipped).c_str(), archive::decimal(unnamed).c_str());
    return refused == 0 && failures == 0 && unmatched == 0 && !interrupted ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

int runExtract(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments,
                    {{"--locale", true}, {"--all", true}, {"--listfile", true}, {"--sync", false}},
                    words, problem)) {
        return usageProblem(problem);
    }
    std::uint32_t locale = 0;
    if (!hexOption(words, "--locale", 0, locale, problem)) return usageProblem(problem);
    // A stop removes the partial file and says so; a closed pipe or the file size limit makes
    // the write fail with its message instead of ending the process.
    platform::installInterruptHandlers();
    if (const char* folder = lastValue(words, "--all")) {
        if (words.positional.empty()) {
            return usageProblem(
                "extract --all takes an archive path and optionally names or patterns");
        }
        std::vector<NameWord> typed;
        if (!nameWordsOf({words.positional.begin() + 1, words.positional.end()}, typed, problem)) {
            return failWith(problem);
        }
        return extractAll(words.positional[0], folder, typed, allValues(words, "--listfile"),
                          locale,
                          given(words, "--sync") ? Durability::Flushed : Durability::Unflushed);
    }
    if (given(words, "--sync")) return usageProblem("--sync goes with --all");
    if (words.positional.size() < 2 || words.positional.size() > 3) {
        return usageProblem("extract takes an archive path, a name and optionally an output path");
    }
    std::vector<NameWord> typed;
    if (!nameWordsOf({words.positional[1]}, typed, problem)) return failWith(problem);
    // Listfiles name what a pattern may match; a plain name is found without them.
    if (given(words, "--listfile") && !typed[0].pattern) {
        return usageProblem("--listfile goes with --all or a pattern");
    }
    return extractOne(words.positional[0], typed[0],
                      words.positional.size() == 3 ? words.positional[2] : nullptr,
                      allValues(words, "--listfile"), locale);
}

}  // namespace quentar::companion
