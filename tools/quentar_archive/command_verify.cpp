// verify ARCHIVE: every problem of the archive, one a line, and what compacting would reclaim.
#include <cstdio>
#include <string>
#include <vector>

#include "archive_kit/archive_reader.h"
#include "archive_kit/archive_verify.h"
#include "archive_kit/reclaimable_space.h"
#include "archive_kit/text_format.h"
#include "quentar_archive/commands.h"
#include "quentar_archive/options.h"

namespace quentar::companion {
namespace {

// A count of 1 takes the singular and every other count the plural, so 0 gives "0 bytes".
std::string counted(std::uint64_t count, const char* one, const char* many) {
    return kit::decimal(count) + " " + (count == 1 ? one : many);
}

}  // namespace

int runVerify(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    // With no known options, any word that starts with two dashes is an error, except the bare
    // "--" that ends the options.
    if (!parseWords(arguments, {}, words, problem)) return usageProblem(problem);
    if (words.positional.size() != 1) return usageProblem("verify takes one archive path");
    const char* path = words.positional[0];
    kit::Archive archive;
    std::string error;
    // Cut-short tables are kept rather than refused here, so that the problems of a damaged
    // archive can still be listed.
    if (!kit::openArchiveFile(path, archive, error, kit::CutShortTables::Kept)) {
        return failWith(error);
    }
    const std::vector<std::string> problems = kit::verifyArchive(archive);
    for (const std::string& line : problems) std::printf("%s\n", line.c_str());
    // What a cut-short file lacks is not space that compacting would win back: it is lost.
    const std::string cutShort = kit::cutShortText(path, archive);
    if (!cutShort.empty()) {
        // The problems are on standard output and the next message goes to standard error. The
        // flush keeps them in that order when both end up in the same place.
        std::fflush(stdout);
        return failWith(cutShort);
    }
    const kit::ReclaimableSpace space = kit::reclaimableSpaceOf(archive);
    std::printf("compacting would reclaim %s (%s), %s and %s\n",
                counted(space.unusedBytes, "byte", "bytes").c_str(),
                counted(space.unreachableBlocks, "unreachable block", "unreachable blocks").c_str(),
                counted(space.freeBlockEntries, "free block entry", "free block entries").c_str(),
                counted(space.deletedSlots, "deleted slot", "deleted slots").c_str());
    // Space that could be reclaimed is information and no problem: the exit status depends on the
    // list of problems alone.
    if (problems.empty()) std::printf("%s: ok\n", path);
    return problems.empty() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace quentar::companion
