// The public copy between archives: the source opened for reading, its entries chosen as the
// commands that act on files choose them, and one edit of the destination that takes each
// entry's block as it is stored (Edit::copy).
#include "quentar/copy.h"

#include <set>
#include <utility>

#include "platform/file_api.h"
#include "quentar/format.h"
#include "quentar/text.h"

namespace quentar {

// Copies stored entries from one archive into another through a single edit of the destination.
// The source is opened first, then the entries are chosen, by words or all of one locale, and
// Edit::copy queues and checks them one at a time before one commit. Any failure returns before
// the commit or from it, so no report comes back for a partial copy. The edit refers to the source
// archive until it is committed, so the source must stay open that long.
Result<CopyReport> copyEntries(const std::string& source, const std::string& destination,
                               const CopyOptions& options) {
    platform::FileStamp from{};
    platform::FileStamp to{};
    // A path that cannot be stamped passes this test, and the open or begin below then reports
    // what is wrong with it.
    if (platform::pathStamp(source.c_str(), &from) &&
        platform::pathStamp(destination.c_str(), &to) && from.device == to.device &&
        from.inode == to.inode) {
        return Status(ErrorCode::Refused,
                      source + " and " + destination + " are the same archive; nothing was copied");
    }
    OpenOptions open;
    open.listfiles = options.listfiles;
    open.waitMilliseconds = options.waitMilliseconds;
    Result<Archive> opened = Archive::open(source, open);
    if (!opened) return opened.status();
    const Archive& archive = *opened;

    // The entries of the words (patterns pass over the source's own listfile), or all of them.
    NameScope scope;
    scope.codePage = options.codePage;
    scope.everyLocale = false;
    scope.locale = options.locale;
    scope.patternsReachListfile = false;
    CopyReport report;
    std::vector<Entry> chosen;
    if (options.words.empty()) {
        const std::string listfile = storedName(LISTFILE_NAME);
        const std::string attributes = storedName(ATTRIBUTES_NAME);
        for (const Entry& entry : archive.entries()) {
            if (entry.locale != options.locale) continue;
            if (entry.name.empty()) {
                // Without a name there is nothing to store the entry under, so it is only counted.
                ++report.unnamed;
            } else if (storedName(entry.name) != listfile && storedName(entry.name) != attributes) {
                chosen.push_back(entry);
            }
        }
    } else {
        const std::vector<std::vector<Entry>> reached = archive.select(options.words, scope);
        std::set<std::uint32_t> taken;
        for (std::size_t w = 0; w < reached.size(); ++w) {
            if (reached[w].empty()) {
                return Status(
                    ErrorCode::NotFound,
                    printableName(options.words[w], options.codePage) +
                        (isNamePattern(options.words[w]) ? " matches no name in " : " is not in ") +
                        source + (options.locale != 0 ? " in locale " + hex(options.locale) : "") +
                        "; nothing was copied");
            }
            for (const Entry& entry : reached[w]) {
                // Two words can reach one entry, as *.txt and a.txt both reach a.txt; the set
                // keeps the first.
                if (taken.insert(entry.ref).second) chosen.push_back(entry);
            }
        }
        sortByName(chosen);
    }

    EditOptions editing;
    editing.threads = 1;
    editing.waitMilliseconds = options.waitMilliseconds;
    Result<Edit> edit = Edit::begin(destination, editing);
    if (!edit) return edit.status();
    for (const Entry& entry : chosen) {
        if (Status copied = edit->copy(archive, entry); !copied) return copied;
        report.copied.push_back(CommittedFile{entry.name, entry.size, entry.storedSize});
    }
    // A dry run stops only here, so that it has met the same refusals from begin and copy as a
    // real run; written is left unset by this path.
    if (options.dryRun || chosen.empty()) {
        edit->drop();
        return report;
    }
    Result<CommitReport> committed = edit->commit();
    if (!committed) return committed.status();
    report.written = committed->written;
    return report;
}

}  // namespace quentar
