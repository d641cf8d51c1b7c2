// rename ARCHIVE OLD NEW [--locale L]: the entry moves to NEW's slot. A block whose key follows
// from the name's last part, when that part changes, is encrypted again for the new name (and,
// under an adjusted key, for its new position) and written as a new block behind the data: its
// old bytes are not overwritten, so the update stays crash-safe, and they stay unreachable
// until compact. Any other file only moves its hash entry. The archive's listfile names NEW as
// typed (a `/` as `\`) instead of OLD; one in-place update either way. A NEW that names OLD's
// own entry (in another case, or with `/` for `\`) changes only the listfile's spelling: the
// entry, its slot and its block stay.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/format/name_pattern.h"
#include "archive/format/text_format.h"
#include "archive/read/listfile.h"
#include "archive/edit/archive_edit.h"
#include "archive/read/known_names.h"
#include "companion/commands.h"
#include "archive/edit/listfile_upkeep.h"
#include "archive/read/name_selection.h"
#include "companion/options.h"
#include "archive/edit/update_messages.h"

namespace quentar::companion {
namespace {

struct Rename {
    std::vector<std::string> oldSpellings;  // stored, upper-cased: spellingsOf OLD
    std::string newName;
    std::string spelled;  // the new name as typed, `/` as `\`: the listfile's spelling of it
    std::uint32_t locale;
};

// The name of `slot` as the listfile spells it, else as stored.
std::string shownName(const std::vector<std::string>& names, std::int32_t slot,
                      const std::string& stored) {
    const auto at = static_cast<std::size_t>(slot);
    return at < names.size() && !names[at].empty() ? names[at] : stored;
}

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
    // The listfile follows, unless the listfile itself is what moves; its spellings name the
    // entries in the lines.
    ListfileUpkeep listfile;
    const bool upkeep = archive::findEntry(edit, listfile.storedName.c_str(), 0) >= 0 &&
                        oldName != listfile.storedName;
    if (upkeep && !readListfiles(edit, {}, path, takeOutAdvice(path), listfile)) return EXIT_FAILED;
    const std::vector<std::string> names =
        upkeep ? namesOfSlots(archive::editView(edit), listfile.known) : std::vector<std::string>{};
    const std::string oldShown = shownName(names, oldSlot, oldName);
    const std::string newShown = upkeep ? rename.spelled : rename.newName;
    const std::int32_t newSlot = archive::findEntry(edit, rename.newName.c_str(), rename.locale);
    // NEW names OLD's own entry (another case, `/` for `\`): only its spelling changes, which
    // only the listfile keeps.
    const bool respelling = newSlot == oldSlot;
    if (newSlot >= 0 && !respelling) {
        return failWith(printableName(shownName(names, newSlot, rename.newName)) + " is in " +
                        path + inLocale + " already; nothing was renamed");
    }
    if (respelling && !upkeep) {
        return failWith(printableName(oldShown) + " and " + printableName(rename.spelled) +
                        " name the same entry: only a listfile keeps a name's spelling, and " +
                        path + " has none for it; nothing was renamed");
    }
    archive::MoveOutcome moved = archive::MoveOutcome::Moved;
    if (!respelling) moved = archive::moveEntry(edit, oldSlot, oldName, rename.newName);
    switch (moved) {
        case archive::MoveOutcome::BlockMissing:
            return failWith(printableName(oldShown) + " names a block that " + path +
                            " does not have");
        case archive::MoveOutcome::BlockUnreadable:
            return failWith("cannot read " + printableName(oldShown) + ": " + edit.problem);
        case archive::MoveOutcome::NoFreeSlot:
            return failWith(std::string(path) + " has no free hash slot for " +
                            printableName(newShown));
        case archive::MoveOutcome::Moved:
        case archive::MoveOutcome::Copied:
            break;
    }
    if (upkeep) {
        if (!makeExactListfile(edit, {rename.spelled}, path, listfile)) return EXIT_FAILED;
        if (listfileChanged(listfile)) {
            storeListfile(edit, listfile, listfile.ownMode);
        } else if (respelling) {
            std::printf("%s is spelled so in %s already; nothing was written\n",
                        printableName(newShown).c_str(), path);
            return EXIT_OK;
        }
    }
    if (const int committed = commitArchiveEdit(edit); committed != EXIT_OK) return committed;
    std::printf(
        "renamed %s to %s in %s%s\n", printableName(oldShown).c_str(),
        printableName(newShown).c_str(), path,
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
