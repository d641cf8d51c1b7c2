// remove ARCHIVE NAME|PATTERN... [--listfile FILE]... [--locale L]: each name's entry (and that
// of every name a pattern matches) released as a replacing addition releases it (its slot stays
// deleted within its probe chain); the data stays until compact. One in-place update for all
// names, as crash-safe as an addition.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "archive/format/hash_table.h"
#include "archive/update/update.h"
#include "archive/read/archive_reader.h"
#include "archive/format/text_format.h"
#include "companion/archive_names.h"
#include "companion/commands.h"
#include "companion/name_selection.h"
#include "companion/options.h"
#include "companion/update_messages.h"

namespace quentar::companion {
namespace {

using archive::UpdateStatus;

std::string notThere(const std::string& name, const char* path, std::uint32_t locale) {
    std::string text = printableName(name) + " is not in " + path;
    if (locale != 0) text += " in locale " + archive::hex(locale);
    return text;
}

// The names the words reach, through the archive as the update read it; its read handle goes
// with the view and is closed when the view is, before anything is written.
bool namesOfWords(archive::ArchiveUpdate& update, const std::vector<NameWord>& given,
                  const std::vector<const char*>& listfiles, std::uint32_t locale,
                  std::vector<NameToActOn>& names) {
    archive::ArchiveSource source;
    source.file = archive::OpenFile(update.readHandle);
    source.size = update.archiveFileLength;
    update.readHandle = platform::kClosedFile;
    const archive::Archive archive = archive::archiveOfDecodedTables(
        std::move(source), update.archiveStart, update.header, update.hashTable, update.hashBytes,
        update.blockTable, update.blockBytes);
    return namesToActOn(archive, given, listfiles, locale, names);
}

int removeNames(archive::ArchiveUpdate& update, const std::vector<NameWord>& given,
                const std::vector<const char*>& listfiles, std::uint32_t locale) {
    const char* path = update.archivePath;
    UpdateStatus status = archive::readArchive(update);
    if (status != UpdateStatus::Ok) return exitStatusOf(update, status);
    std::vector<NameToActOn> names;
    if (!namesOfWords(update, given, listfiles, locale, names)) return EXIT_FAILED;
    std::vector<std::string> removed;
    std::vector<std::int32_t> slots;
    int missing = 0;
    for (const NameToActOn& item : names) {
        if (item.unmatchedPattern) {
            failWith(noMatchText(item.name, path, locale));
            ++missing;
            continue;
        }
        const std::string name = archive::storedName(item.name.c_str());
        const std::int32_t slot =
            archive::findHashEntry(name.c_str(), locale, update.hashTable, update.hashBytes);
        if (slot < 0) {
            failWith(notThere(name, path, locale));
            ++missing;
            continue;
        }
        if (std::find(slots.begin(), slots.end(), slot) != slots.end()) continue;
        slots.push_back(slot);
        removed.push_back(name);
    }
    if (slots.empty()) return EXIT_FAILED;
    for (const std::int32_t slot : slots) archive::releaseHashEntry(update.hashTable, slot);
    status = archive::prepareUpdate(update, nullptr, 0);
    if (status == UpdateStatus::Ok) status = archive::writeUpdate(update, nullptr);
    if (status != UpdateStatus::Ok) return exitStatusOf(update, status);
    for (const std::string& name : removed) {
        std::printf("removed %s from %s\n", printableName(name).c_str(), path);
    }
    return missing == 0 ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

int runRemove(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments, {{"--locale", true}, {"--listfile", true}}, words, problem)) {
        return usageProblem(problem);
    }
    if (words.positional.size() < 2) {
        return usageProblem("remove takes an archive path and one or more names or patterns");
    }
    std::uint32_t localeWord = 0;
    if (!hexOption(words, "--locale", 0, localeWord, problem)) return usageProblem(problem);
    std::vector<NameWord> names;
    if (!nameWordsOf({words.positional.begin() + 1, words.positional.end()}, names, problem)) {
        return failWith(problem);
    }
    const std::vector<const char*> listfiles = allValues(words, "--listfile");
    return editInPlace(words.positional[0], [&](archive::ArchiveUpdate& update) {
        return removeNames(update, names, listfiles, localeWord);
    });
}

}  // namespace quentar::companion
