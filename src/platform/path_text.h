// The text of paths and of archive names. Path texts are what the system's calls take: on POSIX
// the bytes as given (read as UTF-8 where a name is converted), on Windows the ANSI code page for
// the tool, whose command line arrives so, and UTF-8 for the companion, which takes its
// arguments and opens its files in Unicode. The names an archive stores are bytes of a code page
// (a Windows code page number): the tool stores its path's bytes as they are, the companion and
// the library turn each path text into the code page asked for, so that the same tree gives the
// same names on every system.
#pragma once

#include <string>
#include <vector>

namespace quentar::platform {

// The code page of the names where none is asked for: on Windows the ANSI code page, as the tool
// stores names; elsewhere Windows-1252, the ANSI code page of most Windows systems.
inline constexpr unsigned kDefaultCodePage = 0;
inline constexpr unsigned kUtf8CodePage = 65001;

// Called first by a program whose path texts are UTF-8 (the companion); the file API then
// reads and gives every path in UTF-8.
void usePathsInUtf8();

// The process's arguments behind the program's name, in the encoding of its path texts.
std::vector<std::string> programArguments(int argc, char** argv);

// Whether names can be turned into and out of `codePage` here.
bool codePageKnown(unsigned codePage);

// The name under which the archive stores, in `codePage`, a file whose path text (relative to
// its root) is `pathText`; false when the code page cannot spell it.
bool archiveNameOf(const std::string& pathText, std::string& name,
                   unsigned codePage = kDefaultCodePage);

// The path text of a name read from an archive in `codePage`; false when the name is no text in
// that code page (or the path texts cannot spell it).
bool pathTextOf(const std::string& name, std::string& pathText,
                unsigned codePage = kDefaultCodePage);

// For every byte, how many bytes the character it begins takes in `codePage` (1 where it begins
// none: a byte that is no text there stands for itself).
void characterLengths(unsigned codePage, unsigned char lengths[256]);

}  // namespace quentar::platform
