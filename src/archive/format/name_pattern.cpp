#include "archive/format/name_pattern.h"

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

NamePattern compileNamePattern(std::string_view pattern) {
    std::string positions;
    for (char c : pattern) {
        if (c == ANY_RUN && !positions.empty() && positions.back() == ANY_RUN) continue;
        positions += c;
    }
    NamePattern compiled;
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
    return compiled;
}

bool matchesNamePattern(const NamePattern& pattern, std::string_view name) {
    const std::uint32_t words = pattern.words;
    if (words == 0) return false;  // not compiled
    // The states reached so far; most patterns need one word.
    std::uint64_t inPlace[4] = {};
    std::vector<std::uint64_t> onHeap;
    std::uint64_t* set = inPlace;
    if (words > 4) {
        onHeap.assign(words, 0);
        set = onHeap.data();
    }
    const std::uint64_t* stars = pattern.stars.data();
    set[0] = 1;
    passOverStars(set, stars, words);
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
    const std::uint32_t end = pattern.states - 1;
    return (set[end / 64] >> (end % 64) & 1) != 0;
}

}  // namespace quentar::archive
