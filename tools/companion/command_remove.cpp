// remove ARCHIVE NAME|PATTERN... [--listfile FILE]... [--locale L]: each name's entry (and that
// of every name a pattern matches) released as a replacing addition releases it (its slot stays
// deleted within its probe chain); the data stays until compact. The archive's listfile, kept
// exact, goes in the same in-place update, as crash-safe as an addition.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "archive/format/text_format.h"
#include "archive/read/archive_reader.h"
#include "archive/edit/archive_edit.h"
#include "archive/read/known_names.h"
#include "companion/commands.h"
#include "archive/edit/listfile_upkeep.h"
#include "archive/read/name_selection.h"
#include "companion/options.h"
#include "archive/edit/update_messages.h"

namespace quentar::companion {
namespace {

std::string notThere(const std::string& name, const char* path, std::uint32_t locale) {
    std::string text = printableName(name) + " is not in " + path;
    if (locale != 0) text += " in locale " + archive::hex(locale);
    return text;
}

int removeNames(const char* path, const std::vector<NameWord>& given,
                const std::vector<const char*>& listfiles, std::uint32_t locale) {
    archive::ArchiveEdit edit;
    const archive::UpdateEvents events = failureEvents(edit.update);
    if (const int begun = beginArchiveEdit(edit, path, 1, events); begun != EXIT_OK) return begun;
    std::vector<NameToActOn> names;
    if (!namesToActOn(archive::editView(edit), given, listfiles, locale, names)) return EXIT_FAILED;
    std::vector<std::int32_t> slots;
    std::vector<std::string> spellings;  // of each slot: the listfile's where the item has it
    int missing = 0;
    for (const NameToActOn& item : names) {
        if (item.unmatchedPattern) {
            failWith(noMatchText(item.name, path, locale));
            ++missing;
            continue;
        }
        const std::string name = archive::storedName(item.name.c_str());
        const std::int32_t slot = archive::findEntry(edit, name.c_str(), locale);
        if (slot < 0) {
            failWith(notThere(name, path, locale));
            ++missing;
            continue;
        }
        if (std::find(slots.begin(), slots.end(), slot) != slots.end()) continue;
        slots.push_back(slot);
        spellings.push_back(item.listed ? item.name : name);
    }
    if (slots.empty()) return EXIT_FAILED;
    // The listfile no longer names what goes, unless it goes itself.
    ListfileUpkeep listfile;
    const std::int32_t listfileSlot = archive::findEntry(edit, listfile.storedName.c_str(), 0);
    const bool upkeep =
        listfileSlot >= 0 && std::find(slots.begin(), slots.end(), listfileSlot) == slots.end();
    if (upkeep && !readListfiles(edit, listfiles, path, takeOutAdvice(path), listfile)) {
        return EXIT_FAILED;
    }
    // Each name as the listfiles spell it, else as stored; named before the entries go.
    if (upkeep) {
        const std::vector<std::string> slotNames =
            namesOfSlots(archive::editView(edit), listfile.known);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const std::string& known = slotNames[static_cast<std::size_t>(slots[i])];
            if (!known.empty()) spellings[i] = known;
        }
    }
    for (const std::int32_t slot : slots) archive::removeEntry(edit, slot);
    if (upkeep) {
        if (!makeExactListfile(edit, {}, path, listfile)) return EXIT_FAILED;
        if (listfileChanged(listfile)) storeListfile(edit, listfile, listfile.ownMode);
    }
    if (const int committed = commitArchiveEdit(edit); committed != EXIT_OK) return committed;
    for (const std::string& name : spellings) {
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
    return removeNames(words.positional[0], names, allValues(words, "--listfile"), localeWord);
}

}  // namespace quentar::companion
