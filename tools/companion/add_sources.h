// What `add` stores: each path given is a file or a folder; a folder stands for every regular
// file below it. A file's stored name is its path relative to the root, its folders joined by
// backslashes, as the archive's readers expect.
//
// Links (symbolic links; on Windows junctions too) follow one rule, whether given as a path or
// met in a walk: a link that leads to a file or a folder inside the root is taken as what it
// leads to, under the link's own name. A link that leads outside the root is refused as a path
// outside it is, and so is a path given that a link on its way leads outside; packing a tree
// must not take in what lies elsewhere. A folder reached again while it is being walked (a
// loop through a link) is refused. A walk passes over what it cannot store: devices, FIFOs,
// sockets and links that lead nowhere.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quentar::companion {

struct AddSource {
    std::string openPath;  // the file as it is opened
    std::string name;      // its name relative to the root, joined by backslashes, case kept
    bool walked = false;   // found in the walk of a folder given, not given itself
};

// Whether a file of this stored name (case kept) is left out; met before anything else is
// checked of it.
using SourceFilter = std::function<bool(const std::string& name)>;

// The files of `paths` in order, a folder's files in byte order of their names. Every path
// that lies outside `root` (as written or through a link), names nothing or nothing but other
// kinds of files, or gives a name the archive cannot hold is a line of `refusals`; so is every
// pair of files whose names differ only in case, which the archive would hold as one entry.
// Files that `leftOut` names (given or walked) are not taken.
std::vector<AddSource> collectSources(const std::string& root,
                                      const std::vector<std::string>& paths,
                                      std::vector<std::string>& refusals,
                                      const SourceFilter& leftOut = {});

// The lines refusing each pair of `sources` whose names the archive stores alike (upper-cased)
// but that are spelled differently, both paths named; the same name spelled the same is the
// same file given twice.
std::vector<std::string> caseClashes(const std::vector<AddSource>& sources);

}  // namespace quentar::companion
