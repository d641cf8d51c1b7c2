// The names a file may take: the Windows rule (built and checked on every system), and the
// POSIX backend's, which takes every component.
#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace quentar::platform {
namespace {

struct Row {
    const char* component;
    const char* reason;  // nullptr: an ordinary name
};

const Row kWindowsRows[] = {
    {"A.TXT", nullptr},
    {"CONSOLE.TXT", nullptr},
    {"COM10", nullptr},
    {"COM0x", nullptr},
    {"..data", nullptr},
    {"(listfile)", nullptr},
    {"C:", "a colon (a drive letter or a stream)"},
    {"A.TXT:stream", "a colon (a drive letter or a stream)"},
    {"a:b.txt", "a colon (a drive letter or a stream)"},
    {"CON", "a device name"},
    {"nul.txt", "a device name"},
    {"Com1", "a device name"},
    {"LPT9.LOG", "a device name"},
    {"aux .txt", "a device name"},
    {"aux.txt", "a device name"},
    {"PRN.a.b", "a device name"},
    {"COM\xC2\xB9", "a device name"},
    {"LPT\xB3", "a device name"},
    {"CONIN$", "a device name"},
    {"clock$.x", "a device name"},
    {"end.", "a component ending in a dot or a space"},
    {"a ", "a component ending in a dot or a space"},
    {"a?b", "a character Windows refuses in names"},
    {"a<b", "a character Windows refuses in names"},
    {"a>b", "a character Windows refuses in names"},
    {"a\"b", "a character Windows refuses in names"},
    {"a|b", "a character Windows refuses in names"},
    {"a*", "a character Windows refuses in names"},
};

TEST(WindowsNameFault, RefusesColonsReservedCharactersTrailingDotsAndDevices) {
    for (const Row& row : kWindowsRows) {
        const char* fault = windowsNameFault(row.component);
        if (row.reason == nullptr) {
            EXPECT_EQ(fault, nullptr) << row.component;
        } else {
            ASSERT_NE(fault, nullptr) << row.component;
            EXPECT_STREQ(fault, row.reason) << row.component;
        }
    }
}

// What only Windows refuses is an ordinary name here.
TEST(NameFault, PosixTakesEveryComponent) {
    for (const Row& row : kWindowsRows)
        EXPECT_EQ(nameFault(row.component), nullptr) << row.component;
}

}  // namespace
}  // namespace quentar::platform
