#include "archive/format/name_pattern.h"

#include <algorithm>
#include <array>

#include "archive/format/names.h"

namespace quentar::archive {
namespace {

constexpr char ANY_RUN = '*';
constexpr char ANY_BYTE = '?';
constexpr char ARCHIVE_SEPARATOR = '\\';

// Every byte as names compare: upper-cased as the archive upper-cases, `/` read as `\`.
std::array<unsigned char, 256> comparedBytes() {
    std::array<unsigned char, 256> compared{};
    for (unsigned value = 0; value < compared.size(); ++value) {
        char text[2] = {static_cast<char>(value), '\0'};
        upperCaseInPlace(text);
        compared[value] = static_cast<unsigned char>(text[0] == '/' ? ARCHIVE_SEPARATOR : text[0]);
    }
    return compared;
}

// A state at a `*` also stands at the position behind it, as the run may be empty. Runs of `*`
// are one state, so the state behind a `*` is never one itself and one pass reaches all.
void passOverStars(std::uint64_t* set, const std::uint64_t* stars, std::uint32_t words) {
    std::uint64_t carry = 0;
    for (std::uint32_t w = 0; w < words; ++w) {
        const std::uint64_t atStar = set[w] & stars[w];
        set[w] |= atStar << 1 | carry;
        carry = atStar >> 63;
    }
}

}  // namespace

bool isNamePattern(std::string_view word) {
    return word.find_first_of("*?") != std::string_view::npos;
}

std::string withArchiveSeparators(std::string_view name) {
    std::string spelled(name);
    for (char& c : spelled) {
        if (c == '/') c = ARCHIVE_SEPARATOR;
    }
    return spelled;
}

std::string comparedName(std::string_view name) {
    static const std::array<unsigned char, 256> compared = comparedBytes();
    std::string text(name);
    for (char& c : text) c = static_cast<char>(compared[static_cast<unsigned char>(c)]);
    return text;
}

NamePattern compileNamePattern(std::string_view pattern, const unsigned char* characterLengths) {
    std::string positions;
    for (char c : pattern) {
        if (c == ANY_RUN && !positions.empty() && positions.back() == ANY_RUN) continue;
        positions += c;
    }
    NamePattern compiled;
    if (characterLengths != nullptr && std::any_of(characterLengths, characterLengths + 256,
                                                   [](unsigned char n) { return n > 1; })) {
        compiled.characterLengths.assign(characterLengths, characterLengths + 256);
    }
    compiled.states = static_cast<std::uint32_t>(positions.size() + 1);
    compiled.words = (compiled.states + 63) / 64;
    compiled.advanceOn.assign(std::size_t{256} * compiled.words, 0);
    compiled.stars.assign(compiled.words, 0);
    const std::array<unsigned char, 256> compared = comparedBytes();
    for (std::uint32_t i = 0; i < positions.size(); ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        const std::uint32_t word = i / 64;
        const char c = positions[i];
        if (c == ANY_RUN) {
            compiled.stars[word] |= bit;
            continue;
        }
        const unsigned char wanted = compared[static_cast<unsigned char>(c)];
        for (std::uint32_t byte = 0; byte < 256; ++byte) {
            if (c == ANY_BYTE || compared[byte] == wanted) {
                compiled.advanceOn[std::size_t{byte} * compiled.words + word] |= bit;
            }
        }
    }
    // From the end backwards: the end asks for nothing more.
    compiled.rests.assign(compiled.states, PatternRest{true, false, 0});
    for (std::size_t i = positions.size(); i-- > 0;) {
        PatternRest rest = compiled.rests[i + 1];
        if (positions[i] == ANY_RUN) {
            rest.star = true;
        } else if (positions[i] == ANY_BYTE) {
            ++rest.bytes;
        } else {
            rest.anyBytes = false;
        }
        compiled.rests[i] = rest;
    }
    return compiled;
}

namespace {

// runOver in a code page whose characters may take several bytes: a character's bytes are
// taken one by one by the states that ask for those bytes, while a state at a `?` moves on and
// one at a `*` stays only once the whole character is taken.
bool runOverCharacters(const NamePattern& pattern, std::string_view name, std::uint64_t* set) {
    const std::uint32_t words = pattern.words;
    const std::uint64_t* stars = pattern.stars.data();
    std::vector<std::uint64_t> questions(words, 0);
    std::vector<std::uint64_t> literal(words, 0);
    // The `?` states take every byte and are no `*`; the states of a byte of their own take
    // only some bytes.
    for (std::uint32_t w = 0; w < words; ++w) {
        std::uint64_t every = ~std::uint64_t{0};
        for (std::uint32_t byte = 0; byte < 256; ++byte)
            every &= pattern.advanceOn[byte * words + w];
        questions[w] = every & ~stars[w];
    }
    for (std::uint32_t w = 0; w < words; ++w) literal[w] = ~questions[w] & ~stars[w];
    std::vector<std::uint64_t> through(words, 0);
    for (std::size_t at = 0; at < name.size();) {
        const auto first = static_cast<unsigned char>(name[at]);
        std::size_t length = pattern.characterLengths[first];
        if (length == 0 || length > name.size() - at) length = 1;
        // The byte states, through every byte of the character.
        for (std::uint32_t w = 0; w < words; ++w) through[w] = set[w] & literal[w];
        for (std::size_t k = 0; k < length; ++k) {
            const std::uint64_t* advance =
                pattern.advanceOn.data() +
                std::size_t{static_cast<unsigned char>(name[at + k])} * words;
            std::uint64_t carry = 0;
            for (std::uint32_t w = 0; w < words; ++w) {
                const std::uint64_t moving = through[w] & advance[w];
                // Within a character only the byte states go on.
                through[w] =
                    (moving << 1 | carry) & (k + 1 < length ? literal[w] : ~std::uint64_t{0});
                carry = moving >> 63;
            }
        }
        std::uint64_t carry = 0;
        std::uint64_t any = 0;
        for (std::uint32_t w = 0; w < words; ++w) {
            const std::uint64_t moving = set[w] & questions[w];
            set[w] = through[w] | moving << 1 | carry | (set[w] & stars[w]);
            carry = moving >> 63;
            any |= set[w];
        }
        if (any == 0) return false;
        passOverStars(set, stars, words);
        at += length;
    }
    return true;
}

// The states a pattern stands in after `name`, into `set` (`pattern.words` words); false when
// none is left, which no further byte changes.
bool runOver(const NamePattern& pattern, std::string_view name, std::uint64_t* set) {
    const std::uint32_t words = pattern.words;
    const std::uint64_t* stars = pattern.stars.data();
    set[0] = 1;
    passOverStars(set, stars, words);
    if (!pattern.characterLengths.empty()) return runOverCharacters(pattern, name, set);
    for (const char c : name) {
        const std::uint64_t* advance =
            pattern.advanceOn.data() + std::size_t{static_cast<unsigned char>(c)} * words;
        // A state that takes the byte moves one position on; one at a `*` stays. The last
        // position is never a `*` nor takes a byte, so nothing moves beyond the end.
        std::uint64_t carry = 0;
        std::uint64_t any = 0;
        for (std::uint32_t w = 0; w < words; ++w) {
            const std::uint64_t moving = set[w] & advance[w];
            set[w] = moving << 1 | carry | (set[w] & stars[w]);
            carry = moving >> 63;
            any |= set[w];
        }
        if (any == 0) return false;
        passOverStars(set, stars, words);
    }
    return true;
}

// A set of states for a pattern; most patterns need one word.
struct StateSet {
    std::uint64_t inPlace[4] = {};
    std::vector<std::uint64_t> onHeap;
    std::uint64_t* words = inPlace;
    explicit StateSet(std::uint32_t count) {
        if (count > 4) {
            onHeap.assign(count, 0);
            words = onHeap.data();
        }
    }
    bool holds(std::uint32_t state) const { return (words[state / 64] >> (state % 64) & 1) != 0; }
};

}  // namespace

bool matchesNamePattern(const NamePattern& pattern, std::string_view name) {
    if (pattern.words == 0) return false;  // not compiled
    StateSet set(pattern.words);
    return runOver(pattern, name, set.words) && set.holds(pattern.states - 1);
}

bool matchesEveryNameBelow(const NamePattern& pattern, std::string_view folder) {
    if (pattern.words == 0) return false;  // not compiled
    StateSet set(pattern.words);
    const std::string below = std::string(folder) + ARCHIVE_SEPARATOR;
    if (!runOver(pattern, below, set.words)) return false;
    // What follows is any run of one byte or more. A state whose rest asks for a byte of its
    // own fails a run of bytes it does not ask for; the others take any run of the lengths
    // they ask for. So every run is matched when those lengths together reach from 1 on: some
    // `*` rest from m bytes on, and the lengths below m each asked for exactly.
    std::uint32_t fromOn = UINT32_MAX;
    std::vector<bool> exactly;
    for (std::uint32_t state = 0; state < pattern.states; ++state) {
        if (!set.holds(state) || !pattern.rests[state].anyBytes) continue;
        const PatternRest& rest = pattern.rests[state];
        if (rest.star) {
            fromOn = std::min(fromOn, rest.bytes);
            continue;
        }
        if (exactly.size() <= rest.bytes) exactly.resize(rest.bytes + 1, false);
        exactly[rest.bytes] = true;
    }
    if (fromOn == UINT32_MAX) return false;
    // Where a character may take several bytes, a run of bytes holds fewer `?` than it has
    // bytes: only a `*` that asks for at most one character takes every run.
    if (!pattern.characterLengths.empty()) return fromOn <= 1;
    for (std::uint32_t length = 1; length < fromOn; ++length) {
        if (length >= exactly.size() || !exactly[length]) return false;
    }
    return true;
}

}  // namespace quentar::archive
