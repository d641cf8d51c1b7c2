// Reading a command's words: positional arguments and long options (`--name` alone, or with one
// value behind it), `--` ending the options; and the number forms the options take. Any other
// word that starts with a dash (but `-` alone, which names standard input or output) is an
// unknown option, and an option's value is never empty: a typo is refused, not taken for a
// path or a default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "companion/commands.h"
#include "quentar/status.h"
#include "quentar/tree.h"

namespace quentar::companion {

struct KnownOption {
    const char* name;  // with its dashes, e.g. "--entries"
    bool takesValue;
    // Given alone, or with a value joined by `=` (`--attributes=crc32,md5`): the word behind it
    // is never its value.
    bool joinedValue = false;
};

struct ParsedWords {
    std::vector<const char*> positional;
    // Every option given, in order, with its value (nullptr for one that takes none).
    std::vector<std::pair<const char*, const char*>> options;
};

// False, with `problem` naming it, for an unknown option or one whose value is missing or empty.
// Every command takes --codepage N besides its own options: the code page of the names it
// reads and writes (namesCodePage), refused here when it is none this system converts.
bool parseWords(const Arguments& arguments, const std::vector<KnownOption>& known,
                ParsedWords& parsed, std::string& problem);

// The code page of the names of this run (--codepage, or a build file's; the platform's by
// default): the names typed are spelled in it, the names stored printed from it.
std::uint32_t namesCodePage();
void setNamesCodePage(std::uint32_t codePage);

// A stored name as it is printed: printableName in the run's code page.
std::string shownName(const std::string& name);

// The value of the option's last use, nullptr when it was not given.
const char* lastValue(const ParsedWords& parsed, const char* name);
// The values of all its uses, in order.
std::vector<const char*> allValues(const ParsedWords& parsed, const char* name);
bool given(const ParsedWords& parsed, const char* name);

// A whole decimal number up to `limit`.
bool parseDecimal(const char* text, std::uint64_t limit, std::uint64_t& value);

// A hexadecimal word of --mode or --locale, read the way the tool reads its mode: as the 32-bit
// C run-time's strtoul with base 16 does (leading white space, a sign, 0x, the digits; too many
// giving 0xFFFFFFFF, a minus negating). Unlike the tool, a text without a hexadecimal digit, or
// with anything behind its digits, is refused: a typo must not store a build uncompressed or in
// another locale.
bool parseHexWord(const char* text, std::uint32_t& value);

// The value of a hexadecimal option (`fallback` when it is not given); false, with `problem`
// naming it, for a value parseHexWord refuses.
bool hexOption(const ParsedWords& parsed, const char* name, std::uint32_t fallback,
               std::uint32_t& value, std::string& problem);

// The value of a decimal option from `lowest` to `highest` (`fallback` when it is not given);
// false, with `problem` naming the range, otherwise.
bool decimalOption(const ParsedWords& parsed, const char* name, std::uint64_t lowest,
                   std::uint64_t highest, std::uint64_t fallback, std::uint64_t& value,
                   std::string& problem);

// --entries N of the commands that make a hash table: a power of two from 1 to the largest
// table an archive may have (`fallback` when it is not given).
bool tableEntriesOption(const ParsedWords& parsed, std::uint64_t fallback, std::uint64_t& value,
                        std::string& problem);

// --attributes[=crc32,time,md5] of the commands that make an archive: the flags of the
// (attributes) it gets, all three when given alone, 0 when not given.
bool attributesOption(const ParsedWords& parsed, std::uint32_t& flags, std::string& problem);

// "quentar-archive: MESSAGE" on standard error; returns EXIT_FAILED.
int failWith(const std::string& message);
// The same for each line of a failure's message.
int failWith(const Status& status);

// The options of a selection that add, sync and verify --against take, besides --rules-from.
inline constexpr const char* SELECTION_OPTIONS[] = {"--mode",        "--rule",   "--exclude",
                                                    "--exclude-vcs", "--locale", "--rules-from"};

// `known` and the selection's options.
std::vector<KnownOption> withSelectionOptions(std::vector<KnownOption> known);

// The selection of the build files of --rules-from (in order), then of the command line's
// --mode, --rule PATTERN=M, --exclude PATTERN, --exclude-vcs, --locale and --codepage, each
// applied as it comes (applySelectionOption); the run's code page becomes the selection's.
// EXIT_OK, or the exit status once the problem is printed: EXIT_USAGE for a value the option
// cannot take or a line a build file cannot hold, EXIT_FAILED for a build file that cannot be
// read. `modesGiven` tells whether a mode, a rule or a build file was given (verify compares
// modes then).
int readSelection(const ParsedWords& words, Selection& selection, bool* modesGiven = nullptr);
// The same for wrong usage; returns EXIT_USAGE.
int usageProblem(const std::string& message);

}  // namespace quentar::companion
