// Running a program as a child process in a directory of its own, with its standard output
// and standard error captured, for the tests that drive the built binaries.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quentar::testing {

struct ChildResult {
    bool exited = false;  // false: ended by a signal, or could not be started
    int exitCode = -1;
    int signal = 0;
    bool watchdogFired = false;  // killed because it ran past ChildSetup::watchdogSeconds
    std::string out;
    std::string err;
};

// How the child starts, besides its arguments. By default its standard input is the null
// device and its standard output and error are captured.
struct ChildSetup {
    int standardInput = -1;          // a descriptor it reads as standard input; -1: the null device
    std::vector<int> closedStreams;  // standard descriptors (0, 1, 2) it starts without
    bool outputReaderGone = false;   // standard output a pipe whose reader has gone
    std::uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes; 0: none
    // RLIMIT_AS in bytes; 0: none. Every allocation and mapping counts, touched or not, so a
    // bound on memory that no allocator or lazy mapping can slip past (not under AddressSanitizer,
    // whose shadow takes terabytes of address space).
    std::uint64_t addressSpaceLimit = 0;
    // A child that has not ended after this long is killed, so that a hang fails a test
    // instead of stopping it; 0: waits for ever.
    double watchdogSeconds = 0;
    // Called each time the child stops itself (SIGSTOP), before it is continued.
    std::function<void()> onStop;
    // Run as this user and group id (a process running as root can do that); -1: as the caller.
    long long userId = -1;
};

// Runs argv[0] (searched in PATH when it holds no slash) with the given arguments in `workDir`.
ChildResult runChild(const std::vector<std::string>& argv, const std::string& workDir,
                     const ChildSetup& setup = {});

// Runs `body` in a forked child and returns its exit status (what `body` returned), or -1 when
// the child ended otherwise or ran past `watchdogSeconds` (it is killed then).
int runInChild(const std::function<int()>& body, double watchdogSeconds);

// Waits for the child `pid` and records how it ended in `result`.
void waitForChild(int pid, ChildResult& result);

// A command prefix split on spaces, e.g. "wine /path/QUENTAR.EXE".
std::vector<std::string> splitCommand(const std::string& command);

// A fresh directory under the system's temporary directory, removed with everything in it when
// the record goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
    std::string operator/(const std::string& relative) const { return path + "/" + relative; }
};

// Every regular file below `dir` with its bytes, keyed by the path relative to `dir`. A file
// above kWholeSnapshotLimit is told by its size, its allocated blocks and its first and last MiB.
inline constexpr unsigned long long kWholeSnapshotLimit = 64ull << 20;
std::map<std::string, std::string> snapshotFiles(const std::string& dir);

}  // namespace quentar::testing
