// rename ARCHIVE OLD NEW [--locale L]: the entry moves to NEW's slot. A block whose key follows
// from the name's last part, when that part changes, is encrypted again for the new name (and,
// under an adjusted key, for its new position) and written as a new block behind the data: its
// old bytes are not overwritten, so the update stays crash-safe, and they stay unreachable
// until compact. Any other file only moves its hash entry. The archive's listfile names NEW as
// typed (a `/` as `\`) instead of OLD; one in-place update either way.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/format/name_pattern.h"
#include "archive/format/text_format.h"
#include "archive/read/listfile.h"
#include "archive/update/archive_edit.h"
#include "companion/archive_names.h"
#include "companion/commands.h"
#include "companion/listfile_upkeep.h"
#include "companion/name_selection.h"
#include "companion/options.h"
#include "companion/update_messages.h"

namespace quentar::companion {
namespace {

struct Rename {
    std::vector<std::string> oldSpellings;  // stored, upper-cased: spellingsOf OLD
    std::string newName;
    std::string spelled;  // the new name as typed, `/` as `\`: the listfile's spelling of it
    std::uint32_t locale;
};

int renameEntry(const char* path, const Rename& rename) {
    archive::ArchiveEdit edit;
    const archive::UpdateEvents events = failureEvents(edit.update);
    if (const int begun = beginArchiveEdit(edit, path, 1, events); begun != EXIT_OK) return begun;
    // OLD is found as the other commands find a typed name.
    std::string oldName;
    std::int32_t oldSlot = -1;
    for (const std::string& spelling : rename.oldSpellings) {
        oldSlot = archive::findEntry(edit, spelling.c_str(), rename.locale);
        if (oldSlot >= 0) {
            oldName = spelling;
            break;
        }
    }
    const std::string inLocale =
        rename.locale == 0 ? "" : " in locale " + archive::hex(rename.locale);
    if (oldSlot < 0) {
        return failWith(printableName(rename.oldSpellings[0]) + " is not in " + path + inLocale);
    }
    if (archive::findEntry(edit, rename.newName.c_str(), rename.locale) >= 0) {
        return failWith(printableName(rename.newName) + " is in " + path + inLocale +
                        " already; nothing was renamed");
    }
    // The listfile follows, unless the listfile itself is what moves.
    ListfileUpkeep listfile;
    const bool upkeep = archive::findEntry(edit, listfile.storedName.c_str(), 0) >= 0 &&
                        oldName != listfile.storedName;
    if (upkeep && !readListfiles(edit, {}, path, takeOutAdvice(path), listfile)) return EXIT_FAILED;
    const archive::MoveOutcome moved = archive::moveEntry(edit, oldSlot, oldName, rename.newName);
    switch (moved) {
        case archive::MoveOutcome::BlockMissing:
            return failWith(printableName(oldName) + " names a block that " + path +
                            " does not have");
        case archive::MoveOutcome::BlockUnreadable:
            return failWith("cannot read " + printableName(oldName) + ": " + edit.problem);
        case archive::MoveOutcome::NoFreeSlot:
            return failWith(std::string(path) + " has no free hash slot for " +
                            printableName(rename.newName));
        case archive::MoveOutcome::Moved:
        case archive::MoveOutcome::Copied:
            break;
    }
    if (upkeep) {
        if (!makeExactListfile(edit, {rename.spelled}, path, listfile)) return EXIT_FAILED;
        if (listfileChanged(listfile)) storeListfile(edit, listfile, listfile.ownMode);
    }
    if (const int committed = commitArchiveEdit(edit); committed != EXIT_OK) return committed;
    std::printf(
        "renamed %s to %s in %s%s\n", printableName(oldName).c_str(),
        printableName(rename.newName).c_str(), path,
        moved == archive::MoveOutcome::Copied ? ", its data encrypted again for the new name" : "");
    return EXIT_OK;
}

}  // namespace

int runRename(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments, {{"--locale", true}}, words, problem)) return usageProblem(problem);
    if (words.positional.size() != 3) {
        return usageProblem("rename takes an archive path, the old name and the new name");
    }
    std::uint32_t locale = 0;
    if (!hexOption(words, "--locale", 0, locale, problem)) return usageProblem(problem);
    std::string oldName;
    std::string newName;
    if (!typedArchiveName(words.positional[1], oldName, problem) ||
        !typedArchiveName(words.positional[2], newName, problem)) {
        return failWith(problem);
    }
    // `/` is read as the archive's folder separator, as everywhere names are typed.
    newName = archive::withArchiveSeparators(newName);
    Rename rename{{}, archive::storedName(newName.c_str()), newName, locale};
    for (const std::string& spelling : spellingsOf(oldName)) {
        rename.oldSpellings.push_back(archive::storedName(spelling.c_str()));
    }
    if (rename.newName.empty()) return usageProblem("the new name is empty");
    // A listfile could not read such a name back.
    if (!archive::listfileCanCarry(newName)) {
        return failWith(printableName(newName) +
                        ": a name the listfile cannot carry (it holds a ; or a line break)");
    }
    return renameEntry(words.positional[0], rename);
}

}  // namespace quentar::companion
