// The names and patterns typed on a command line, as the archive spells them, and the lines of
// those that reach nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quentar/archive.h"

namespace quentar::companion {

// The words typed, in the archive's spelling; false, with `problem` naming it, for the first
// that the archive's code page cannot spell.
bool typedNames(const std::vector<const char*>& typed, std::vector<std::string>& words,
                std::string& problem);

bool anyPattern(const std::vector<std::string>& words);

// The entries of `locale` that a command acting on files reaches: patterns pass over the
// archive's own (listfile), its bookkeeping.
NameScope filesInLocale(std::uint32_t locale);

// "PATTERN matches no name in WHERE" (and "in locale L" for another locale than 0).
std::string noMatchText(const std::string& pattern, const std::string& where, std::uint32_t locale);

}  // namespace quentar::companion
