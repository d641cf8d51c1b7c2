// rename ARCHIVE OLD NEW [--locale L]: the entry moves to NEW's slot; OLD and NEW ending in `\`
// or `/` name folders, and every entry below OLD moves below NEW in the same one update. A block
// whose key follows from the name's last part, when that part changes, is encrypted again for the
// new name (and, under an adjusted key, for its new position) and written as a new block behind the
// data: its old bytes are not overwritten, so the update stays crash-safe, and they stay
// unreachable until compact. Any other file only moves its hash entry. The archive's listfile names
// NEW as typed (a `/` as `\`) instead of OLD; one in-place update either way. A NEW that names
// OLD's own entry (in another case, or with `/` for `\`) changes only the listfile's spelling: the
// entry, its slot and its block stay.
#include <cstdio>
#include <string>
#include <vector>

#include "companion/commands.h"
#include "companion/options.h"
#include "quentar/edit.h"
#include "quentar/system.h"

namespace quentar::companion {
namespace {

// Every file below OLD moved below NEW in one update; a line for each.
int renameFolder(Edit& edit, const char* path, const std::string& oldFolder,
                 const std::string& newFolder, std::uint32_t locale) {
    Result<std::vector<RenameReport>> renamed = edit.renameFolder(oldFolder, newFolder, locale);
    if (!renamed) return failWith(renamed.status());
    Result<CommitReport> committed = edit.commit();
    if (!committed) return failWith(committed.status());
    for (const RenameReport& report : *renamed) {
        std::printf("renamed %s to %s in %s\n", shownName(report.oldName).c_str(),
                    shownName(report.newName).c_str(), path);
    }
    if (!committed->written) {
        std::printf("%s is spelled so in %s already; nothing was written\n",
                    shownName(newFolder).c_str(), path);
    }
    return EXIT_OK;
}

}  // namespace

int runRename(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments, {{"--locale", true}}, words, problem)) return usageProblem(problem);
    if (words.positional.size() != 3) {
        return usageProblem("rename takes an archive path, the old name and the new name");
    }
    std::uint32_t locale = 0;
    if (!hexOption(words, "--locale", 0, locale, problem)) return usageProblem(problem);
    Result<std::string> oldName = archiveNameOf(words.positional[1], namesCodePage());
    if (!oldName) return failWith(oldName.status());
    Result<std::string> newName = archiveNameOf(words.positional[2], namesCodePage());
    if (!newName) return failWith(newName.status());
    if (storedName(*newName).empty()) return usageProblem("the new name is empty");
    const char* path = words.positional[0];
    EditOptions options;
    options.threads = 1;
    options.listfileAdvice =
        std::string("; take it out first with: quentar-archive remove ") + path + " (listfile)";
    installInterruptHandlers();
    // A name the listfile could not read back is refused before the archive is opened.
    if (Status carried = checkListfileName(*newName); !carried) return failWith(carried);
    const auto isFolder = [](const std::string& name) {
        return !name.empty() && (name.back() == '\\' || name.back() == '/');
    };
    if (isFolder(*oldName) != isFolder(*newName)) {
        return usageProblem("a folder is renamed to a folder: OLD and NEW both end in \\ or /");
    }
    Result<Edit> edit = Edit::begin(path, options);
    if (!edit) return failWith(edit.status());
    if (isFolder(*oldName)) return renameFolder(*edit, path, *oldName, *newName, locale);
    Result<RenameReport> renamed = edit->rename(*oldName, *newName, locale);
    if (!renamed) return failWith(renamed.status());
    Result<CommitReport> committed = edit->commit();
    if (!committed) return failWith(committed.status());
    if (!committed->written) {
        std::printf("%s is spelled so in %s already; nothing was written\n",
                    shownName(renamed->newName).c_str(), path);
        return EXIT_OK;
    }
    std::printf("renamed %s to %s in %s%s\n", shownName(renamed->oldName).c_str(),
                shownName(renamed->newName).c_str(), path,
                renamed->encryptedAgain ? ", its data encrypted again for the new name" : "");
    return EXIT_OK;
}

}  // namespace quentar::companion
