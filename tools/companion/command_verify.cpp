// verify ARCHIVE: every problem of the archive, one a line, and what compacting would reclaim.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "archive/read/reclaimable_space.h"
#include "archive/format/text_format.h"
#include "companion/commands.h"
#include "companion/options.h"

namespace quentar::companion {
namespace {

std::string counted(std::uint64_t count, const char* one, const char* many) {
    return archive::decimal(count) + " " + (count == 1 ? one : many);
}

}  // namespace

int runVerify(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments, {}, words, problem)) return usageProblem(problem);
    if (words.positional.size() != 1) return usageProblem("verify takes one archive path");
    const char* path = words.positional[0];
    archive::Archive archive;
    std::string error;
    if (!archive::openArchiveFile(path, archive, error, archive::CutShortTables::Kept)) {
        return failWith(error);
    }
    const std::vector<std::string> problems = archive::verifyArchive(archive);
    for (const std::string& line : problems) std::printf("%s\n", line.c_str());
    // What a cut-short file lacks is not space that compacting would win back: it is lost.
    const std::string cutShort = archive::cutShortText(path, archive);
    if (!cutShort.empty()) {
        std::fflush(stdout);
        return failWith(cutShort);
    }
    const archive::ReclaimableSpace space = archive::reclaimableSpaceOf(archive);
    std::printf("compacting would reclaim %s (%s), %s and %s\n",
                counted(space.unusedBytes, "byte", "bytes").c_str(),
                counted(space.unreachableBlocks, "unreachable block", "unreachable blocks").c_str(),
                counted(space.freeBlockEntries, "free block entry", "free block entries").c_str(),
                counted(space.deletedSlots, "deleted slot", "deleted slots").c_str());
    if (problems.empty()) std::printf("%s: ok\n", path);
    return problems.empty() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace quentar::companion
