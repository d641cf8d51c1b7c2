// verify ARCHIVE [--listfile FILE]...: every problem of the archive, one a line, and what
// compacting would reclaim.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "archive/rewrite/compaction.h"
#include "companion/archive_names.h"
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
    if (!parseWords(arguments, {{"--listfile", true}}, words, problem)) return usageProblem(problem);
    if (words.positional.size() != 1) return usageProblem("verify takes one archive path");
    const char* path = words.positional[0];
    archive::Archive archive;
    std::string error;
    if (!archive::openArchiveFile(path, archive, error, archive::CutShortTables::Kept)) {
        return failWith(error);
    }
    std::vector<std::string> notes;
    const std::vector<std::string> problems = archive::verifyArchive(archive, {}, &notes);
    for (const std::string& line : problems) std::printf("%s\n", line.c_str());
    // What a cut-short file lacks is not space that compacting would win back: it is lost.
    const std::string cutShort = archive::cutShortText(path, archive);
    if (!cutShort.empty()) {
        std::fflush(stdout);
        return failWith(cutShort);
    }
    // What compacting would win back is what the compaction compact would carry out wins back.
    int listfileProblems = 0;
    const std::vector<std::string> names =
        namesOfSlots(archive, allValues(words, "--listfile"), listfileProblems);
    archive::ReclaimableSpace space;
    if (archive::reclaimableSpaceOf(archive, names, space, error)) {
        std::printf("compacting would reclaim %s (%s), %s and %s\n",
                    counted(space.bytes, "byte", "bytes").c_str(),
                    counted(space.unreachableBlocks, "unreachable block", "unreachable blocks").c_str(),
                    counted(space.freeBlockEntries, "free block entry", "free block entries").c_str(),
                    counted(space.deletedSlots, "deleted slot", "deleted slots").c_str());
    } else {
        std::printf("compacting is not possible as it stands: %s\n", error.c_str());
    }
    for (const std::string& line : notes) std::printf("%s\n", line.c_str());
    if (problems.empty()) std::printf("%s: ok\n", path);
    return problems.empty() && listfileProblems == 0 ? EXIT_OK : EXIT_FAILED;
}

}  // namespace quentar::companion
