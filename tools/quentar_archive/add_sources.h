// What `add` stores: each path given is a file or a folder; a folder stands for every regular
// file below it. A file's stored name is its path relative to the root, its folders joined by
// backslashes, as the archive's readers expect.
#pragma once

#include <string>
#include <vector>

namespace quentar::companion {

struct AddSource {
    std::string openPath;  // the file as it is opened
    std::string name;      // its name relative to the root, joined by backslashes, case kept
};

// The files of `paths` in order, a folder's files in byte order of their names. Every path
// that lies outside `root`, names nothing or nothing but other kinds of files, or gives a name
// the archive cannot hold is a line of `refusals`.
std::vector<AddSource> collectSources(const std::string& root, const std::vector<std::string>& paths,
                                      std::vector<std::string>& refusals);

}  // namespace quentar::companion
