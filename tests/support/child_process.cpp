/*
 * Starts programs by fork and exec with both output streams on pipes, and drains the two together
 * with poll so that a child filling one pipe cannot block while the parent waits on the other.
 * When a watchdog or stop callback is set, the same loop also polls the child's state, and
 * otherwise the child is reaped after its pipes close. A forked function gets a simpler wait loop
 * without capture. Temporary directories and file snapshots give tests a place to run children and
 * a way to compare what they left.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quentar::testing {
namespace {

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

void recordStatus(int status, ChildResult& result) {
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

}  // namespace

ChildResult runChild(const std::vector<std::string>& argv, const std::string& workDir,
                     const ChildSetup& setup) {
    ChildResult result;
    if (argv.empty()) return result;
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program; the copies dup2 makes on
    // 1 and 2 do not carry the flag and stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        closeQuietly(outPipe[0]);
        closeQuietly(outPipe[1]);
        return result;
    }
    // Nothing will read what the child prints: its writes meet a pipe without a reader.
    if (setup.outputReaderGone) {
        ::close(outPipe[0]);
        outPipe[0] = -1;
    }
    rlimit sizeLimit{setup.fileSizeLimit, setup.fileSizeLimit};
    rlimit spaceLimit{setup.addressSpaceLimit, setup.addressSpaceLimit};
    std::vector<char*> args;
    // The pointer list is built before the fork because allocating memory in the child is not
    // async-signal-safe. It borrows the strings of `argv`.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls from here to exec.
        int input = setup.standardInput >= 0 ? setup.standardInput : ::open("/dev/null", O_RDONLY);
        // A failed setup step shows up in the parent as a normal exit with code 126, and a failed
        // exec as 127.
        if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(outPipe[1], 1) < 0 ||
            ::dup2(errPipe[1], 2) < 0 || ::chdir(workDir.c_str()) != 0) {
            ::_exit(126);
        }
        // As a shell starts it: a closed pipe ends it unless it says otherwise.
        ::signal(SIGPIPE, SIG_DFL);
        // A write past this limit raises SIGXFSZ, which ends a process by default; the program
        // sees EFBIG only when it ignores or handles that signal.
        if (setup.fileSizeLimit != 0 && ::setrlimit(RLIMIT_FSIZE, &sizeLimit) != 0) ::_exit(126);
        if (setup.addressSpaceLimit != 0 && ::setrlimit(RLIMIT_AS, &spaceLimit) != 0) ::_exit(126);
        for (int stream : setup.closedStreams) ::close(stream);
        // Groups go first and the user id last: once the process has given up root, it may no
        // longer change its groups.
        if (setup.userId >= 0) {
            const auto id = static_cast<uid_t>(setup.userId);
            if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
                ::_exit(126);
            }
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // The parent must drop its write ends, or its reads would never meet end of file.
    closeQuietly(outPipe[1]);
    closeQuietly(errPipe[1]);
    if (pid < 0) {
        closeQuietly(outPipe[0]);
        closeQuietly(errPipe[0]);
        return result;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = outPipe[0] >= 0 ? 2 : 1;
    // With a watchdog or a stop to serve, the child is looked at every few milliseconds.
    const bool watching = setup.watchdogSeconds > 0 || setup.onStop;
    // With watchdogSeconds at 0 this moment has passed at once, so the check in the loop tests for
    // a positive value first.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(setup.watchdogSeconds);
    bool reaped = false;
    while (open > 0 || (watching && !reaped)) {
        if (watching && !reaped) {
            int status = 0;
            // WUNTRACED makes a stopped child visible as well as an ended one; a stop does not
            // reap it, so the loop goes on after SIGCONT.
            const pid_t seen = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
            if (seen == pid && WIFSTOPPED(status)) {
                if (setup.onStop) setup.onStop();
                ::kill(pid, SIGCONT);
            } else if (seen == pid) {
                recordStatus(status, result);
                reaped = true;
            } else if (setup.watchdogSeconds > 0 && std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                // The killed child is not reaped here; a later round collects it and records
                // SIGKILL as its signal.
                result.watchdogFired = true;
            }
        }
        // Both pipes can close while the child still runs. With no descriptor left to poll, a
        // short sleep paces the checks on it.
        if (open == 0) {
            ::usleep(5000);
            continue;
        }
        // The 10 ms timeout brings the loop back to waitpid even when the child prints nothing;
        // with nothing to watch, poll blocks until output or a hang-up.
        if (::poll(fds, 2, watching && !reaped ? 10 : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, and so does the closing loop at the end.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds) closeQuietly(fd.fd);
    // A child must be reaped once only: a second waitpid would fail and leave the status at 0,
    // which reads as a clean exit with code 0.
    if (!reaped) waitForChild(pid, result);
    return result;
}

int runInChild(const std::function<int()>& body, double watchdogSeconds) {
    const pid_t pid = ::fork();
    // _exit skips exit handlers and stdio flushing, so output the parent had buffered before the
    // fork is not written twice. Only the low 8 bits of the result survive: 256 comes back as 0.
    if (pid == 0) ::_exit(body());
    if (pid < 0) return -1;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(watchdogSeconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // Unlike in ChildSetup, 0 does not mean waiting for ever here: the deadline then passes at
        // once.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ChildResult killed;
            // Collects the killed child so that it does not remain a zombie; how it ended is not
            // needed.
            waitForChild(pid, killed);
            return -1;
        }
        ::usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void waitForChild(int pid, ChildResult& result) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    recordStatus(status, result);
}

// Any run of whitespace separates words and quotes have no meaning, so a path with a space in it
// becomes two words. An empty command gives an empty list.
std::vector<std::string> splitCommand(const std::string& command) {
    std::vector<std::string> words;
    std::istringstream stream(command);
    std::string word;
    while (stream >> word) words.push_back(word);
    return words;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quentar-test-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so the string holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing, as an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::map<std::string, std::string> snapshotFiles(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // Directories get no entry of their own, so an empty one leaves no trace in the snapshot.
        if (!entry.is_regular_file()) continue;
        std::string name = std::filesystem::relative(entry.path(), dir).string();
        std::ifstream in(entry.path(), std::ios::binary);
        std::uintmax_t size = entry.file_size();
        if (size <= kWholeSnapshotLimit) {
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[name] = bytes.str();
            continue;
        }
        // A large (sparse) file: its size, the blocks it occupies, and its first and last MiB.
        struct stat info {};
        ::stat(entry.path().c_str(), &info);
        std::string head(1 << 20, '\0');
        std::string tail(1 << 20, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        // Above the 64 MiB limit the two pieces cannot overlap: for a 100 MiB file the head is the
        // first MiB and the tail starts at 99 MiB.
        in.seekg(-static_cast<std::streamoff>(tail.size()), std::ios::end);
        in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        files[name] = "size " + std::to_string(size) + " blocks " + std::to_string(info.st_blocks) +
                      "\n" + head + tail;
    }
    return files;
}

}  // namespace quentar::testing
