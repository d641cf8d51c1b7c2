// Patterns over stored names: `*` any run (folder separators too), `?` one byte (one character
// of a code page of several bytes), a to z without
// regard to case, `/` and `\` alike; a table of cases, patterns longer than one word of states,
// hostile patterns against long names, and a cross-check against a plain recursive matcher.
#include "archive/format/name_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quentar::archive {
namespace {

bool matches(const std::string& pattern, const std::string& name) {
    return matchesNamePattern(compileNamePattern(pattern), name);
}

TEST(NamePattern, MatchesByTheTable) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        // A run of any bytes, none included, across folders.
        {"*", "", true},
        {"*", "UNITS\\HUMAN\\FOOTMAN.MDX", true},
        {"*.mdx", "UNITS\\HUMAN\\FOOTMAN.MDX", true},
        {"*.mdx", "FOOTMAN.MDX.BAK", false},
        {"units\\*", "UNITS\\HUMAN\\FOOTMAN.MDX", true},
        {"units\\*", "UNITS", false},
        {"units\\*", "UNITSX\\A", false},
        {"*\\footman.mdx", "UNITS\\HUMAN\\FOOTMAN.MDX", true},
        {"*\\footman.mdx", "FOOTMAN.MDX", false},
        {"a*b*c", "ABC", true},
        {"a*b*c", "AXXBYYC", true},
        {"a*b*c", "ACB", false},
        {"a*b*c", "ABCX", false},
        {"**", "ANYTHING", true},
        {"a**b", "AB", true},
        {"*a*", "BAB", true},
        {"*a*", "BBB", false},
        // One byte, exactly.
        {"?", "A", true},
        {"?", "", false},
        {"?", "AB", false},
        {"a?c", "ABC", true},
        {"a?c", "AC", false},
        {"?*", "", false},
        {"*?", "X", true},
        {"a\\?", "A\\B", true},
        {"a?b", "A\\B", true},
        {"caf?", "CAF\xE9", true},
        {"caf?", "CAF\xC3\xA9", false},  // two bytes in UTF-8
        // Case as the archive folds it: a to z only.
        {"war3map.j", "WAR3MAP.J", true},
        {"WAR3MAP.J", "war3map.j", true},
        {"caf\xE9", "CAF\xC9", false},
        {"caf\xE9", "caf\xE9", true},
        // `/` and `\` alike, either side.
        {"units/human/*", "UNITS\\HUMAN\\A.MDX", true},
        {"units\\human\\*", "UNITS/HUMAN/A.MDX", true},
        {"a/b", "A\\B", true},
        // No classes and no escapes.
        {"[a].txt", "[A].TXT", true},
        {"[a].txt", "A.TXT", false},
        {"a.txt", "A.TXT", true},
        {"a.txt", "AXTXT", false},
        // The whole name, not a part of it.
        {"a", "AA", false},
        {"", "", true},
        {"", "A", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches(c.pattern, c.name), c.match) << c.pattern << " against " << c.name;
    }
}

// In a code page whose characters take several bytes, `?` takes one character and no `*` or `?`
// ends inside one: a byte of a backslash or a letter that is the second half of a character is
// no separator and no letter.
TEST(NamePattern, AQuestionMarkIsOneCharacterOfTheCodePage) {
    unsigned char utf8[256];
    unsigned char dbcs[256];  // as code page 932: 0x81-0x9F and 0xE0-0xFC lead two bytes
    for (unsigned byte = 0; byte < 256; ++byte) {
        utf8[byte] = static_cast<unsigned char>(byte >= 0xF0 && byte <= 0xF4   ? 4
                                                : byte >= 0xE0 && byte <= 0xEF ? 3
                                                : byte >= 0xC2 && byte <= 0xDF ? 2
                                                                               : 1);
        dbcs[byte] = static_cast<unsigned char>(
            (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC) ? 2 : 1);
    }
    const struct {
        const unsigned char* lengths;
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {utf8, "caf?", "CAF\xC3\xA9", true},
        {utf8, "caf??", "CAF\xC3\xA9", false},
        {utf8, "?", "\xE2\x82\xAC", true},
        {utf8, "??", "\xF0\x9F\x98\x80X", true},
        {utf8, "*\xA9", "CAF\xC3\xA9", false},  // a star never ends inside a character
        {utf8, "*\xC3\xA9", "CAF\xC3\xA9", true},
        {utf8, "caf?.txt", "CAF\xC3\xA9.TXT", true},
        {utf8, "caf\xC3", "CAF\xC3", true},  // a character cut short is its bytes
        {dbcs, "??.txt", "\x93\xFA\x96\x7B.TXT", true},
        {dbcs, "?.txt", "\x93\xFA\x96\x7B.TXT", false},
        {dbcs, "*\\*", "\x95\x5C.TXT", false},  // 0x5C is the second half of a character
        {dbcs, "*\\*", "A\\\x95\x5C.TXT", true},
        {dbcs, "*a*", "\x82\x61", false},  // and so is 0x61 here
        {dbcs, "?a",
         "\x82\x61"
         "A",
         true},
        {dbcs, "a?c", "ABC", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchesNamePattern(compileNamePattern(c.pattern, c.lengths), c.name), c.match)
            << c.pattern << " against " << c.name;
    }
    // Below a folder: only a star that asks for at most one character takes every run.
    EXPECT_TRUE(matchesEveryNameBelow(compileNamePattern("units\\*", dbcs), "UNITS"));
    EXPECT_TRUE(matchesEveryNameBelow(compileNamePattern("units\\?*", dbcs), "UNITS"));
    EXPECT_FALSE(matchesEveryNameBelow(compileNamePattern("units\\??*", dbcs), "UNITS"));
}

TEST(NamePattern, IsAPatternOnlyWithAStarOrAQuestionMark) {
    EXPECT_TRUE(isNamePattern("*.txt"));
    EXPECT_TRUE(isNamePattern("a?c"));
    EXPECT_FALSE(isNamePattern("units\\a.txt"));
    EXPECT_FALSE(isNamePattern("[a].txt"));
    EXPECT_FALSE(isNamePattern(""));
}

TEST(NamePattern, PlainNamesTakeTheArchivesSeparator) {
    EXPECT_EQ(withArchiveSeparators("units/human/a.mdx"), "units\\human\\a.mdx");
    EXPECT_EQ(withArchiveSeparators("units\\a.mdx"), "units\\a.mdx");
    EXPECT_EQ(withArchiveSeparators("/"), "\\");
    EXPECT_EQ(withArchiveSeparators(""), "");
}

TEST(NamePattern, NamesCompareAsTheArchiveComparesThem) {
    EXPECT_EQ(comparedName("Units/Human\\a.mdx"), "UNITS\\HUMAN\\A.MDX");
    EXPECT_EQ(comparedName("caf\xE9 z"), "CAF\xE9 Z");
    EXPECT_EQ(comparedName(std::string("a\0b", 3)), std::string("A\0B", 3));
}

// States beyond the first 64-bit word: the carry between words must not lose a position.
TEST(NamePattern, PatternsLongerThanOneWordOfStates) {
    for (const std::size_t length : {62u, 63u, 64u, 65u, 127u, 128u, 129u, 300u}) {
        const std::string name(length, 'A');
        EXPECT_TRUE(matches(std::string(length, '?'), name)) << length;
        EXPECT_FALSE(matches(std::string(length + 1, '?'), name)) << length;
        EXPECT_FALSE(matches(std::string(length - 1, '?'), name)) << length;
        EXPECT_TRUE(matches(std::string(length, 'a'), name)) << length;
        EXPECT_TRUE(matches(std::string(length - 1, 'a') + "*", name + "XYZ")) << length;
        EXPECT_FALSE(matches(std::string(length - 1, 'a') + "*b", name + "XYZ")) << length;
        const std::string anyThenB = std::string(1, '*').append(length - 1, '?').append(1, 'b');
        EXPECT_TRUE(matches(anyThenB, std::string("XY").append(name).append(1, 'B'))) << length;
        std::string oneOff = name;
        oneOff[length / 2] = 'B';
        EXPECT_FALSE(matches(std::string(length, 'a'), oneOff)) << length;
        EXPECT_TRUE(matches(std::string(length / 2, 'a') + "?*", oneOff)) << length;
    }
}

// Patterns that make a backtracking matcher try every way of splitting the name: a million
// bytes against many stars would not end in any time if the matcher backtracked.
TEST(NamePattern, HostilePatternsAgainstALongNameEnd) {
    const std::string name(1'000'000, 'A');
    std::string stars;
    for (int i = 0; i < 40; ++i) stars += "*a";
    EXPECT_FALSE(matches(stars + "*b", name));
    EXPECT_TRUE(matches(stars + "*", name));
    EXPECT_TRUE(matches(stars + "*b", name + "B"));
    EXPECT_FALSE(matches("*?*?*?*?*?*?*?*?*?*?*b", name));
    EXPECT_TRUE(matches("*a?a?a?a?a?a?a?a?a", name));
    EXPECT_FALSE(matches(std::string(200, '*') + std::string(100, 'a') + "b*", name));
}

// An independent second matcher, recursive and plain (exponential, so only for short inputs),
// against the one under test on random patterns and names over a small alphabet.
bool referenceMatch(const char* pattern, const char* name) {
    auto same = [](char p, char n) {
        auto fold = [](char c) {
            if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
            return c == '/' ? '\\' : c;
        };
        return p == '?' || fold(p) == fold(n);
    };
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') {
        for (const char* rest = name;; ++rest) {
            if (referenceMatch(pattern + 1, rest)) return true;
            if (*rest == '\0') return false;
        }
    }
    return *name != '\0' && same(*pattern, *name) && referenceMatch(pattern + 1, name + 1);
}

TEST(NamePattern, AgreesWithAPlainRecursiveMatcher) {
    std::mt19937 random(19);
    const std::string patternBytes = "aAb/\\*?";
    const std::string nameBytes = "aAbB/\\";
    int matched = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string pattern;
        std::string name;
        for (auto i = random() % 7; i > 0; --i) pattern += patternBytes[random() % 7];
        for (auto i = random() % 9; i > 0; --i) name += nameBytes[random() % 6];
        const bool expected = referenceMatch(pattern.c_str(), name.c_str());
        matched += expected ? 1 : 0;
        ASSERT_EQ(matches(pattern, name), expected) << pattern << " against " << name;
    }
    // Both outcomes are well represented, so the comparison means something.
    EXPECT_GT(matched, 1000);
    EXPECT_LT(matched, 18000);
}

TEST(NamePattern, MatchesEveryNameBelowAFolderByTheTable) {
    const struct {
        const char* pattern;
        const char* folder;
        bool every;
    } cases[] = {
        {"units\\*", "units", true},
        {"units/*", "UNITS", true},
        {"units*", "units", true},
        {"*", "units", true},
        {"u*\\?*", "units", true},
        {"units\\?*", "units", true},
        {"units\\*?", "units", true},
        {"*\\*", "units\\human", true},
        {"units\\*", "units\\human", true},
        // Some name below is left out.
        {"units\\*.mdx", "units", false},
        {"units\\??*", "units", false},  // not units\a
        {"units\\?", "units", false},    // not units\ab
        {"units", "units", false},       // the folder's own name, nothing below it
        {"units\\*", "unit", false},
        {"units\\a*", "units", false},
        {"*b", "units", false},
        {"", "units", false},
        // A `*` that takes the folder's separator too.
        {"*\\?*", "units", true},
        {"*\\?", "units", false},  // not units\ab
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchesEveryNameBelow(compileNamePattern(c.pattern), c.folder), c.every)
            << c.pattern << " below " << c.folder;
    }
}

// Against every name below the folder up to a length past the pattern's, over bytes that
// include one the patterns never spell: beyond that length a pattern has nothing more to ask.
TEST(NamePattern, MatchesEveryNameBelowAgreesWithEveryNameTried) {
    std::mt19937 random(23);
    const std::string patternBytes = "aAb/\\*?";
    const std::string nameBytes = "aAbB/\\";
    const std::string belowBytes = "aB\\z";
    int every = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string pattern;
        std::string folder;
        for (auto i = random() % 6; i > 0; --i) pattern += patternBytes[random() % 7];
        for (auto i = 1 + random() % 3; i > 0; --i) folder += nameBytes[random() % 6];
        // Each continuation of 1 to the pattern's length + 1 bytes, as a number in base 4.
        bool all = true;
        for (std::size_t length = 1; all && length <= pattern.size() + 1; ++length) {
            std::size_t count = 1;
            for (std::size_t i = 0; i < length; ++i) count *= belowBytes.size();
            for (std::size_t n = 0; all && n < count; ++n) {
                std::string name = folder + "\\";
                for (std::size_t digits = n, i = 0; i < length; ++i, digits /= belowBytes.size()) {
                    name += belowBytes[digits % belowBytes.size()];
                }
                all = referenceMatch(pattern.c_str(), name.c_str());
            }
        }
        every += all ? 1 : 0;
        ASSERT_EQ(matchesEveryNameBelow(compileNamePattern(pattern), folder), all)
            << pattern << " below " << folder;
    }
    EXPECT_GT(every, 50);
    EXPECT_LT(every, 1400);
}

}  // namespace
}  // namespace quentar::archive
