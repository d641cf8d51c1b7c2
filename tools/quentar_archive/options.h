// Reading a command's words: positional arguments and long options (`--name` alone, or with one
// value behind it), `--` ending the options; and the number forms the options take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quentar_archive/commands.h"

namespace quentar::companion {

struct KnownOption {
    const char* name;  // with its dashes, e.g. "--entries"
    bool takesValue;
};

struct ParsedWords {
    std::vector<const char*> positional;
    // Every option given, in order, with its value (nullptr for one that takes none).
    std::vector<std::pair<const char*, const char*>> options;
};

// False, with `problem` naming it, for an unknown option or one whose value is missing.
bool parseWords(const Arguments& arguments, const std::vector<KnownOption>& known,
                ParsedWords& parsed, std::string& problem);

// The value of the option's last use, nullptr when it was not given.
const char* lastValue(const ParsedWords& parsed, const char* name);
// The values of all its uses, in order.
std::vector<const char*> allValues(const ParsedWords& parsed, const char* name);
bool given(const ParsedWords& parsed, const char* name);

// A whole decimal number up to `limit`.
bool parseDecimal(const char* text, std::uint64_t limit, std::uint64_t& value);

// A hexadecimal word read the way the tool reads its mode: as the 32-bit C run-time's strtoul
// with base 16 does (leading white space, a sign, 0x, digits up to the first other character,
// no digits giving 0, too many giving 0xFFFFFFFF, a minus negating).
std::uint32_t hexWordOf(const char* text);

// "quentar-archive: MESSAGE" on standard error; returns EXIT_FAILED.
int failWith(const std::string& message);
// The same for wrong usage; returns EXIT_USAGE.
int usageProblem(const std::string& message);

}  // namespace quentar::companion
