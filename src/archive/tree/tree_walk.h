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
// sockets and links that lead nowhere. What changes under a walk is no link that leads nowhere:
// an entry that its folder's listing named but that is gone when it is looked at, or that
// cannot be looked at, is refused, so that a folder renamed away meanwhile cannot pass for one
// that holds nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/file_api.h"

namespace quentar::archive {

struct AddSource {
    std::string openPath;  // the file as it is opened
    std::string name;      // its name relative to the root, joined by backslashes, case kept
    bool walked = false;   // found in the walk of a folder given, not given itself
    // What the walk's listing saw of it, where it gives a whole stamp.
    bool stamped = false;
    platform::SeenFile seen{};
};

// What is left out, by stored names (case kept). Each is asked before anything else is looked
// at of what bears the name (where a link leads, what lies below a folder), so that what is
// left out is neither walked nor refused.
struct SourceFilter {
    // Whatever would be stored as `name`: a file, or all that a folder or a link gives.
    std::function<bool(const std::string& name)> leavesOut;
    // Every name below the folder (or link to one) stored as `folder`.
    std::function<bool(const std::string& folder)> leavesOutBelow;
};

// A file that a walk passes over wherever it meets it, by its identity (device and inode, any
// link followed): the archive itself, kept inside the tree it is made of.
struct PassedOver {
    platform::FileStamp file{};
    std::vector<std::string> paths;  // where the walk met it
};

// The files of `paths` in order, a folder's files in byte order of their names. Every path
// that lies outside `root` (as written or through a link), names nothing or nothing but other
// kinds of files, or gives a name the archive cannot hold is a line of `refusals`; so is every
// pair of files whose names differ only in case, which the archive would hold as one entry,
// and every entry that changes under the walk. What `filter` leaves out (given or walked) is
// not taken, and the file `passedOver` names is not taken where a walk meets it. `leftOut`,
// where given, gets what the filter left out that would have been taken or walked: a file (or
// a link to one) by its stored name, a folder (or a link to one) by its stored name and `\`.
// Names are spelled in `codePage` (platform/path_text.h); one it cannot spell is refused.
std::vector<AddSource> collectSources(const std::string& root,
                                      const std::vector<std::string>& paths,
                                      std::vector<std::string>& refusals,
                                      const SourceFilter& filter = {},
                                      PassedOver* passedOver = nullptr,
                                      std::vector<std::string>* leftOut = nullptr,
                                      unsigned codePage = 0);

// The lines refusing each pair of `sources` whose names the archive stores alike (upper-cased)
// but that are spelled differently, both paths named; the same name spelled the same is the
// same file given twice.
std::vector<std::string> caseClashes(const std::vector<AddSource>& sources);

}  // namespace quentar::archive
