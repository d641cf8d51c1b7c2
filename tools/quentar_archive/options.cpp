/*
 * Splits a command's words into positional arguments and options, and offers lookups over the
 * result. parseWords has to succeed first; lastValue, allValues and given then search its option
 * list by name. The parsed words are pointers into the caller's arguments, not copies, so those
 * must outlive them. Messages go to standard error, and the two functions that print them return
 * the exit status for the command to pass on.
 */
#include "quentar_archive/options.h"

#include <cstdio>
#include <cstring>

#include "platform/c_runtime.h"

namespace quentar::companion {
namespace {

const KnownOption* findKnown(const std::vector<KnownOption>& known, const char* word) {
    for (const KnownOption& option : known) {
        if (std::strcmp(option.name, word) == 0) return &option;
    }
    return nullptr;
}

}  // namespace

bool parseWords(const Arguments& arguments, const std::vector<KnownOption>& known,
                ParsedWords& parsed, std::string& problem) {
    parsed = ParsedWords{};
    bool optionsEnded = false;
    for (int i = 0; i < arguments.count; ++i) {
        const char* word = arguments.words[i];
        // A word with a single dash, such as "-x", counts as positional, and so does everything
        // after a bare "--".
        if (optionsEnded || std::strncmp(word, "--", 2) != 0) {
            parsed.positional.push_back(word);
            continue;
        }
        if (word[2] == '\0') {
            optionsEnded = true;
            continue;
        }
        const KnownOption* option = findKnown(known, word);
        if (option == nullptr) {
            problem = std::string("unknown option ") + word;
            return false;
        }
        const char* value = nullptr;
        if (option->takesValue) {
            if (i + 1 >= arguments.count) {
                problem = std::string(word) + " needs a value";
                return false;
            }
            // The next word is taken as the value whatever it looks like, so "--entries --all"
            // gives --entries the value "--all". Advancing the index keeps that word from being
            // read again as an option.
            value = arguments.words[++i];
        }
        parsed.options.emplace_back(option->name, value);
    }
    return true;
}

// A null result also comes from an option that takes no value, so its presence has to be asked for
// with given.
const char* lastValue(const ParsedWords& parsed, const char* name) {
    const char* value = nullptr;
    for (const auto& [option, optionValue] : parsed.options) {
        if (std::strcmp(option, name) == 0) value = optionValue;
    }
    return value;
}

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

// No sign, space or empty text is accepted. After a failure the value may hold the digits read so
// far and must not be used.
bool parseDecimal(const char* text, std::uint64_t limit, std::uint64_t& value) {
    if (*text == '\0') return false;
    value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        // Checked after each digit, so the value never exceeds the limit before it is multiplied
        // again; this rules out overflow for limits up to about 1.8e18. With a limit of 255, "256"
        // goes 2, 25, 256 and is refused.
        if (value > limit) return false;
    }
    return true;
}

// To become platform::convertHexWord, the conversion of the tool's mode word, once the platform
// layer has it.
std::uint32_t hexWordOf(const char* text) { return platform::convertHexWord(text); }

int failWith(const std::string& message) {
    std::fprintf(stderr, "quentar-archive: %s\n", message.c_str());
    return EXIT_FAILED;
}

int usageProblem(const std::string& message) {
    std::fprintf(stderr, "quentar-archive: %s\n", message.c_str());
    return EXIT_USAGE;
}

}  // namespace quentar::companion
