// extract ARCHIVE NAME|PATTERN [OUT] [--listfile FILE]... [--locale L] [--jobs N]: one file into
// OUT or to standard output; a pattern must match one name.
// extract ARCHIVE --all DIR [NAME|PATTERN]... [--listfile FILE]... [--locale L] [--jobs N]
// [--sync]: every file a listfile names (or those the names and patterns choose), below DIR;
// flushed with --sync.
//
// Both read on N threads (the processors by default): the sectors of a file are decrypted and
// decoded on all of them and written in order; extract --all writes small new files on all of
// them too, each whole on one thread, and takes their outcomes in the order of the names, so
// that what it prints and what it leaves are the same for every N.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "companion/commands.h"
#include "companion/name_words.h"
#include "companion/options.h"
#include "companion/progress_bar.h"
#include "platform/standard_streams.h"
#include "quentar/archive.h"
#include "quentar/extract.h"
#include "quentar/system.h"
#include "quentar/text.h"

namespace quentar::companion {
namespace {

OpenOptions openOptions(const std::vector<const char*>& listfiles) {
    OpenOptions options;
    options.listfiles.assign(listfiles.begin(), listfiles.end());
    options.namesMayFail = true;
    return options;
}

// The options of a run that counts into `bar` and tells its lines after taking the bar away.
ExtractOptions runOptions(std::uint32_t jobs, ProgressBar& bar) {
    bar.terminal = platform::standardErrorIsTerminal();
    ExtractOptions options;
    options.codePage = namesCodePage();
    options.threads = jobs;
    options.started = [&bar](std::uint64_t total) { bar.total = total; };
    options.advanced = [&bar](std::uint64_t bytes) { advanceProgress(bar, bytes); };
    options.told = [&bar](const std::string& line) {
        clearProgress(bar);
        failWith(line);
    };
    return options;
}

// A single file's options: a folder given as OUT takes it under the name's last part, as cp.
ExtractOptions intoFolder(std::uint32_t jobs, ProgressBar& bar) {
    ExtractOptions options = runOptions(jobs, bar);
    options.intoFolder = true;
    return options;
}

int extractOne(const char* archivePath, const std::string& word, const char* outPath,
               const std::vector<const char*>& listfiles, std::uint32_t locale,
               std::uint32_t jobs) {
    Result<Archive> opened = Archive::open(archivePath, openOptions(listfiles));
    if (!opened) return failWith(opened.status());
    const Archive& archive = *opened;
    Entry entry;
    if (isNamePattern(word)) {
        // The listfiles name what a pattern may match.
        if (!archive.notes().empty()) {
            for (const std::string& note : archive.notes()) failWith(note);
            return EXIT_FAILED;
        }
        const std::vector<Entry> reached = archive.select({word}, filesInLocale(locale)).front();
        std::set<std::string> names;
        for (const Entry& found : reached) names.insert(storedName(found.name));
        if (names.empty()) return failWith(noMatchText(word, "the archive", locale));
        if (names.size() > 1) {
            return failWith(shownName(word) + " matches " + decimal(names.size()) +
                            " names in the archive; give --all DIR to extract them below a folder");
        }
        entry = reached.front();
    } else {
        Result<Entry> found = archive.find(word, locale);
        if (!found) return failWith(found.status());
        entry = std::move(*found);
    }
    ProgressBar bar;
    const Status extracted =
        extractEntry(archive, entry, outPath == nullptr ? "-" : outPath, intoFolder(jobs, bar));
    clearProgress(bar);
    return extracted ? EXIT_OK : failWith(extracted);
}

// The names and patterns typed choose the entries to extract: every entry of a plain name and
// every named entry a pattern matches, in any locale (the entry of each name then chosen as for
// all of them). A word that reaches nothing is a line of its own and counted in `unmatched`.
std::vector<Entry> chosenEntries(const Archive& archive, const std::vector<std::string>& words,
                                 int& unmatched) {
    NameScope scope;
    scope.codePage = namesCodePage();
    scope.patternsReachListfile = false;
    std::vector<Entry> chosen;
    const std::vector<std::vector<Entry>> reached = archive.select(words, scope);
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (reached[w].empty()) {
            failWith(isNamePattern(words[w]) ? noMatchText(words[w], "the archive", 0)
                                             : archive.find(words[w]).status().message());
            ++unmatched;
        }
        for (const Entry& entry : reached[w]) chosen.push_back(entry);
    }
    return chosen;
}

int extractEvery(const char* archivePath, const char* folder, const std::vector<std::string>& words,
                 const std::vector<const char*>& listfiles, std::uint32_t locale, bool flush,
                 std::uint32_t jobs) {
    Result<Archive> opened = Archive::open(archivePath, openOptions(listfiles));
    if (!opened) return failWith(opened.status());
    const Archive& archive = *opened;
    for (const std::string& note : archive.notes()) failWith(note);
    int unmatched = 0;
    const std::vector<Entry> chosen =
        words.empty() ? std::vector<Entry>{} : chosenEntries(archive, words, unmatched);
    std::uint32_t unnamed = 0;
    std::uint32_t skipped = 0;
    const std::vector<Entry> entries =
        archive.treeEntries(locale, skipped, unnamed, words.empty() ? nullptr : &chosen);
    ProgressBar bar;
    ExtractOptions options = runOptions(jobs, bar);
    options.flush = flush;
    Result<ExtractAllReport> report = extractAll(archive, folder, entries, options);
    clearProgress(bar);
    if (!report) return failWith(report.status());
    const std::uint64_t failed = report->failed + archive.notes().size();
    std::printf(
        "%s extracted, %s refused, %s failed, %s skipped in other locales, %s without a name in "
        "any listfile\n",
        decimal(report->extracted).c_str(), decimal(report->refused).c_str(),
        decimal(failed).c_str(), decimal(skipped).c_str(), decimal(unnamed).c_str());
    return report->refused == 0 && failed == 0 && unmatched == 0 && !report->interrupted
               ? EXIT_OK
               : EXIT_FAILED;
}

}  // namespace

int runExtract(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments,
                    {{"--locale", true},
                     {"--all", true},
                     {"--listfile", true},
                     {"--jobs", true},
                     {"--sync", false}},
                    words, problem)) {
        return usageProblem(problem);
    }
    std::uint32_t locale = 0;
    std::uint64_t jobs = 0;
    if (!hexOption(words, "--locale", 0, locale, problem) ||
        !decimalOption(words, "--jobs", 1, 1024, processorCount(), jobs, problem)) {
        return usageProblem(problem);
    }
    // A stop removes the partial file and says so; a closed pipe or the file size limit makes
    // the write fail with its message instead of ending the process.
    installInterruptHandlers();
    if (const char* folder = lastValue(words, "--all")) {
        if (words.positional.empty()) {
            return usageProblem(
                "extract --all takes an archive path and optionally names or patterns");
        }
        std::vector<std::string> typed;
        if (!typedNames({words.positional.begin() + 1, words.positional.end()}, typed, problem)) {
            return failWith(problem);
        }
        return extractEvery(words.positional[0], folder, typed, allValues(words, "--listfile"),
                            locale, given(words, "--sync"), static_cast<std::uint32_t>(jobs));
    }
    if (given(words, "--sync")) return usageProblem("--sync goes with --all");
    if (words.positional.size() < 2 || words.positional.size() > 3) {
        return usageProblem("extract takes an archive path, a name and optionally an output path");
    }
    std::vector<std::string> typed;
    if (!typedNames({words.positional[1]}, typed, problem)) return failWith(problem);
    // Listfiles name what a pattern may match; a plain name is found without them.
    if (given(words, "--listfile") && !isNamePattern(typed[0])) {
        return usageProblem("--listfile goes with --all or a pattern");
    }
    return extractOne(words.positional[0], typed[0],
                      words.positional.size() == 3 ? words.positional[2] : nullptr,
                      allValues(words, "--listfile"), locale, static_cast<std::uint32_t>(jobs));
}

}  // namespace quentar::companion
