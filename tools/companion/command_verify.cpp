// verify ARCHIVE [--listfile FILE]... [--against DIR [SELECTION]] [--jobs N]: every problem of
// the archive, one a line (each named entry under the key its name gives), and what compacting
// would reclaim; with --against, every file that differs from the tree below DIR as sync with
// the same selection (--mode, --rule, --exclude, --exclude-vcs, --rules-from, --locale,
// --codepage) takes it, its mode too where a mode, a rule or a build file is given. The sectors are
// decoded on N threads (the processors by default).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "companion/commands.h"
#include "companion/options.h"
#include "companion/progress_bar.h"
#include "platform/standard_streams.h"
#include "quentar/system.h"
#include "quentar/text.h"
#include "quentar/verify.h"

namespace quentar::companion {
namespace {

std::string counted(std::uint64_t count, const char* one, const char* many) {
    return decimal(count) + " " + (count == 1 ? one : many);
}

}  // namespace

int runVerify(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(
            arguments,
            withSelectionOptions({{"--listfile", true}, {"--against", true}, {"--jobs", true}}),
            words, problem)) {
        return usageProblem(problem);
    }
    if (words.positional.size() != 1) return usageProblem("verify takes one archive path");
    // The selection is sync's, and only what a comparison with a tree takes.
    VerifyOptions options;
    bool modesGiven = false;
    if (const int read = readSelection(words, options.selection, &modesGiven); read != EXIT_OK) {
        return read;
    }
    const bool selecting =
        std::any_of(words.options.begin(), words.options.end(), [](const auto& o) {
            return std::any_of(std::begin(SELECTION_OPTIONS), std::end(SELECTION_OPTIONS),
                               [&](const char* name) { return std::strcmp(o.first, name) == 0; });
        });
    if (selecting && !given(words, "--against")) {
        return usageProblem(
            "--mode, --rule, --exclude, --exclude-vcs, --locale and --rules-from "
            "go with --against");
    }
    options.compareModes = modesGiven;
    std::uint64_t jobs = 0;
    if (!decimalOption(words, "--jobs", 1, 1024, processorCount(), jobs, problem)) {
        return usageProblem(problem);
    }
    const char* path = words.positional[0];
    ProgressBar bar;
    bar.terminal = platform::standardErrorIsTerminal();
    const ProgressFn progress = [&bar](std::uint64_t bytes) { advanceProgress(bar, bytes); };
    for (const char* listfile : allValues(words, "--listfile")) options.listfiles.push_back(listfile);
    if (const char* against = lastValue(words, "--against")) options.against = against;
    options.threads = static_cast<std::uint32_t>(jobs);
    options.progress = &progress;
    options.started = [&bar](std::uint64_t total) { bar.total = total; };
    Result<VerifyReport> verified = verify(path, options);
    clearProgress(bar);
    if (!verified) return failWith(verified.status());
    const VerifyReport& report = *verified;
    for (const std::string& line : report.listfileProblems) failWith(line);
    for (const std::string& line : report.problems) std::printf("%s\n", line.c_str());
    // Not damage: what cannot be read here was not checked.
    for (const std::string& line : report.unreadable) std::printf("%s\n", line.c_str());
    const TreeDifferences& differences = report.differences;
    if (report.compared) {
        for (const std::string& line : differences.lines) std::printf("%s\n", line.c_str());
        std::string summary = "compared with " + options.against + ": " +
                              decimal(differences.same) + " the same, " +
                              decimal(differences.different) + " different, " +
                              decimal(differences.missing) + " missing, " +
                              decimal(differences.extra) + " extra";
        if (options.compareModes) {
            summary += ", " + decimal(differences.otherMode) + " in another mode";
        }
        if (differences.unreadable != 0) {
            summary += ", " + decimal(differences.unreadable) + " unreadable here";
        }
        if (differences.skipped != 0) {
            summary += ", " + decimal(differences.skipped) + " in other locales passed over";
        }
        std::printf("%s\n", summary.c_str());
        std::fflush(stdout);
        for (const std::string& line : differences.refusals) failWith(line);
    }
    // What a cut-short file lacks is not space that compacting would win back: it is lost.
    if (!report.cutShort.empty()) {
        std::fflush(stdout);
        return failWith(report.cutShort);
    }
    if (report.compactable) {
        std::printf(
            "compacting would reclaim %s (%s), %s and %s\n",
            counted(report.reclaimableBytes, "byte", "bytes").c_str(),
            counted(report.unreachableBlocks, "unreachable block", "unreachable blocks").c_str(),
            counted(report.freeBlockEntries, "free block entry", "free block entries").c_str(),
            counted(report.deletedSlots, "deleted slot", "deleted slots").c_str());
    } else {
        std::printf("compacting is not possible as it stands: %s\n", report.notCompactable.c_str());
    }
    for (const std::string& line : report.notes) std::printf("%s\n", line.c_str());
    if (report.problems.empty() && differences.lines.empty() && differences.refusals.empty()) {
        std::printf("%s: ok\n", path);
    }
    return report.ok() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace quentar::companion
