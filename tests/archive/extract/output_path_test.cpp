// The path below its folder that extract --all writes an entry to: every name kept below it, the
// rest refused, what only a system's own rule can refuse left to that rule.
#include "archive/extract/output_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_names.h"

namespace quentar::archive {
namespace {

TEST(OutputPath, KeepsNamesBelowTheFolderAndRefusesTheRest) {
    struct Row {
        const char* name;
        std::vector<std::string> components;  // empty: refused
        const char* reason;
    };
    const Row rows[] = {
        {"A.TXT", {"A.TXT"}, ""},
        {"Units\\Human\\Footman.mdx", {"Units", "Human", "Footman.mdx"}, ""},
        {"a/b\\c", {"a", "b", "c"}, ""},
        {"(listfile)", {"(listfile)"}, ""},
        {"CONSOLE.TXT", {"CONSOLE.TXT"}, ""},
        {"COM10", {"COM10"}, ""},
        {"x\\..data", {"x", "..data"}, ""},
        {"", {}, "an empty name"},
        {"\\WINDOWS\\A.DLL", {}, "an absolute path"},
        {"/etc/passwd", {}, "an absolute path"},
        {"..\\A.TXT", {}, "a . or .. component"},
        {"a\\..\\..\\b", {}, "a . or .. component"},
        {"a/../b", {}, "a . or .. component"},
        {".\\a", {}, "a . or .. component"},
        {"..", {}, "a . or .. component"},
        {"a\\\\b", {}, "an empty component"},
        {"a\\", {}, "an empty component"},
        {"a\x01", {}, "a control character"},
        {"a\nb", {}, "a control character"},
        {"a\x7F\\b", {}, "a control character"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> components;
        std::string reason;
        const bool safe = safeComponentsOf(row.name, components, reason);
        EXPECT_EQ(safe, !row.components.empty()) << row.name;
        EXPECT_EQ(components, row.components) << row.name;
        if (!safe) {
            EXPECT_EQ(reason, row.reason) << row.name;
        }
    }
}

// Names that only a system's own rule can refuse (Windows refuses each of them): refused
// exactly when platform::nameFault refuses the component named, and with its reason.
TEST(OutputPath, LeavesTheRestToTheSystemsOwnRule) {
    struct Row {
        const char* name;
        std::vector<std::string> components;
        const char* judged;  // the component the system's rule may refuse
    };
    const Row rows[] = {
        {"C:\\A.TXT", {"C:", "A.TXT"}, "C:"},
        {"A.TXT:stream", {"A.TXT:stream"}, "A.TXT:stream"},
        {"dir\\nul.txt", {"dir", "nul.txt"}, "nul.txt"},
        {"aux.txt", {"aux.txt"}, "aux.txt"},
        {"LPT9.LOG", {"LPT9.LOG"}, "LPT9.LOG"},
        {"end.", {"end."}, "end."},
        {"a \\b", {"a ", "b"}, "a "},
        {"a?b", {"a?b"}, "a?b"},
        {"a<b|c*", {"a<b|c*"}, "a<b|c*"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> components;
        std::string reason;
        const bool safe = safeComponentsOf(row.name, components, reason);
        const char* fault = platform::nameFault(row.judged);
        EXPECT_EQ(safe, fault == nullptr) << row.name;
        if (safe) {
            EXPECT_EQ(components, row.components) << row.name;
        } else {
            EXPECT_EQ(reason, fault) << row.name;
        }
    }
}

}  // namespace
}  // namespace quentar::archive
