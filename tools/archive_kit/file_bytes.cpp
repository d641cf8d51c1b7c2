/*
 * Moves whole files between disk and memory through C streams, turning each failure into one line
 * of text. Both writers share one path that differs only in how the file is opened, and success is
 * reported only after the close. Reading goes in chunks and stops as soon as the size limit would
 * be passed.
 */
#include "archive_kit/file_bytes.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quentar::kit {
namespace {

std::string describe(const char* what, const char* path, int code) {
    std::string text = what;
    text += ' ';
    text += path;
    // A zero code means no system reason is known, so the text ends with the path.
    if (code != 0) {
        text += ": ";
        text += std::strerror(code);
    }
    return text;
}

bool writeAll(std::FILE* file, const Bytes& bytes) {
    std::size_t done = 0;
    // fwrite may take fewer bytes than offered, so the rest is offered again until it takes none.
    // Empty input never enters the loop and counts as written.
    while (done < bytes.size()) {
        std::size_t put = std::fwrite(bytes.data() + done, 1, bytes.size() - done, file);
        if (put == 0) return false;
        done += put;
    }
    return true;
}

bool writeWith(const char* path, const Bytes& bytes, bool mustBeNew, std::string& error) {
    errno = 0;
    std::FILE* file = mustBeNew ? createNewFile(path) : std::fopen(path, "wb");
    if (file == nullptr) {
        error = describe("cannot create", path, errno);
        return false;
    }
    bool ok = writeAll(file, bytes);
    // Taken before fclose, which may change errno.
    int code = errno;
    // Buffered bytes may reach the file only here, so a failed close means a failed write.
    if (std::fclose(file) != 0) ok = false;
    if (!ok) error = describe("cannot write", path, code);
    return ok;
}

}  // namespace

std::FILE* createNewFile(const char* path) {
    // O_EXCL rather than fopen's "x", which not every C run-time of Windows knows.
#ifdef _WIN32
    int fd = ::_open(path, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::_fdopen(fd, "wb");
    if (file == nullptr) ::_close(fd);
#else
    int fd = ::open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    // Until fdopen succeeds the descriptor belongs to this function; afterwards fclose on the
    // stream closes it too.
    if (file == nullptr) ::close(fd);
#endif
    return file;
}

bool readFileBytes(const char* path, Bytes& out, std::string& error) {
    out.clear();
    errno = 0;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        error = describe("cannot open", path, errno);
        return false;
    }
    unsigned char chunk[1 << 16];
    bool ok = true;
    for (;;) {
        std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got > 0) {
            // Checked before the chunk is appended, so the buffer never grows past the limit: a
            // total of 4294967295 bytes is accepted, one more is refused.
            if (out.size() + got > MAX_FILE_BYTES) {
                error = describe("4 GiB or more, too large for an archive:", path, 0);
                ok = false;
                break;
            }
            out.insert(out.end(), chunk, chunk + got);
        }
        // A short read means the end or an error, and ferror tells which. A file of exactly 65536
        // bytes fills the first chunk, then ends on a second read of 0.
        if (got < sizeof chunk) {
            if (std::ferror(file) != 0) {
                error = describe("cannot read", path, errno);
                ok = false;
            }
            break;
        }
    }
    std::fclose(file);
    // A failed read leaves no partial content for the caller.
    if (!ok) out.clear();
    return ok;
}

bool writeNewFile(const char* path, const Bytes& bytes, std::string& error) {
    // The open fails when the file exists, so nothing is ever overwritten.
    return writeWith(path, bytes, true, error);
}

bool writeFileBytes(const char* path, const Bytes& bytes, std::string& error) {
    return writeWith(path, bytes, false, error);
}

}  // namespace quentar::kit
