// Parts of the companion on their own: the option words, the hexadecimal word of --mode and
// --locale, JSON texts, the names that extract --all refuses to write, and the progress bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion/json_text.h"
#include "companion/options.h"
#include "companion/progress_bar.h"

namespace quentar::companion {
namespace {

// The companion's --mode and --locale are read as the tool reads its mode (the 32-bit strtoul
// with base 16), but a text the tool would quietly read as 0, or as its leading digits, is
// refused.
TEST(HexWord, ReadsAsTheToolButRefusesTextsWithoutDigitsOrWithAnythingBehindThem) {
    struct Row {
        const char* text;
        bool accepted;
        std::uint32_t value;
    };
    const Row rows[] = {
        {"409", true, 0x409},
        {"0x409", true, 0x409},
        {"0X1f", true, 0x1F},
        {"  7", true, 7},
        {" \t+1f", true, 0x1F},
        {"-1", true, 0xFFFFFFFF},
        {"-0x10", true, 0xFFFFFFF0},
        {"0", true, 0},
        {"FFFFFFFF", true, 0xFFFFFFFF},
        {"100000000", true, 0xFFFFFFFF},
        {"123456789abc", true, 0xFFFFFFFF},
        {"00000000000000409", true, 0x409},
        {"zz", false, 0},
        {"23x", false, 0},
        {"12zz", false, 0},
        {"", false, 0},
        {"0x", false, 0},
        {"0xg", false, 0},
        {"12 ", false, 0},
        {"+", false, 0},
        {"- 1", false, 0},
    };
    for (const Row& row : rows) {
        std::uint32_t value = 0x5A5A5A5A;
        EXPECT_EQ(parseHexWord(row.text, value), row.accepted) << '"' << row.text << '"';
        if (row.accepted) {
            EXPECT_EQ(value, row.value) << '"' << row.text << '"';
        }
    }
}

TEST(OptionWords, PositionalsOptionsAndTheirValues) {
    std::vector<std::string> storage = {"a.mpq",      "--listfile", "one", "--json", "x",
                                        "--listfile", "two",        "--",  "--json"};
    std::vector<char*> words;
    for (std::string& word : storage) words.push_back(word.data());
    ParsedWords parsed;
    std::string problem;
    ASSERT_TRUE(parseWords({static_cast<int>(words.size()), words.data()},
                           {{"--listfile", true}, {"--json", false}}, parsed, problem));
    ASSERT_EQ(parsed.positional.size(), 3u);
    EXPECT_STREQ(parsed.positional[0], "a.mpq");
    EXPECT_STREQ(parsed.positional[1], "x");
    EXPECT_STREQ(parsed.positional[2], "--json");  // after --, a word like any other
    ASSERT_EQ(allValues(parsed, "--listfile").size(), 2u);
    EXPECT_STREQ(allValues(parsed, "--listfile")[1], "two");
    EXPECT_STREQ(lastValue(parsed, "--listfile"), "two");
    EXPECT_TRUE(given(parsed, "--json"));
    EXPECT_EQ(lastValue(parsed, "--locale"), nullptr);

    for (const auto& [bad, expected] : {std::pair{"--colour", "unknown option --colour"},
                                        std::pair{"-c", "unknown option -c"},
                                        std::pair{"--listfile", "--listfile needs a value"}}) {
        std::string word = bad;
        char* one[] = {word.data()};
        EXPECT_FALSE(parseWords({1, one}, {{"--listfile", true}}, parsed, problem));
        EXPECT_EQ(problem, expected);
    }
}

TEST(JsonText, EscapesWhatJsonMustAndKeepsValidUtf8) {
    struct Row {
        std::string text;
        std::string json;
    };
    const Row rows[] = {
        {"UNITS\\A.MDX", "\"UNITS\\\\A.MDX\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"\t\n\x1F\x7F", "\"\\u0009\\u000A\\u001F\\u007F\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // UTF-8 kept
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"caf\xE9", "\"caf\\u00E9\""},                             // Latin-1
        {"\xC3", "\"\\u00C3\""},                                   // cut sequence
        {"\xC0\xAF", "\"\\u00C0\\u00AF\""},                        // overlong
        {"\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""},             // surrogate
        {"\xF4\x90\x80\x80", "\"\\u00F4\\u0090\\u0080\\u0080\""},  // past U+10FFFF
    };
    for (const Row& row : rows) EXPECT_EQ(jsonString(row.text), row.json) << row.text;
}

// The bar waits a second, is drawn at most every tenth of a second, says how far the work has
// come and goes again; without a terminal nothing is drawn at all.
TEST(ProgressBar, ShowsOnATerminalAfterASecondAndClearsAgain) {
    using std::chrono::milliseconds;
    ProgressBar quiet;
    quiet.total = 10;
    quiet.terminal = true;
    ::testing::internal::CaptureStderr();
    advanceProgress(quiet, 5);
    clearProgress(quiet);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(quiet.done, 5u);

    ProgressBar piped;
    piped.total = 10;
    piped.start -= milliseconds(2000);
    ::testing::internal::CaptureStderr();
    advanceProgress(piped, 5);
    clearProgress(piped);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ProgressBar shown;
    shown.total = 4;
    shown.terminal = true;
    shown.start -= milliseconds(2000);
    ::testing::internal::CaptureStderr();
    advanceProgress(shown, 1);
    advanceProgress(shown, 1);  // within a tenth of a second of the last drawing: not drawn
    shown.lastShown -= milliseconds(200);
    advanceProgress(shown, 2);
    clearProgress(shown);
    clearProgress(shown);  // gone already: nothing more
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "\r[##########..............................]  25%"
              "\r[########################################] 100%"
              "\r\033[K");
}

}  // namespace
}  // namespace quentar::companion
