// copy SRC DEST [NAME|PATTERN]... [--locale L] [--listfile FILE]... [--dry-run] [--quiet]: the
// entries of SRC (every one a listfile names, or those the names and patterns reach) go into
// DEST as they are stored, without decompressing or compressing again, in one update of DEST
// with its listfile kept exact; SRC is only read.
#include <cstdio>
#include <string>
#include <vector>

#include "companion/commands.h"
#include "companion/name_words.h"
#include "companion/options.h"
#include "quentar/copy.h"
#include "quentar/system.h"
#include "quentar/text.h"

namespace quentar::companion {

int runCopy(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(
            arguments,
            {{"--locale", true}, {"--listfile", true}, {"--dry-run", false}, {"--quiet", false}},
            words, problem)) {
        return usageProblem(problem);
    }
    if (words.positional.size() < 2) {
        return usageProblem(
            "copy takes a source archive, a destination archive and optionally "
            "names or patterns");
    }
    CopyOptions options;
    if (!hexOption(words, "--locale", 0, options.locale, problem)) return usageProblem(problem);
    if (!typedNames({words.positional.begin() + 2, words.positional.end()}, options.words,
                    problem)) {
        return failWith(problem);
    }
    options.codePage = namesCodePage();
    for (const char* listfile : allValues(words, "--listfile"))
        options.listfiles.push_back(listfile);
    const bool dryRun = given(words, "--dry-run");
    options.dryRun = dryRun;
    const char* source = words.positional[0];
    const char* destination = words.positional[1];
    // A stop request during the update puts the destination back.
    installInterruptHandlers();
    Result<CopyReport> copied = copyEntries(source, destination, options);
    if (!copied) return failWith(copied.status());
    if (!given(words, "--quiet")) {
        for (const CommittedFile& file : copied->copied) {
            std::printf("%s %s  %llu (stored %llu)\n", dryRun ? "would copy" : "copied",
                        shownName(file.name).c_str(), static_cast<unsigned long long>(file.size),
                        static_cast<unsigned long long>(file.storedSize));
        }
    }
    const std::size_t count = copied->copied.size();
    std::string closing = std::string(dryRun ? "would copy " : "copied ") + decimal(count) +
                          (count == 1 ? " entry" : " entries") + " from " + source + " to " +
                          destination;
    if (copied->unnamed != 0) {
        closing += "; " + decimal(copied->unnamed) +
                   (copied->unnamed == 1 ? " entry" : " entries") +
                   " without a name in any listfile left (give --listfile)";
    }
    std::printf("%s\n", closing.c_str());
    return EXIT_OK;
}

}  // namespace quentar::companion
