#include "archive/read/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/read/archive_source.h"
#include "platform/file_api.h"
#include "platform/open_problem.h"
#include "platform/replacement_file.h"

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

bool writeAll(std::FILE* file, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t put = std::fwrite(bytes.data() + done, 1, bytes.size() - done, file);
        if (put == 0) return false;
        done += put;
    }
    return true;
}

// Only the tests' files are written this way; the companion's go through the platform layer.
bool writeThroughStdio(const char* path, const Bytes& bytes, std::string& error) {
    errno = 0;
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        error = describe("cannot create", path, errno);
        return false;
    }
    bool ok = writeAll(file, bytes);
    int code = errno;
    if (std::fclose(file) != 0) ok = false;
    if (!ok) error = describe("cannot write", path, code);
    return ok;
}

}  // namespace

bool readFileBytes(const char* path, Bytes& out, std::string& error) {
    out.clear();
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
        if (out.size() + got > MAX_FILE_BYTES) {
            error = describe("4 GiB or more, too large for an archive:", path, 0);
            ok = false;
            break;
        }
        out.insert(out.end(), piece, piece + got);
        // readBytes returns short only at the end or on a failure, which it does not tell apart.
        if (got < sizeof piece) break;
    }
    platform::closeFile(file);
    if (!ok) out.clear();
    return ok;
}

bool writeNewFile(const char* path, const Bytes& bytes, std::string& error) {
    platform::ReplacementFile file;
    if (!platform::createReplacement(path, platform::Placement::New, file)) {
        error = file.error;
        return false;
    }
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t left = bytes.size() - done;
        const auto step = static_cast<std::uint32_t>(left < (1u << 20) ? left : (1u << 20));
        if (platform::writeBytes(file.handle, bytes.data() + done, step) != step) {
            error = "cannot write " + file.temporary + "; " + path + " was not made";
            platform::discardReplacement(file);
            return false;
        }
        done += step;
    }
    switch (platform::finishReplacement(file)) {
        case platform::Finish::Placed:
            return true;
        case platform::Finish::NotDurable:
            error = file.error;
            return false;
        case platform::Finish::Failed:
        case platform::Finish::Interrupted:
            break;
    }
    error = file.error + "; " + path + " was not made";
    return false;
}

bool writeFileBytes(const char* path, const Bytes& bytes, std::string& error) {
    return writeThroughStdio(path, bytes, error);
}

}  // namespace quentar::archive
