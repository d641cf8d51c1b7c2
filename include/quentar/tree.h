// Which files of a tree go into an archive, under which names and in which modes: the walk of
// `add` and `sync`. A file's name is its path relative to the root, folders joined by `\`, case
// kept; a folder given stands for every regular file below it, in byte order of the names.
//
// Links (symbolic; on Windows junctions too) follow one rule, given or met in a walk: a link that
// leads inside the root is taken as what it leads to, under the link's own name; one that leads
// outside is refused, as a path outside the root is. A folder reached again while it is walked (a
// loop) is refused. A walk passes over devices, FIFOs, sockets and links that lead nowhere; what
// an exclude leaves out is never visited. Everything is checked before anything is written: a
// plan that refuses anything holds no files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quentar/status.h"

namespace quentar {

// The mode of each file and the files left out. Patterns are over the file's name in the
// archive, given as text (as paths are, UTF-8 on Linux) and spelled in the code page before they
// are matched: `*` any run of bytes (folder separators too), `?` one character of the code page,
// case ignored (a to z), `/` read as `\`.
struct Selection {
    std::uint32_t mode = 0;  // of every file no rule gives a mode; the lowest byte counts
    // (pattern, mode): the first rule whose pattern matches a file's name gives it its mode.
    std::vector<std::pair<std::string, std::uint32_t>> rules;
    std::vector<std::string> excludes;  // files whose names these match are left out
    std::uint32_t locale = 0;           // the entries' locale
    // Leave out what version control keeps, wherever it lies in the tree, as `tar
    // --exclude-vcs` does: the folders .git, .svn, .hg, .bzr, CVS and _darcs, and the files
    // .gitignore, .gitattributes and .gitmodules.
    bool excludeVcs = false;
    // The code page of the names (quentar/archive.h): 0 the default of the platform.
    std::uint32_t codePage = 0;
};

// Whether the patterns of `selection` can be used; InvalidArgument naming the first that cannot
// (a rule without a pattern, a code page not known, a pattern the code page cannot spell).
Status checkSelection(const Selection& selection);

// One option of a selection by its name as `add`, `sync` and `verify --against` take it, with or
// without its dashes ("mode", "rule", "exclude", "exclude-vcs", "locale", "codepage") and its
// value (none for exclude-vcs): a mode, a locale or a code page replaces the one before, a rule
// or an exclude goes behind those before. Modes and locales are read as readTypedHexWord reads
// them, a rule as PATTERN=M. InvalidArgument, naming the option and its value, for an option
// that is none of these, a value missing (or given to exclude-vcs) or one it cannot take.
Status applySelectionOption(Selection& selection, std::string_view name, std::string_view value);

// A build file: one option of a selection a line, as on the command line without its dashes
// (`mode 23`, `rule *.wav=0`, `exclude *.tmp`, `exclude-vcs`, `locale 409`, `codepage 1252`),
// the value behind the first run of blanks, to the line's end (CR LF or LF; trailing blanks
// dropped); blank lines and lines whose first non-blank is `#` say nothing. Applied to
// `selection` in order, as options given before those of the command line. ReadFailed when the
// file cannot be read; InvalidArgument "FILE:LINE: ..." for a line it cannot hold.
Status readRulesFile(const std::string& path, Selection& selection);

struct TreeRequest {
    std::string root = ".";          // names are relative to this folder
    std::vector<std::string> paths;  // files and folders, as given
    Selection selection;
    // The archive's listfile is kept: names it cannot carry (a `;`, a line break) and its own
    // name are refused.
    bool listfileKept = true;
    std::string archivePath;  // the archive met in the tree is passed over, not stored
};

// One file the plan takes.
struct PlannedFile {
    std::string path;  // as it is opened
    std::string name;  // in the archive, case kept, folders joined by `\`
    std::uint32_t mode = 0;
    std::uint64_t size = 0;
    bool walked = false;  // met in the walk of a folder given, not given itself
};

struct TreePlanState;

// The files of a tree, checked, with their sizes and identities taken as they were met: an
// addition or a sync stores exactly these, and a file that is no longer the one met fails it.
class TreePlan {
public:
    TreePlan();
    TreePlan(TreePlan&&) noexcept;
    TreePlan& operator=(TreePlan&&) noexcept;
    ~TreePlan();

    const std::vector<PlannedFile>& files() const;
    // None: empty files are stored (as entries without data). Kept for callers written when a
    // walk passed them over.
    const std::vector<std::string>& skippedEmpty() const;
    // Files met in a walk that the selection excludes, by name.
    const std::vector<std::string>& excluded() const;
    // Where the walk met the archive itself, by path: passed over.
    const std::vector<std::string>& passedOver() const;

    const TreePlanState& state() const { return *state_; }

private:
    std::unique_ptr<TreePlanState> state_;
    friend Result<TreePlan> planTree(const TreeRequest& request);
};

// The paths a list holds: one a line (LF or CR LF), or separated by NUL bytes with
// `nulSeparated` (as find -print0 writes them); empty ones give none. "-" reads standard input.
Result<std::vector<std::string>> readPathList(const std::string& list, bool nulSeparated);

// The files of `request`; Refused with a line for each refusal (a path outside the root, a name
// the archive cannot hold, two names that differ only in case, a missing file, ...).
Result<TreePlan> planTree(const TreeRequest& request);

}  // namespace quentar
