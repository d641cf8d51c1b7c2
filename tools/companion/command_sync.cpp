// sync ARCHIVE DIR [--mode M] [--rule PATTERN=M]... [--exclude PATTERN]... [--exclude-vcs]
// [--rules-from FILE] [--locale L] [--codepage N] [--entries N] [--jobs N] [--dry-run] [--quiet]
// [--verbose] [--checksum] [--attributes[=crc32,time,md5]] [--listfile FILE]...: the archive made
// to hold,
// in locale L, exactly the files that `add --root DIR DIR` would take, each reading back byte for
// byte, and its listfile exact. A file whose entry has its size and mode and reads back as its
// bytes is left alone (where (attributes) records times, one whose size, mode and time are its
// entry's, unread; --checksum compares every file's content), a changed one replaced, a new one
// added, an entry whose file is gone removed; entries that no listfile names cannot be matched to a
// file and are kept. A file whose name the listfile spells otherwise (in another case) keeps its
// entry and block; the listfile takes the tree's spelling.
//
// Everything is one step for a reader: one update in place, or, when that would leave much dead
// space or the tables cannot hold it (see kDeadShare and kFullShare), the archive written anew
// beside the old one from the kept blocks and the new files and put in its place, as compact
// does. A rewrite chosen only for dead space or full tables gives way to the update in place
// where the archive cannot be replaced (hard links, a folder that takes no new file); where the
// tables cannot hold the update, sync refuses then. An archive that does not exist is made the
// same way, whole. An unchanged tree writes nothing at all.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "companion/commands.h"
#include "companion/options.h"
#include "companion/tree_lines.h"
#include "quentar/archive.h"
#include "quentar/sync.h"
#include "quentar/system.h"
#include "quentar/text.h"

namespace quentar::companion {
namespace {

// "1 file", "2 files".
std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Why a file was kept or is stored again, as --verbose tells it.
const char* judgementText(SyncJudgement::How how) {
    switch (how) {
        case SyncJudgement::How::New:
            return "new";
        case SyncJudgement::How::OtherSize:
            return "another size";
        case SyncJudgement::How::OtherMode:
            return "another mode";
        case SyncJudgement::How::SameTime:
            return "the same size, mode and time, not read";
        case SyncJudgement::How::SameContent:
            return "the same content, read back";
        case SyncJudgement::How::OtherContent:
            return "another content, read back";
        case SyncJudgement::How::SameMd5:
            return "the same MD5";
        case SyncJudgement::How::OtherMd5:
            break;
    }
    return "another MD5";
}

const char* verbOf(SyncChange::Kind kind, bool dryRun) {
    switch (kind) {
        case SyncChange::Kind::Add: return dryRun ? "add" : "added";
        case SyncChange::Kind::Replace: return dryRun ? "replace" : "replaced";
        case SyncChange::Kind::Rename: return dryRun ? "rename" : "renamed";
        case SyncChange::Kind::Remove: break;
    }
    return dryRun ? "remove" : "removed";
}

// "add NAME", "rename FROM to NAME", as the lines of the changes name them.
std::string changeText(const SyncChange& change, bool dryRun) {
    std::string text = std::string(dryRun ? "would " : "") + verbOf(change.kind, dryRun) + " ";
    if (!change.from.empty()) text += shownName(change.from) + " to ";
    return text + shownName(change.name);
}

void printOutcome(const char* path, const SyncReport& report, const TreePlan& plan, bool dryRun,
                  bool quiet, bool verbose) {
    if (verbose) {
        for (const SyncJudgement& judged : report.judged) {
            std::printf("%s: %s\n", shownName(judged.name).c_str(), judgementText(judged.how));
        }
    }
    if (!quiet) {
        for (const SyncChange& change : report.changes) {
            std::printf("%s\n", changeText(change, dryRun).c_str());
        }
        // What a run would leave alone, and what it would leave out, is part of what it would
        // do.
        if (dryRun) {
            for (const std::string& name : report.kept) {
                std::printf("would keep %s\n", shownName(name).c_str());
            }
            for (const std::string& name : plan.excluded()) {
                std::printf("would exclude %s\n", shownName(name).c_str());
            }
        }
    }
    if (report.attributesMadeExact && !quiet) {
        std::printf("%s %s\n", dryRun ? "would make exact" : "made exact", ATTRIBUTES_NAME);
    }
    if (report.unnamed > 0) {
        std::printf(
            "%s without a known name kept: no listfile names %s, so no file can be "
            "matched to %s (give --listfile)\n",
            counted(report.unnamed, "entry", "entries").c_str(),
            report.unnamed == 1 ? "it" : "them", report.unnamed == 1 ? "it" : "them");
    }
    std::string way;
    switch (report.way) {
        case SyncReport::Way::Nothing:
            way = "nothing to write";
            break;
        case SyncReport::Way::InPlace:
            way = dryRun ? "would update it in place" : "updated in place";
            break;
        case SyncReport::Way::Rewrite:
            way = std::string(dryRun ? "would write it anew" : "written anew") + " (" +
                  report.why + ") with " + decimal(report.entries) + " hash entries";
            break;
        case SyncReport::Way::Make:
            way = std::string(dryRun ? "would make it" : "made") + " with " +
                  decimal(report.entries) + " hash entries";
            break;
    }
    std::printf("%s %s: %u added, %u replaced, %u removed, %u kept",
                dryRun ? "would sync" : "synced", path, report.added, report.replaced,
                report.removed, static_cast<std::uint32_t>(report.kept.size()));
    if (!plan.excluded().empty()) std::printf(", %s", excludedCount(plan).c_str());
    std::printf("; %s\n", way.c_str());
}

}  // namespace

int runSync(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    const std::vector<KnownOption> known = withSelectionOptions({{"--entries", true},
                                                                 {"--jobs", true},
                                                                 {"--listfile", true},
                                                                 {"--dry-run", false},
                                                                 {"--quiet", false},
                                                                 {"--verbose", false},
                                                                 {"--checksum", false},
                                                                 {"--attributes", false, true}});
    if (!parseWords(arguments, known, words, problem)) return usageProblem(problem);
    if (words.positional.size() != 2) return usageProblem("sync takes an archive and a folder");
    SyncOptions options;
    std::uint64_t entries = 0;
    std::uint64_t jobs = 0;
    if (const int read = readSelection(words, options.selection); read != EXIT_OK) return read;
    if (!tableEntriesOption(words, 0, entries, problem) ||
        !decimalOption(words, "--jobs", 1, 1024, processorCount(), jobs, problem)) {
        return usageProblem(problem);
    }
    const char* path = words.positional[0];
    const bool dryRun = given(words, "--dry-run");
    const bool quiet = given(words, "--quiet");
    options.entries = static_cast<std::uint32_t>(entries);
    options.threads = static_cast<std::uint32_t>(jobs);
    options.dryRun = dryRun;
    options.checksum = given(words, "--checksum");
    if (!attributesOption(words, options.attributes, problem)) return usageProblem(problem);
    if (given(words, "--verbose") && quiet) {
        return usageProblem("--verbose and --quiet ask for opposite things; give one");
    }
    for (const char* listfile : allValues(words, "--listfile")) options.listfiles.push_back(listfile);
    options.told = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    // A stop request during the update or the rewrite leaves the archive as it was.
    installInterruptHandlers();
    Result<TreePlan> plan = planSyncTree(path, words.positional[1], options.selection);
    if (!plan) return failWith(plan.status());
    reportPassedOver(*plan);
    Result<SyncReport> synced = sync(path, *plan, options);
    if (!synced) return failWith(synced.status());
    printOutcome(path, *synced, *plan, dryRun, quiet, given(words, "--verbose"));
    return EXIT_OK;
}

}  // namespace quentar::companion
