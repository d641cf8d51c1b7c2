// verify ARCHIVE [--listfile FILE]... [--against DIR] [--jobs N]: every problem of the archive,
// one a line (each named entry under the key its name gives), and what compacting would
// reclaim; with --against, every file that differs from the tree below DIR. The sectors are
// decoded on N threads (the processors by default).
#include <cstdio>
#include <string>
#include <vector>

#include "archive/format/text_format.h"
#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "archive/read/block_reading.h"
#include "archive/rewrite/compaction.h"
#include "archive/read/known_names.h"
#include "companion/commands.h"
#include "companion/options.h"
#include "companion/progress_bar.h"
#include "archive/read/tree_comparison.h"
#include "platform/standard_streams.h"

namespace quentar::companion {
namespace {

std::string counted(std::uint64_t count, const char* one, const char* many) {
    return archive::decimal(count) + " " + (count == 1 ? one : many);
}

}  // namespace

int runVerify(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments, {{"--listfile", true}, {"--against", true}, {"--jobs", true}}, words,
                    problem)) {
        return usageProblem(problem);
    }
    if (words.positional.size() != 1) return usageProblem("verify takes one archive path");
    std::uint64_t jobs = 0;
    if (!decimalOption(words, "--jobs", 1, 1024, archive::defaultReadingThreads(), jobs, problem)) {
        return usageProblem(problem);
    }
    const char* against = lastValue(words, "--against");
    if (against != nullptr && platform::pathKind(against) != platform::PathKind::Directory) {
        return failWith(std::string(against) + " is not a folder");
    }
    const char* path = words.positional[0];
    archive::Archive archive;
    std::string error;
    if (!archive::openArchiveFile(path, archive, error, archive::CutShortTables::Kept)) {
        return failWith(error);
    }
    archive::ReadingThreads reading;
    if (!archive::startReadingThreads(reading, static_cast<std::uint32_t>(jobs))) {
        return failWith("no memory for " + archive::decimal(jobs) + " threads");
    }
    // The names give the keys the entries are checked under, the comparison its files and the
    // plan of a compaction what it keeps. Those of an archive cut short are not read unless the
    // comparison needs them: it is refused whatever they are.
    const std::string cutShort = archive::cutShortText(path, archive);
    int listfileProblems = 0;
    std::vector<std::string> names;
    if (against != nullptr || cutShort.empty()) {
        names = namesOfSlots(archive, allValues(words, "--listfile"), listfileProblems);
    }
    ProgressBar bar;
    bar.terminal = platform::standardErrorIsTerminal();
    bar.total = archive::bytesToDecode(archive);
    if (against != nullptr) bar.total += bytesToCompare(archive, names);
    const archive::ReadProgress progress = [&bar](std::uint64_t bytes) {
        advanceProgress(bar, bytes);
    };
    archive::VerifyOptions options;
    options.reading = &reading;
    options.progress = &progress;
    options.slotNames = &names;
    options.shownName = printableName;
    std::vector<std::string> notes;
    const std::vector<std::string> problems = archive::verifyArchive(archive, options, &notes);
    TreeComparison comparison;
    if (against != nullptr) {
        comparison = compareWithTree(archive, names, against, &reading, &progress);
    }
    clearProgress(bar);
    for (const std::string& line : problems) std::printf("%s\n", line.c_str());
    const bool differs = !comparison.lines.empty() || !comparison.refusals.empty();
    if (against != nullptr) {
        for (const std::string& line : comparison.lines) std::printf("%s\n", line.c_str());
        std::string summary = std::string("compared with ") + against + ": " +
                              archive::decimal(comparison.same) + " the same, " +
                              archive::decimal(comparison.different) + " different, " +
                              archive::decimal(comparison.missing) + " missing, " +
                              archive::decimal(comparison.extra) + " extra";
        if (comparison.skipped != 0) {
            summary +=
                ", " + archive::decimal(comparison.skipped) + " in other locales passed over";
        }
        std::printf("%s\n", summary.c_str());
        std::fflush(stdout);
        for (const std::string& line : comparison.refusals) failWith(line);
    }
    // What a cut-short file lacks is not space that compacting would win back: it is lost.
    if (!cutShort.empty()) {
        std::fflush(stdout);
        return failWith(cutShort);
    }
    // What compacting would win back is what the compaction compact would carry out wins back.
    archive::ReclaimableSpace space;
    if (archive::reclaimableSpaceOf(archive, names, space, error)) {
        std::printf(
            "compacting would reclaim %s (%s), %s and %s\n",
            counted(space.bytes, "byte", "bytes").c_str(),
            counted(space.unreachableBlocks, "unreachable block", "unreachable blocks").c_str(),
            counted(space.freeBlockEntries, "free block entry", "free block entries").c_str(),
            counted(space.deletedSlots, "deleted slot", "deleted slots").c_str());
    } else {
        std::printf("compacting is not possible as it stands: %s\n", error.c_str());
    }
    for (const std::string& line : notes) std::printf("%s\n", line.c_str());
    if (problems.empty() && !differs) std::printf("%s: ok\n", path);
    return problems.empty() && !differs && listfileProblems == 0 ? EXIT_OK : EXIT_FAILED;
}

}  // namespace quentar::companion
