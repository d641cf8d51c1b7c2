// The mode text read as the Windows run-time's 32-bit strtoul with base 16 reads it.
#include "platform/c_runtime.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quentar::platform {
namespace {

struct Conversion {
    const char* text;
    std::uint32_t value;
};

TEST(ConvertHexWord, ReadsAsThe32BitRunTime) {
    const Conversion conversions[] = {
        {"", 0},
        {"0", 0},
        {"23", 0x23},
        {"aBcDeF", 0xABCDEF},
        {"0x23", 0x23},
        {"0X23", 0x23},
        {" \t\n\v\f\r23", 0x23},
        {"+23", 0x23},
        {"1z", 1},
        {"zz", 0},
        {"x1", 0},
        {"0x", 0},
        {"0xg", 0},
        {"0x0x1", 0},
        {"- 1", 0},
        {"+-1", 0},
        {"\xA0"
         "1",
         0},
        {"000000000000000000023", 0x23},
        {"ffffffff", 0xFFFFFFFF},
        // Beyond 32 bits the value stays at the largest word, whatever digits follow.
        {"100000000", 0xFFFFFFFF},
        {"100000010", 0xFFFFFFFF},
        {"123456789abcdef", 0xFFFFFFFF},
        // A minus sign negates the word modulo 2^32, the saturated one too.
        {"-1", 0xFFFFFFFF},
        {"-0x1", 0xFFFFFFFF},
        {"-23", 0xFFFFFFDD},
        {"-ffffffff", 1},
        {"-100000000", 1},
        {"-0", 0},
    };
    for (const Conversion& c : conversions) {
        EXPECT_EQ(convertHexWord(c.text), c.value) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace quentar::platform
