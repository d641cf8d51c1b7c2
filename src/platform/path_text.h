// The text of paths and of archive names. On POSIX both are the same bytes, as given. On
// Windows the tool opens its files by the ANSI code page, as its command line arrives, while
// the companion takes its arguments and opens its files in Unicode: its path texts are UTF-8,
// and the names it stores are turned into the ANSI code page, so that a file gets the name the
// tool would store for it.
#pragma once

#include <string>
#include <vector>

namespace quentar::platform {

// Called first by a program whose path texts are UTF-8 (the companion); the file API then
// reads and gives every path in UTF-8.
void usePathsInUtf8();

// The process's arguments behind the program's name, in the encoding of its path texts.
std::vector<std::string> programArguments(int argc, char** argv);

// The name under which the archive stores a file whose path text (relative to its root) is
// `pathText`; false when the archive's code page cannot spell it.
bool archiveNameOf(const std::string& pathText, std::string& name);

// The path text of a name read from an archive; false when it cannot be one.
bool pathTextOf(const std::string& name, std::string& pathText);

}  // namespace quentar::platform
