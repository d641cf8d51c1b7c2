/*
 * Runs a program to its end with both outputs captured, and gives tests a self-removing directory
 * and file snapshots to compare before and after. runChild forks, drains the two pipes and only
 * then has waitForChild record the exit code or signal. If a pipe or the fork fails, the result
 * comes back as constructed.
 */
#include "tests/cli/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

ChildResult runChild(const std::vector<std::string>& argv, const std::string& workDir) {
    ChildResult result;
    if (argv.empty()) return result;
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the pipe ends out of the new program; the copies dup2 makes on 1 and 2
    // lack the flag and survive.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        closeQuietly(outPipe[0]);
        closeQuietly(outPipe[1]);
        return result;
    }
    // Built before the fork, because allocating memory is not async-signal-safe. The pointers
    // borrow from argv.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls from here to exec.
        int devNull = ::open("/dev/null", O_RDONLY);
        // A failed setup step exits with 126, a failed exec with 127. _exit skips the exit
        // handlers and stdio buffers inherited from the parent.
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(outPipe[1], 1) < 0 ||
            ::dup2(errPipe[1], 2) < 0 || ::chdir(workDir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // While the parent held a write end, read would never report end of file and the loop below
    // would not finish.
    closeQuietly(outPipe[1]);
    closeQuietly(errPipe[1]);
    if (pid < 0) {
        closeQuietly(outPipe[0]);
        closeQuietly(errPipe[0]);
        return result;
    }
    // Both pipes are watched together: draining one first could deadlock once the child fills the
    // other.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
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
                // poll ignores negative descriptors, and the cleanup after the loop skips them
                // too.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds) closeQuietly(fd.fd);
    waitForChild(pid, result);
    return result;
}

void waitForChild(int pid, ChildResult& result) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

// Splits on any whitespace, without quoting, so a path containing a space becomes two words.
std::vector<std::string> splitCommand(const std::string& command) {
    std::vector<std::string> words;
    std::istringstream stream(command);
    std::string word;
    while (stream >> word) words.push_back(word);
    return words;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quentar-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern is the real path only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::map<std::string, std::string> snapshotFiles(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // Directories are not recorded, so an added empty one does not show.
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
        in.seekg(-static_cast<std::streamoff>(tail.size()), std::ios::end);
        in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        // The block count can reveal a write into a hole between head and tail.
        files[name] = "size " + std::to_string(size) + " blocks " + std::to_string(info.st_blocks) +
                      "\n" + head + tail;
    }
    return files;
}

}  // namespace quentar::testing
