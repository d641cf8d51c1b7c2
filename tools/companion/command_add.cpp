// add ARCHIVE [--mode M] [--rule PATTERN=M]... [--exclude PATTERN]... [--exclude-vcs]
// [--rules-from FILE] [--root DIR] [--locale L] [--codepage N] [--files-from FILE [--null]]
// [--no-listfile] [--jobs N] [--quiet] PATH...: every file given,
// and every regular file below every folder given, in one update, followed by the archive's
// listfile kept exact. The archive afterwards is the one that adding the files one by one with
// the tool, in the same order, would leave, and then the listfile.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "companion/commands.h"
#include "companion/options.h"
#include "companion/progress_bar.h"
#include "companion/tree_lines.h"
#include "platform/standard_streams.h"
#include "quentar/edit.h"
#include "quentar/system.h"
#include "quentar/tree.h"

namespace quentar::companion {

int runAdd(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    const std::vector<KnownOption> known = withSelectionOptions({{"--root", true},
                                                                 {"--jobs", true},
                                                                 {"--files-from", true},
                                                                 {"--null", false},
                                                                 {"--no-listfile", false},
                                                                 {"--quiet", false}});
    if (!parseWords(arguments, known, words, problem)) return usageProblem(problem);
    const bool listed = given(words, "--files-from");
    if (words.positional.empty() || (words.positional.size() < 2 && !listed)) {
        return usageProblem("add takes an archive and files or folders");
    }
    if (given(words, "--null") && !listed) return usageProblem("--null goes with --files-from");
    const char* archivePath = words.positional[0];
    // The modes and the locale are read exactly as the tool reads its mode word; only a mode's
    // lowest byte counts.
    TreeRequest request;
    std::uint64_t jobs = 0;
    if (const int read = readSelection(words, request.selection); read != EXIT_OK) return read;
    if (!decimalOption(words, "--jobs", 1, 1024, processorCount(), jobs, problem)) {
        return usageProblem(problem);
    }
    const bool withListfile = !given(words, "--no-listfile");
    const bool quiet = given(words, "--quiet");
    request.root = given(words, "--root") ? lastValue(words, "--root") : ".";
    request.paths.assign(words.positional.begin() + 1, words.positional.end());
    request.listfileKept = withListfile;
    request.archivePath = archivePath;

    // A stop request during the update puts the archive back.
    installInterruptHandlers();
    if (listed) {
        Result<std::vector<std::string>> paths =
            readPathList(lastValue(words, "--files-from"), given(words, "--null"));
        if (!paths) return failWith(paths.status());
        for (std::string& path : *paths) request.paths.push_back(std::move(path));
    }
    // Everything that can be refused is refused before the archive is touched.
    Result<TreePlan> plan = planTree(request);
    if (!plan) return failWith(plan.status());
    reportPassedOver(*plan);
    if (plan->files().empty()) return failWith("no files to add");

    EditOptions options;
    options.threads = static_cast<std::uint32_t>(jobs);
    options.keepListfile = withListfile;
    // add stores the listfile every time, in the mode the files get.
    options.alwaysStoreListfile = true;
    options.listfileMode = static_cast<std::int32_t>(request.selection.mode);
    options.listfileAdvice = "; give --no-listfile to add without it";
    Result<Edit> edit = Edit::begin(archivePath, options);
    if (!edit) return failWith(edit.status());
    if (Status added = edit->add(*plan); !added) return failWith(added);

    ProgressBar bar;
    bar.terminal = platform::standardErrorIsTerminal();
    const CommitProgress progress{[&bar](std::uint64_t total) { bar.total = total; },
                                  [&bar](std::uint64_t sectors) { advanceProgress(bar, sectors); }};
    Result<CommitReport> committed = edit->commit(&progress);
    clearProgress(bar);
    if (!committed) return failWith(committed.status());
    if (!quiet) {
        for (const CommittedFile& file : committed->files) {
            std::printf("%s  %llu -> %llu\n", shownName(file.name).c_str(),
                        static_cast<unsigned long long>(file.size),
                        static_cast<unsigned long long>(file.storedSize));
        }
    }
    // The closing line: what the run passed over, when it passed over anything.
    const std::string closing = passedOverCount(*plan);
    if (!closing.empty()) failWith(closing);
    return EXIT_OK;
}

}  // namespace quentar::companion
