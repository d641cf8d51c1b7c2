// sync ARCHIVE DIR [--mode M] [--rule PATTERN=M]... [--exclude PATTERN]... [--locale L]
// [--entries N] [--jobs N] [--dry-run] [--quiet] [--listfile FILE]...: the archive made to hold,
// in locale L, exactly the files that `add --root DIR DIR` would take, each reading back byte for
// byte, and its listfile exact. A file whose entry already holds what it would be stored as is
// left alone, a changed one replaced, a new one added, an entry whose file is gone removed;
// entries that no listfile names cannot be matched to a file and are kept. A file whose name
// the listfile spells otherwise (in another case) keeps its entry and block; the listfile takes
// the tree's spelling.
//
// Everything is one step for a reader: one update in place, or, when that would leave much dead
// space or the tables cannot hold it (see kDeadShare and kFullShare), the archive written anew
// beside the old one from the kept blocks and the new files and put in its place, as compact
// does. A rewrite chosen only for dead space or full tables gives way to the update in place
// where the archive cannot be replaced (hard links, a folder that takes no new file); where the
// tables cannot hold the update, sync refuses then. An archive that does not exist is made the
// same way, whole. An unchanged tree writes nothing at all.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "archive/format/archive_format.h"
#include "archive/format/text_format.h"
#include "archive/read/listfile.h"
#include "archive/rewrite/compaction.h"
#include "archive/rewrite/edit_rewrite.h"
#include "archive/edit/archive_edit.h"
#include "archive/update/sector_pipeline.h"
#include "archive/tree/tree_plan.h"
#include "archive/read/known_names.h"
#include "companion/commands.h"
#include "archive/tree/file_rules.h"
#include "archive/edit/listfile_upkeep.h"
#include "companion/options.h"
#include "archive/edit/update_messages.h"
#include "platform/file_api.h"
#include "platform/interrupts.h"
#include "platform/replacement_file.h"

namespace quentar::companion {
namespace {

// The archive is written anew instead of updated in place when, after the update, more than a
// quarter of its stored data would be blocks no name reaches (old copies of replaced and removed
// files; a new file counted at its size) or room that no block holds ...
constexpr std::uint64_t kDeadShare = 4;
// ... or more than three quarters of its hash slots or of its block entries would be taken, or
// its tables could not hold the update at all. A table made anew holds at least twice what it
// is given, and a new archive's at least the 1024 entries of `new`.
constexpr std::uint64_t kFullShareNumerator = 3;
constexpr std::uint64_t kFullShareDenominator = 4;
constexpr std::uint32_t kSmallestNewTable = 1024;

enum class Way { Nothing, InPlace, Rewrite, Make };

struct Change {
    const char* verb;  // "add", "replace", "remove", "rename"
    std::string name;  // as the tree (or, for a removal, the listfile) spells it
    std::string from;  // of a rename: the listfile's spelling until now
};

struct Outcome {
    std::vector<Change> changes;
    std::uint32_t added = 0;
    std::uint32_t replaced = 0;
    std::uint32_t removed = 0;
    std::uint32_t kept = 0;
    std::vector<std::string> keptNames;  // as the tree spells them
    std::uint32_t unnamed = 0;
    Way way = Way::Nothing;
    std::string why;            // of a rewrite
    std::uint32_t entries = 0;  // of a table made anew
};

// The smallest power of two that holds `count` twice over (and at least `least`).
std::uint32_t roomyTable(std::uint64_t count, std::uint32_t least) {
    std::uint64_t entries = least;
    while (entries < 2 * count && entries < archive::MAX_HASH_ENTRIES) entries <<= 1;
    return static_cast<std::uint32_t>(entries);
}

// "1 file", "2 files".
std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

const char* pastTense(const char* verb) {
    const std::string text = verb;
    return text == "add"       ? "added"
           : text == "replace" ? "replaced"
           : text == "rename"  ? "renamed"
                               : "removed";
}

// "add NAME", "rename FROM to NAME", as the lines of the changes name them.
std::string changeText(const char* verb, const Change& change) {
    std::string text = std::string(verb) + " ";
    if (!change.from.empty()) text += printableName(change.from) + " to ";
    return text + printableName(change.name);
}

void printOutcome(const char* path, const Outcome& outcome, const AddPlan& plan, bool dryRun,
                  bool quiet) {
    if (!quiet) {
        for (const Change& change : outcome.changes) {
            if (dryRun) {
                std::printf("would %s\n", changeText(change.verb, change).c_str());
            } else {
                std::printf("%s\n", changeText(pastTense(change.verb), change).c_str());
            }
        }
        // What a run would leave alone, and what it would leave out, is part of what it would
        // do.
        for (const std::string& name : dryRun ? outcome.keptNames : std::vector<std::string>{}) {
            std::printf("would keep %s\n", printableName(name).c_str());
        }
        for (const std::string& name : dryRun ? plan.excluded : std::vector<std::string>{}) {
            std::printf("would exclude %s\n", printableName(name).c_str());
        }
    }
    if (outcome.unnamed > 0) {
        std::printf(
            "%s without a known name kept: no listfile names %s, so no file can be "
            "matched to %s (give --listfile)\n",
            counted(outcome.unnamed, "entry", "entries").c_str(),
            outcome.unnamed == 1 ? "it" : "them", outcome.unnamed == 1 ? "it" : "them");
    }
    std::string way;
    switch (outcome.way) {
        case Way::Nothing:
            way = "nothing to write";
            break;
        case Way::InPlace:
            way = dryRun ? "would update it in place" : "updated in place";
            break;
        case Way::Rewrite:
            way = std::string(dryRun ? "would write it anew" : "written anew") + " (" +
                  outcome.why + ") with " + archive::decimal(outcome.entries) + " hash entries";
            break;
        case Way::Make:
            way = std::string(dryRun ? "would make it" : "made") + " with " +
                  archive::decimal(outcome.entries) + " hash entries";
            break;
    }
    std::printf("%s %s: %u added, %u replaced, %u removed, %u kept",
                dryRun ? "would sync" : "synced", path, outcome.added, outcome.replaced,
                outcome.removed, outcome.kept);
    if (!plan.skippedEmpty.empty()) {
        std::printf(", %s skipped",
                    counted(plan.skippedEmpty.size(), "empty file", "empty files").c_str());
    }
    if (!plan.excluded.empty()) std::printf(", %s", excludedCount(plan).c_str());
    std::printf("; %s\n", way.c_str());
}

// The compaction's statuses as the command's exit status, its failure's line printed.
int compactionExit(archive::CompactionStatus status, const char* path, const std::string& error) {
    switch (status) {
        case archive::CompactionStatus::Done:
            return EXIT_OK;
        case archive::CompactionStatus::Interrupted:
            return failWith(std::string("operation canceled; ") + path + " is as it was");
        case archive::CompactionStatus::Failed:
            break;
    }
    return failWith(error);
}

// An archive that does not exist yet: made whole with every file and the listfile.
int makeArchive(const char* path, const AddPlan& plan, const FileRules& rules,
                std::uint64_t entries, std::uint32_t jobs, bool dryRun, bool quiet) {
    Outcome outcome;
    outcome.way = Way::Make;
    std::vector<std::string> spelled;
    for (const Planned& file : plan.planned) {
        spelled.push_back(file.source.name);
        outcome.changes.push_back(Change{"add", file.source.name, {}});
    }
    outcome.added = static_cast<std::uint32_t>(plan.planned.size());
    outcome.entries = entries != 0 ? static_cast<std::uint32_t>(entries)
                                   : roomyTable(plan.files.size() + 1, kSmallestNewTable);
    const archive::Bytes listfile = archive::exactListfile(nullptr, 0, {}, spelled);
    if (listfile.size() > archive::MAX_LISTFILE_BYTES) {
        return failWith(std::string(path) + ": its listfile would take " +
                        archive::decimal(listfile.size()) + " bytes, more than the " +
                        archive::decimal(archive::MAX_LISTFILE_BYTES) +
                        " that the commands read; nothing was written");
    }
    if (dryRun) {
        printOutcome(path, outcome, plan, true, quiet);
        return EXIT_OK;
    }
    const std::string listfileName = archive::storedName(archive::LISTFILE_NAME);
    archive::CompactionChanges changes;
    changes.additions = plan.files;
    if (!listfile.empty()) {
        changes.additions.push_back(
            archive::FileSource{.name = listfileName.c_str(),
                                .keyName = listfileName.c_str(),
                                .mode = rules.mode,
                                .size = static_cast<std::uint32_t>(listfile.size()),
                                .content = listfile.data()});
    }
    archive::ArchiveUpdate messages;
    const archive::UpdateEvents events = failureEvents(messages);
    changes.threads = jobs;
    changes.events = &events;
    archive::Archive empty = archive::emptyArchiveInMemory(outcome.entries, 3);
    archive::Compaction compaction;
    std::string problem;
    if (!archive::prepareCompaction(empty, {}, 0, compaction, problem, std::move(changes))) {
        return failWith(std::string("cannot make ") + path + ": " + problem);
    }
    std::string error;
    const int status = compactionExit(
        archive::writeCompaction(empty, path, compaction, error, platform::Placement::New), path,
        error);
    if (status != EXIT_OK) return status;
    printOutcome(path, outcome, plan, false, quiet);
    return EXIT_OK;
}

// Whether, and why, the archive is better written anew than updated in place.
bool rewriteWanted(const archive::EditFootprint& footprint, std::string& why) {
    const std::uint64_t entries = footprint.hashEntries;
    if (!footprint.fits) {
        why = "its tables cannot hold the update";
    } else if (footprint.usedSlots * kFullShareDenominator > entries * kFullShareNumerator ||
               footprint.blockEntries * kFullShareDenominator > entries * kFullShareNumerator) {
        why = "its tables would be more than three quarters full";
    } else if (const std::uint64_t dead = footprint.deadBytes + footprint.unheldBytes;
               dead * kDeadShare > dead + footprint.reachedBytes) {
        why = "more than a quarter of its data would be unreached";
    } else {
        return false;
    }
    return true;
}

struct SyncSettings {
    const char* path;
    std::uint32_t locale;
    std::uint64_t entries;
    std::uint32_t jobs;
    bool dryRun;
    bool quiet;
    std::vector<const char*> listfiles;
};

int syncArchive(const SyncSettings& settings, const AddPlan& plan, const FileRules& rules) {
    const char* path = settings.path;
    archive::ArchiveEdit edit;
    const archive::UpdateEvents events = failureEvents(edit.update);
    if (const int begun = beginArchiveEdit(edit, path, settings.jobs, events); begun != EXIT_OK) {
        return begun;
    }
    // A rewrite that a crash stopped left its file beside the archive: it goes now.
    if (std::string leftover;
        !settings.dryRun && archive::removeLeftoverTemporary(path, leftover)) {
        std::printf("removed %s, left behind by a rewrite that did not finish\n", leftover.c_str());
    }
    ListfileUpkeep listfile;
    if (!readListfiles(edit, settings.listfiles, path, takeOutAdvice(path), listfile))
        return EXIT_FAILED;
    const archive::Archive& view = archive::editView(edit);
    const std::vector<std::string> slotNames = namesOfSlots(view, listfile.known);
    // The spellings of the archive's own listfile: a file it spells otherwise is renamed.
    const std::vector<std::string> ownNames =
        listfile.known.hasOwn ? archive::slotNamesOfTexts(view, {&listfile.known.own})
                              : std::vector<std::string>(view.hashTable.size());

    // Each file of the tree: an entry of its name to compare with, or none.
    Outcome outcome;
    std::set<std::string> targets;
    std::set<std::int32_t> matched;
    std::vector<archive::StoredCandidate> candidates;
    std::vector<std::size_t> candidateFiles;
    std::vector<std::int32_t> candidateSlots;
    std::vector<bool> stored(plan.files.size(), false);
    std::vector<bool> present(plan.files.size(), false);
    std::vector<std::string> respelled(plan.files.size());  // the listfile's old spelling
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        targets.insert(plan.planned[i].storedName);
        const std::int32_t slot =
            archive::findEntry(edit, plan.planned[i].storedName.c_str(), settings.locale);
        if (slot < 0) {
            stored[i] = true;
            continue;
        }
        present[i] = true;
        matched.insert(slot);
        candidates.push_back(archive::StoredCandidate{slot, &plan.files[i]});
        candidateFiles.push_back(i);
        candidateSlots.push_back(slot);
    }
    std::vector<archive::StoredComparison> compared;
    if (!archive::compareStored(edit, candidates, settings.jobs, compared)) {
        return exitStatusOf(edit.update, archive::UpdateStatus::Interrupted);
    }
    int unreadable = 0;
    for (std::size_t c = 0; c < compared.size(); ++c) {
        switch (compared[c].match) {
            case archive::StoredMatch::Same: {
                const std::string& spelling = plan.planned[candidateFiles[c]].source.name;
                const std::string& was = ownNames[static_cast<std::size_t>(candidateSlots[c])];
                ++outcome.kept;
                outcome.keptNames.push_back(spelling);
                if (!was.empty() && was != spelling) respelled[candidateFiles[c]] = was;
                break;
            }
            case archive::StoredMatch::Different:
                stored[candidateFiles[c]] = true;
                break;
            case archive::StoredMatch::Unreadable:
                failWith(compared[c].problem);
                ++unreadable;
                break;
        }
    }
    if (unreadable != 0) return EXIT_FAILED;

    // Entries of the locale whose file is gone, in slot order; the listfile is the archive's.
    std::vector<std::int32_t> removals;
    for (std::uint32_t slot = 0; slot < view.hashTable.size(); ++slot) {
        const archive::HashEntry& entry = view.hashTable[slot];
        const auto at = static_cast<std::int32_t>(slot);
        if (entry.blockIndex == archive::HASH_ENTRY_EMPTY ||
            entry.blockIndex == archive::HASH_ENTRY_DELETED || entry.locale != settings.locale ||
            matched.count(at) != 0) {
            continue;
        }
        if (slotNames[slot].empty()) {
            ++outcome.unnamed;
            continue;
        }
        const std::string name = archive::storedName(slotNames[slot].c_str());
        if (name == listfile.storedName || targets.count(name) != 0 ||
            archive::findEntry(edit, name.c_str(), settings.locale) != at) {
            continue;
        }
        removals.push_back(at);
        outcome.changes.push_back(Change{"remove", slotNames[slot], {}});
        ++outcome.removed;
    }
    for (const std::int32_t slot : removals) archive::removeEntry(edit, slot);
    std::vector<std::string> spelled;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        spelled.push_back(plan.planned[i].source.name);
        // Its entry and block stay; the listfile takes the tree's spelling.
        if (!respelled[i].empty()) {
            outcome.changes.push_back(Change{"rename", plan.planned[i].source.name, respelled[i]});
        }
        if (!stored[i]) continue;
        archive::addFile(edit, plan.files[i]);
        outcome.changes.push_back(
            Change{present[i] ? "replace" : "add", plan.planned[i].source.name, {}});
        ++(present[i] ? outcome.replaced : outcome.added);
    }
    if (!makeExactListfile(edit, spelled, path, listfile)) return EXIT_FAILED;
    const bool newListfile = listfileChanged(listfile);
    if (newListfile) storeListfile(edit, listfile, rules.mode);

    archive::Compaction compaction;
    platform::ReplacementFile rewriteFile;
    if (outcome.added + outcome.replaced + outcome.removed > 0 || newListfile) {
        const archive::EditFootprint footprint = archive::footprintOf(edit);
        outcome.way = Way::InPlace;
        std::string why;
        if (rewriteWanted(footprint, why)) {
            outcome.entries =
                settings.entries != 0
                    ? static_cast<std::uint32_t>(settings.entries)
                    : roomyTable(std::max(footprint.usedSlots, footprint.reachedBlocks + 1),
                                 footprint.hashEntries);
            archive::CompactionChanges changes;
            std::string problem;
            // Made now, while the edit still holds the archive: when it cannot be, the update can
            // still go in place.
            const bool prepared =
                archive::rewriteChanges(edit, settings.jobs, &events, changes, problem) &&
                archive::prepareCompaction(
                    view, slotNames, outcome.entries == footprint.hashEntries ? 0 : outcome.entries,
                    compaction, problem, std::move(changes)) &&
                archive::makeRewriteFile(edit, settings.dryRun ? nullptr : &rewriteFile, problem);
            if (prepared) {
                outcome.way = Way::Rewrite;
                outcome.why = why;
            } else if (!footprint.fits) {
                return failWith(std::string("cannot sync ") + path + ": " + why + ", and it " +
                                "cannot be written anew: " + problem);
            } else {
                std::printf("%s %s in place: it cannot be written anew (%s)\n", path,
                            settings.dryRun ? "would be updated" : "is updated", problem.c_str());
            }
        }
    }
    if (settings.dryRun) {
        printOutcome(path, outcome, plan, true, settings.quiet);
        return EXIT_OK;
    }
    if (outcome.way == Way::InPlace) {
        if (const int committed = commitArchiveEdit(edit); committed != EXIT_OK) return committed;
    } else if (outcome.way == Way::Rewrite) {
        archive::Archive held;
        std::string error;
        if (!archive::holdEditedArchive(edit, held, error)) {
            platform::discardReplacement(rewriteFile);
            return failWith(error + "; " + path + " is unchanged");
        }
        const int status = compactionExit(
            archive::writeCompaction(held, path, compaction, rewriteFile, error), path, error);
        if (status != EXIT_OK) return status;
    }
    printOutcome(path, outcome, plan, false, settings.quiet);
    return EXIT_OK;
}

}  // namespace

int runSync(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    const std::vector<KnownOption> known = {
        {"--mode", true},     {"--rule", true},     {"--exclude", true},
        {"--locale", true},   {"--entries", true},  {"--jobs", true},
        {"--listfile", true}, {"--dry-run", false}, {"--quiet", false}};
    if (!parseWords(arguments, known, words, problem)) return usageProblem(problem);
    if (words.positional.size() != 2) return usageProblem("sync takes an archive and a folder");
    FileRules rules;
    std::uint32_t locale = 0;
    std::uint64_t entries = 0;
    std::uint64_t jobs = 0;
    if (!fileRulesOf(words, rules, problem) || !hexOption(words, "--locale", 0, locale, problem) ||
        !tableEntriesOption(words, 0, entries, problem) ||
        !decimalOption(words, "--jobs", 1, 1024, archive::defaultThreadCount(), jobs, problem)) {
        return usageProblem(problem);
    }
    SyncSettings settings{words.positional[0],
                          locale,
                          entries,
                          static_cast<std::uint32_t>(jobs),
                          given(words, "--dry-run"),
                          given(words, "--quiet"),
                          allValues(words, "--listfile")};
    const std::string folder = words.positional[1];
    // A stop request during the update or the rewrite leaves the archive as it was.
    platform::installInterruptHandlers();
    if (platform::pathKind(folder.c_str()) != platform::PathKind::Directory) {
        return failWith(folder + ": no such folder");
    }
    AddSettings add;
    add.root = folder;
    add.paths = {folder};
    add.rules = &rules;
    add.locale = locale;
    add.archivePath = settings.path;
    AddPlan plan;
    if (!planAddition(add, plan)) return EXIT_FAILED;
    reportSkipped(plan);
    if (platform::pathKind(settings.path) == platform::PathKind::Missing &&
        !platform::isSymbolicLink(settings.path)) {
        return makeArchive(settings.path, plan, rules, entries, settings.jobs, settings.dryRun,
                           settings.quiet);
    }
    return syncArchive(settings, plan, rules);
}

}  // namespace quentar::companion
