/*
 * Splits a command's words into positionals and name-value pairs, then answers questions about
 * them: whether an option was given, its last or all values, its number within a range. The pairs
 * hold pointers into the command line and the option table, not copies, so both must outlive them.
 * Parsers report through `problem` and a false result, and their caller turns that into an exit
 * status. The code page of names is the one state shared by the whole run, set while options are
 * read.
 */
#include "companion/options.h"

#include <cstdio>
#include <cstring>

#include "quentar/archive.h"
#include "quentar/limits.h"
#include "quentar/mode.h"

namespace quentar::companion {
namespace {

const KnownOption* findKnown(const std::vector<KnownOption>& known, const char* word) {
    for (const KnownOption& option : known) {
        if (std::strcmp(option.name, word) == 0) return &option;
    }
    return nullptr;
}

}  // namespace

namespace {

// Written by parseWords and again by readSelection; names printed before that are shown in the
// default code page.
std::uint32_t runCodePage = CODE_PAGE_DEFAULT;

}  // namespace

std::uint32_t namesCodePage() {
    return runCodePage;
}
void setNamesCodePage(std::uint32_t codePage) {
    runCodePage = codePage;
}

std::string shownName(const std::string& name) {
    return printableName(name, runCodePage);
}

bool parseSome(const Arguments& arguments, const std::vector<KnownOption>& known,
               ParsedWords& parsed, std::string& problem);

// Every command gets --codepage this way without listing it; a command that does list it keeps its
// own entry. The code page is set only after the whole line has parsed, so a refused line leaves
// the former one in force.
bool parseWords(const Arguments& arguments, const std::vector<KnownOption>& givenKnown,
                ParsedWords& parsed, std::string& problem) {
    std::vector<KnownOption> known = givenKnown;
    if (findKnown(known, "--codepage") == nullptr) known.push_back({"--codepage", true});
    if (!parseSome(arguments, known, parsed, problem)) return false;
    if (const char* text = lastValue(parsed, "--codepage")) {
        Result<std::uint32_t> codePage = codePageNamed(text);
        if (!codePage) {
            problem = std::string("--codepage ") + text + ": " + codePage.status().message();
            return false;
        }
        setNamesCodePage(*codePage);
    }
    return true;
}

bool parseSome(const Arguments& arguments, const std::vector<KnownOption>& known,
               ParsedWords& parsed, std::string& problem) {
    parsed = ParsedWords{};
    bool optionsEnded = false;
    for (int i = 0; i < arguments.count; ++i) {
        const char* word = arguments.words[i];
        // A lone "-" and an empty word count as positionals, as does everything behind "--".
        if (optionsEnded || word[0] != '-' || word[1] == '\0') {
            parsed.positional.push_back(word);
            continue;
        }
        if (std::strcmp(word, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        const char* value = nullptr;
        // The joined form is split only for options that allow it. For the others the word goes on
        // to the plain lookup below with its `=` still in it, and is refused there as unknown.
        if (const char* equals = std::strchr(word, '='); equals != nullptr) {
            const std::string name(word, equals);
            const KnownOption* joined = findKnown(known, name.c_str());
            if (joined != nullptr && joined->joinedValue) {
                if (equals[1] == '\0') {
                    problem = name + "= needs a value, not an empty text";
                    return false;
                }
                // The table's own name is stored, since `name` is a local copy that ends with this
                // block.
                parsed.options.emplace_back(joined->name, equals + 1);
                continue;
            }
        }
        const KnownOption* option = findKnown(known, word);
        if (option == nullptr) {
            problem = std::string("unknown option ") + word;
            return false;
        }
        if (option->takesValue) {
            if (i + 1 >= arguments.count) {
                problem = std::string(word) + " needs a value";
                return false;
            }
            // The next word is the value whatever it looks like, even with a dash in front, and
            // the increment keeps the loop from reading it again as an option.
            value = arguments.words[++i];
            if (*value == '\0') {
                problem = std::string(word) + " needs a value, not an empty text";
                return false;
            }
        }
        // An option without a value is kept with a null one.
        parsed.options.emplace_back(option->name, value);
    }
    return true;
}

// Three cases: not given leaves 0, the bare option means all the attributes, and a joined list is
// read by name. lastValue is null for the first two alike, which is why given() is asked first.
bool attributesOption(const ParsedWords& parsed, std::uint32_t& flags, std::string& problem) {
    flags = 0;
    if (!given(parsed, "--attributes")) return true;
    const char* value = lastValue(parsed, "--attributes");
    if (value == nullptr) {
        flags = ATTRIBUTES_ALL;
        return true;
    }
    Result<std::uint32_t> named = attributeFlagsNamed(value);
    if (!named) {
        problem = std::string("--attributes=") + value + ": " + named.status().message();
        return false;
    }
    flags = *named;
    return true;
}

// A repeated option is overruled by its last use: "--mode 10 --mode 23" gives 23. Null means
// either absent or given without a value.
const char* lastValue(const ParsedWords& parsed, const char* name) {
    const char* value = nullptr;
    for (const auto& [option, optionValue] : parsed.options) {
        if (std::strcmp(option, name) == 0) value = optionValue;
    }
    return value;
}

// Keeps the order of the command line, on which the precedence of rules depends. Options given
// without a value contribute a null.
std::vector<const char*> allValues(const ParsedWords& parsed, const char* name) {
    std::vector<const char*> values;
    for (const auto& [option, value] : parsed.options) {
        if (std::strcmp(option, name) == 0) values.push_back(value);
    }
    return values;
}

bool given(const ParsedWords& parsed, const char* name) {
    for (const auto& option : parsed.options) {
        if (std::strcmp(option.first, name) == 0) return true;
    }
    return false;
}

bool parseDecimal(const char* text, std::uint64_t limit, std::uint64_t& value) {
    if (*text == '\0') return false;
    value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        // Checked after each digit, so a long number stops early: with a limit of 100, "250" fails
        // at its third digit. This relies on ten times the limit, plus 9, fitting into 64 bits. On
        // failure `value` may hold the digits read so far.
        if (value > limit) return false;
    }
    return true;
}

bool parseHexWord(const char* text, std::uint32_t& value) {
    return readTypedHexWord(text, value);
}

bool hexOption(const ParsedWords& parsed, const char* name, std::uint32_t fallback,
               std::uint32_t& value, std::string& problem) {
    const char* text = lastValue(parsed, name);
    // The fallback stands when the option is absent, and is not checked itself.
    value = fallback;
    if (text == nullptr || parseHexWord(text, value)) return true;
    problem = std::string(name) + " " + text + ": a hexadecimal number, such as 23 or 0x409";
    return false;
}

bool decimalOption(const ParsedWords& parsed, const char* name, std::uint64_t lowest,
                   std::uint64_t highest, std::uint64_t fallback, std::uint64_t& value,
                   std::string& problem) {
    const char* text = lastValue(parsed, name);
    value = fallback;
    // The upper bound is enforced while the digits are read; only the lower one is left to test
    // here.
    if (text == nullptr || (parseDecimal(text, highest, value) && value >= lowest)) return true;
    problem = std::string(name) + " " + text + ": a number from " + std::to_string(lowest) +
              " to " + std::to_string(highest);
    return false;
}

bool tableEntriesOption(const ParsedWords& parsed, std::uint64_t fallback, std::uint64_t& value,
                        std::string& problem) {
    const char* text = lastValue(parsed, "--entries");
    value = fallback;
    if (text == nullptr) return true;
    // A power of two has a single bit set, so 16 & 15 is 0 while 24 & 23 is 16. Zero would pass
    // that test as well and is ruled out on its own.
    if (parseDecimal(text, MAX_HASH_ENTRIES, value) && value != 0 &&
        (value & (value - 1)) == 0) {
        return true;
    }
    problem = std::string("--entries ") + text + ": a power of two from 1 to " +
              std::to_string(MAX_HASH_ENTRIES);
    return false;
}

int failWith(const std::string& message) {
    std::fprintf(stderr, "quentar-archive: %s\n", message.c_str());
    return EXIT_FAILED;
}

int failWith(const Status& status) {
    const std::string& message = status.message();
    // Each line of the message gets the program's name in front. The `<=` lets an empty message
    // still print one line, and the step past the line break ends the loop after the last part.
    for (std::size_t start = 0; start <= message.size();) {
        std::size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        failWith(message.substr(start, end - start));
        start = end + 1;
    }
    return EXIT_FAILED;
}

std::vector<KnownOption> withSelectionOptions(std::vector<KnownOption> known) {
    for (const char* name : SELECTION_OPTIONS) {
        // --exclude-vcs is the only one of these that stands without a value.
        known.push_back({name, std::strcmp(name, "--exclude-vcs") != 0});
    }
    return known;
}

// The rules files are read first, wherever they stand on the line, and the options follow in their
// given order, so the command line has the last word. `modesGiven` may be null; otherwise it is
// set, on success only, to whether a rules file, --mode or --rule was given.
int readSelection(const ParsedWords& words, Selection& selection, bool* modesGiven) {
    selection = Selection{};
    bool modes = false;
    // A build file is the project's whole selection, its modes included.
    for (const char* file : allValues(words, "--rules-from")) {
        const Status read = readRulesFile(file, selection);
        if (!read) {
            failWith(read);
            // A rules file with wrong contents counts as wrong usage, so main shows the usage too;
            // any other error is a plain failure.
            return read.code() == ErrorCode::InvalidArgument ? EXIT_USAGE : EXIT_FAILED;
        }
        modes = true;
    }
    for (const auto& [name, value] : words.options) {
        const std::string option = name;
        // The command's other options are passed over here. --codepage is applied again although
        // parseWords has handled it, because the selection starts fresh and its code page replaces
        // the run's at the end.
        if (option != "--mode" && option != "--rule" && option != "--exclude" &&
            option != "--exclude-vcs" && option != "--locale" && option != "--codepage") {
            continue;
        }
        modes = modes || option == "--mode" || option == "--rule";
        // --exclude-vcs comes with a null value, which must not reach a text parameter.
        const Status applied = applySelectionOption(selection, name, value == nullptr ? "" : value);
        if (!applied) return usageProblem(applied.message());
    }
    if (modesGiven != nullptr) *modesGiven = modes;
    setNamesCodePage(selection.codePage);
    return EXIT_OK;
}

int usageProblem(const std::string& message) {
    std::fprintf(stderr, "quentar-archive: %s\n", message.c_str());
    return EXIT_USAGE;
}

}  // namespace quentar::companion
