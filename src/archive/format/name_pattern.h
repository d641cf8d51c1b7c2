// Patterns over the names an archive stores, for the commands that take names: `*` stands for
// any run of bytes (none included, folder separators included: `units\*` reaches every file
// below `units`, however deep), `?` for exactly one character of the names' code page (one byte
// in a code page of single bytes), and every other byte for itself.
// Names compare as the archive compares them: a to z without regard to case (no other byte is
// folded), and `/` the same as `\`, the archive's folder separator. There is no escape and no
// bracket class: `[` is a byte like any other. A pattern without `*` or `?` matches the one
// name it spells.
//
// Matching runs the pattern as a set of states, one bit each, over the name byte by byte, so it
// takes time in proportion to the name's length times the pattern's length in 64-bit words,
// whatever the pattern: there is no backtracking, and no pattern makes it exponential.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quentar::archive {

// A word typed where names are taken is a pattern when it holds `*` or `?`; any other word is a
// plain name, looked up by its hashes.
bool isNamePattern(std::string_view word);

// A plain name as typed with the archive's folder separator: every `/` a `\`. The archive's
// hashes tell the two apart, so a lookup that takes `/` for `\` has to spell it so.
std::string withArchiveSeparators(std::string_view name);

// A name as names compare: a to z upper-cased, every `/` a `\`. Two names compare equal so when
// the archive takes them for one name and either separator for the folder's; the order of such
// names is their byte order.
std::string comparedName(std::string_view name);

// What the rest of a pattern from one of its states asks of the rest of a name, when it holds
// only `?` and `*`: so many bytes, or (`*` among them) at least so many, whatever they are.
struct PatternRest {
    bool anyBytes = false;    // only `?` and `*` follow; otherwise a byte of its own is asked for
    bool star = false;        // a `*` among them
    std::uint32_t bytes = 0;  // the `?` among them
};

// A pattern made ready for matching; built once, matched against any number of names.
struct NamePattern {
    // For every byte, the bytes of the character it begins in the names' code page: a `?`
    // takes a whole character, and a `*` or a `?` never ends in the middle of one. Empty: one
    // byte each.
    std::vector<unsigned char> characterLengths;
    std::uint32_t states = 0;  // the positions of the pattern, runs of `*` as one, plus its end
    std::uint32_t words = 0;   // 64-bit words of a set of states
    // For every byte of a name, the states from which that byte moves one position on
    // (`words` words per byte, 256 bytes).
    std::vector<std::uint64_t> advanceOn;
    std::vector<std::uint64_t> stars;  // the states at a `*`, which any byte keeps
    std::vector<PatternRest> rests;    // for every state
};

// `characterLengths`, when given, holds 256 lengths (platform::characterLengths of the names'
// code page).
NamePattern compileNamePattern(std::string_view pattern,
                               const unsigned char* characterLengths = nullptr);

// Whether the whole of `name` matches the whole pattern.
bool matchesNamePattern(const NamePattern& pattern, std::string_view name);

// Whether the pattern matches every name below the folder `folder` (every name that begins
// with `folder` and a separator and holds a byte more), whatever the names are: `units\*`,
// `units*`, `u*\?*` or `*` for the folder `units`, but not `units\*.mdx`, so that a walk need
// not go into it. A pattern that would match every such name only by spelling out nearly all
// 256 bytes one by one is not seen to. Takes time in proportion to the folder's name times the
// pattern's length, as a match does.
bool matchesEveryNameBelow(const NamePattern& pattern, std::string_view folder);

}  // namespace quentar::archive
