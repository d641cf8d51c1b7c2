#include "archive/read/file_bytes.h"

#include <cerrno>
#include <cstring>

#include "archive/read/archive_source.h"
#include "platform/file_api.h"
#include "platform/open_problem.h"

namespace quentar::archive {
namespace {

std::string describe(const char* what, const char* path, int code) {
    std::string text = what;
    text += ' ';
    text += path;
    if (code != 0) {
        text += ": ";
        text += std::strerror(code);
    }
    return text;
}

}  // namespace

bool readFileBytes(const char* path, Bytes& out, std::string& error) {
    bool tooLarge = false;
    if (readFileBytesUpTo(path, MAX_FILE_BYTES, out, error, tooLarge)) return true;
    if (tooLarge) error = describe("4 GiB or more, too large for an archive:", path, 0);
    return false;
}

bool readFileBytesUpTo(const char* path, std::uint64_t limit, Bytes& out, std::string& error,
                       bool& tooLarge) {
    out.clear();
    error.clear();
    tooLarge = false;
    platform::FileHandle file = platform::openForReading(path);
    // A FIFO (a shell's process substitution) or a device is read as it comes.
    if (!platform::isOpen(file) && platform::lastOpenProblem() == platform::OpenProblem::NotRegular &&
        platform::pathKind(path) != platform::PathKind::Directory) {
        file = platform::openForReadingThrough(path);
    }
    if (!platform::isOpen(file)) {
        error = openFailureText(path, platform::lastOpenProblem(), false);
        return false;
    }
    bool ok = true;
    unsigned char piece[1 << 16];
    for (;;) {
        const std::uint32_t got = platform::readBytes(file, piece, sizeof piece);
        if (out.size() + got > limit) {
            tooLarge = true;
            ok = false;
            break;
        }
        out.insert(out.end(), piece, piece + got);
        // readBytes returns short only at the end or on a failure, which it does not tell apart.
        if (got < sizeof piece) break;
    }
    platform::closeFile(file);
    if (!ok) Bytes().swap(out);  // what was read goes back at once
    return ok;
}

}  // namespace quentar::archive
