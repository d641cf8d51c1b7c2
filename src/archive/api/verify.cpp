// The public verify: the reading part's checks of an archive, what compacting would win back
// (from the plan a compaction carries out), and the comparison with a tree.
#include "quentar/verify.h"

#include <algorithm>
#include <utility>

#include "archive/api/archive_state.h"
#include "archive/api/tree_state.h"
#include "archive/format/text_format.h"
#include "archive/read/archive_verify.h"
#include "archive/read/block_reading.h"
#include "archive/read/known_names.h"
#include "archive/tree/tree_comparison.h"
#include "archive/rewrite/compaction.h"
#include "platform/file_api.h"
#include "quentar/sync.h"

namespace quentar {

Result<VerifyReport> verify(const std::string& archivePath, const VerifyOptions& options) {
    const bool against = !options.against.empty();
    if (against && platform::pathKind(options.against.c_str()) != platform::PathKind::Directory) {
        return Status(ErrorCode::NotFound, options.against + " is not a folder");
    }
    archive::Archive read;
    if (Status opened = archive::openArchiveFile(archivePath.c_str(), read,
                                                 archive::CutShortTables::Kept);
        !opened) {
        return opened;
    }
    const std::uint32_t threads = archive::threadsOf(options.threads);
    archive::ReadingThreads reading;
    if (!archive::startReadingThreads(reading, threads)) {
        return Status(ErrorCode::OutOfMemory, "no memory for " + decimal(threads) + " threads");
    }
    VerifyReport report;
    // The names give the keys the entries are checked under, the comparison its files and the
    // plan of a compaction what it keeps. Those of an archive cut short are not read unless the
    // comparison needs them: it is refused whatever they are.
    report.cutShort = archive::cutShortText(archivePath.c_str(), read);
    std::vector<std::string> names;
    if (against || report.cutShort.empty()) {
        names = archive::namesOfSlots(read, options.listfiles, report.listfileProblems);
    }
    // The tree as sync with the same selection takes it; what it refuses leaves nothing to
    // compare, and says why.
    Result<TreePlan> tree = Status(ErrorCode::NotFound, "no tree");
    if (against) {
        tree = planSyncTree(archivePath, options.against, options.selection);
        if (!tree && tree.status().code() != ErrorCode::Refused) return tree.status();
    }
    const std::uint32_t locale = options.selection.locale;
    if (options.started) {
        std::uint64_t total = archive::bytesToDecode(read);
        if (against) total += archive::bytesToCompare(read, names, locale);
        options.started(total);
    }
    archive::VerifyOptions checks;
    checks.reading = &reading;
    checks.progress = options.progress;
    checks.slotNames = &names;
    const std::uint32_t codePage = options.selection.codePage;
    checks.shownName = [codePage](const std::string& name) {
        return archive::printableName(name, codePage);
    };
    report.problems = archive::verifyArchive(read, checks, &report.notes, &report.unreadable);
    if (against && tree) {
        report.compared = true;
        report.differences =
            archive::compareWithTree(read, names, tree->state().plan, locale, options.compareModes,
                                     options.selection.codePage, &reading, options.progress);
    } else if (against) {
        report.compared = true;
        std::string lines = tree.status().message();
        for (std::size_t at = 0; at <= lines.size();) {
            const std::size_t end = std::min(lines.find('\n', at), lines.size());
            report.differences.refusals.push_back(lines.substr(at, end - at));
            at = end + 1;
        }
    }
    // What a cut-short file lacks is not space that compacting would win back: it is lost.
    if (!report.cutShort.empty()) return report;
    // What compacting would win back is what the compaction compact would carry out wins back.
    archive::ReclaimableSpace space;
    report.compactable = archive::reclaimableSpaceOf(read, names, space, report.notCompactable);
    report.reclaimableBytes = space.bytes;
    report.unreachableBlocks = space.unreachableBlocks;
    report.freeBlockEntries = space.freeBlockEntries;
    report.deletedSlots = space.deletedSlots;
    return report;
}

}  // namespace quentar
