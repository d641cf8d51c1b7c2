// The companion's commands: each is one entry point over the words that follow its name, and
// one row of the table in main.cpp. A command prints its own results and failures and returns
// an exit status; for wrong usage it names the problem and returns EXIT_USAGE, and main adds
// the command's usage.
#pragma once

namespace quentar::companion {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // refused, or something failed
inline constexpr int EXIT_USAGE = 2;   // wrong usage

// The words behind the command's name.
struct Arguments {
    int count;
    char** words;
};

struct Command {
    const char* name;
    const char* synopsis;  // the arguments, as the usage shows them
    const char* summary;   // one line for --help
    int (*run)(const Arguments& arguments);
};

int runNew(const Arguments& arguments);
int runList(const Arguments& arguments);
int runExtract(const Arguments& arguments);
int runVerify(const Arguments& arguments);
int runAdd(const Arguments& arguments);
int runSync(const Arguments& arguments);
int runRemove(const Arguments& arguments);
int runRename(const Arguments& arguments);
int runCompact(const Arguments& arguments);
int runCopy(const Arguments& arguments);

}  // namespace quentar::companion
