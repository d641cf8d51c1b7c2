// remove ARCHIVE NAME|PATTERN... [--listfile FILE]... [--locale L]: each name's entry (and that
// of every name a pattern matches) released as a replacing addition releases it (its slot stays
// deleted within its probe chain); the data stays until compact. The archive's listfile, kept
// exact, goes in the same in-place update, as crash-safe as an addition.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "companion/commands.h"
#include "companion/name_words.h"
#include "companion/options.h"
#include "quentar/edit.h"
#include "quentar/system.h"

namespace quentar::companion {
namespace {

// A name to remove: as a listfile spells it (a pattern's match), or as typed.
struct Item {
    std::string name;
    bool listed;
};

int removeNames(const char* path, const std::vector<std::string>& words,
                const std::vector<const char*>& listfiles, std::uint32_t locale) {
    EditOptions options;
    options.threads = 1;
    options.listfiles.assign(listfiles.begin(), listfiles.end());
    options.listfileAdvice =
        std::string("; take it out first with: quentar-archive remove ") + path + " (listfile)";
    installInterruptHandlers();
    Result<Edit> edit = Edit::begin(path, options);
    if (!edit) return failWith(edit.status());
    // The listfiles are read only where a word is a pattern: a plain name is found by its
    // hashes.
    std::vector<std::vector<Entry>> reached(words.size());
    if (anyPattern(words)) {
        const Archive& archive = edit->archive();
        if (!archive.notes().empty()) {
            for (const std::string& note : archive.notes()) failWith(note);
            return EXIT_FAILED;
        }
        reached = archive.select(words, filesInLocale(locale));
    }
    int missing = 0;
    std::vector<Item> items;
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (!isNamePattern(words[w])) {
            items.push_back(Item{words[w], false});
            continue;
        }
        if (reached[w].empty()) {
            failWith(noMatchText(words[w], path, locale));
            ++missing;
            continue;
        }
        std::set<std::string> seen;
        for (const Entry& entry : reached[w]) {
            if (seen.insert(storedName(entry.name)).second) items.push_back(Item{entry.name, true});
        }
    }
    std::size_t removed = 0;
    for (const Item& item : items) {
        // A name a listfile does not give is shown as stored.
        if (Status gone = edit->remove(item.listed ? item.name : storedName(item.name), locale);
            !gone) {
            failWith(gone);
            ++missing;
            continue;
        }
        ++removed;
    }
    if (removed == 0) return EXIT_FAILED;
    Result<CommitReport> committed = edit->commit();
    if (!committed) return failWith(committed.status());
    for (const std::string& name : committed->removed) {
        std::printf("removed %s from %s\n", shownName(name).c_str(), path);
    }
    return missing == 0 ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

int runRemove(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments, {{"--locale", true}, {"--listfile", true}}, words, problem)) {
        return usageProblem(problem);
    }
    if (words.positional.size() < 2) {
        return usageProblem("remove takes an archive path and one or more names or patterns");
    }
    std::uint32_t locale = 0;
    if (!hexOption(words, "--locale", 0, locale, problem)) return usageProblem(problem);
    std::vector<std::string> names;
    if (!typedNames({words.positional.begin() + 1, words.positional.end()}, names, problem)) {
        return failWith(problem);
    }
    return removeNames(words.positional[0], names, allValues(words, "--listfile"), locale);
}

}  // namespace quentar::companion
