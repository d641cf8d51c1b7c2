/*
 * Writes a file under a temporary name and renames it to its target once it is complete, and
 * prepares the folders it goes into. beginFile opens the temporary, writeToFile fills it, and then
 * either finishFile or abandonFile ends it. A PendingFile carries the stream and both paths
 * between the calls; a null stream means there is nothing left to close.
 */
#include "quentar_archive/output_files.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "archive_kit/file_bytes.h"

namespace quentar::companion {
namespace {

namespace fs = std::filesystem;

std::string describe(const char* what, const std::string& path, int code) {
    std::string text = std::string(what) + " " + path;
    if (code != 0) text += std::string(": ") + std::strerror(code);
    return text;
}

}  // namespace

bool beginFile(const std::string& path, PendingFile& file, std::string& error) {
    file = PendingFile{};
    file.path = path;
    // The temporary lies in the target's own folder, so the later rename does not have to cross
    // file systems.
    file.temporary = path + ".quentar-partial";
    // Cleared so that an old code is not reported as the cause; describe leaves the reason out
    // when the code is 0.
    errno = 0;
    file.stream = kit::createNewFile(file.temporary.c_str());
    if (file.stream == nullptr) {
        error = describe("cannot create", file.temporary, errno);
        return false;
    }
    return true;
}

bool writeToFile(PendingFile& file, const unsigned char* bytes, std::size_t count) {
    return std::fwrite(bytes, 1, count, file.stream) == count;
}

bool finishFile(PendingFile& file, std::string& error) {
    errno = 0;
    const bool written = std::ferror(file.stream) == 0;
    // Closing writes out what is still buffered, so it can fail after every fwrite succeeded. The
    // stream is gone either way and is set to null below, which keeps abandonFile from closing it
    // twice.
    const bool closed = std::fclose(file.stream) == 0;
    const int code = errno;
    file.stream = nullptr;
    if (!written || !closed) {
        error = describe("cannot write", file.temporary, code);
        abandonFile(file);
        return false;
    }
    std::error_code renamed;
    fs::rename(file.temporary, file.path, renamed);
    if (renamed) {
        error =
            "cannot put " + file.temporary + " in place of " + file.path + ": " + renamed.message();
        abandonFile(file);
        return false;
    }
    return true;
}

void abandonFile(PendingFile& file) {
    if (file.stream != nullptr) std::fclose(file.stream);
    file.stream = nullptr;
    std::error_code ignored;
    if (!file.temporary.empty()) fs::remove(file.temporary, ignored);
}

// The components must not be empty, as the last one is taken as the file name; a successful
// safeComponentsOf gives at least one. Folders created before a later component is refused stay in
// place.
bool prepareFolders(const fs::path& root, const std::vector<std::string>& components,
                    fs::path& filePath, std::string& reason) {
    fs::path at = root;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        at /= components[i];
        std::error_code code;
        // symlink_status does not follow links, so a link to a folder is seen as a link and
        // refused below.
        const fs::file_status status = fs::symlink_status(at, code);
        // Tested before the error code, because a path that does not exist may set the code as
        // well.
        if (status.type() == fs::file_type::not_found) {
            // A false result without an error code means that the folder has come into being since
            // the look above, which is no failure.
            if (!fs::create_directory(at, code) && code) {
                reason = "cannot create the folder " + at.string() + ": " + code.message();
                return false;
            }
            continue;
        }
        if (code) {
            reason = "cannot look at " + at.string() + ": " + code.message();
            return false;
        }
        if (status.type() == fs::file_type::symlink) {
            reason = at.string() + " is a symbolic link";
            return false;
        }
        if (status.type() != fs::file_type::directory) {
            reason = at.string() + " is not a folder";
            return false;
        }
    }
    at /= components.back();
    std::error_code code;
    const fs::file_status status = fs::symlink_status(at, code);
    // A folder cannot be replaced by a file. An existing file or link is let through here and left
    // to the rename in finishFile, which replaces a link itself and not what it points to.
    if (status.type() == fs::file_type::directory) {
        reason = at.string() + " is a folder";
        return false;
    }
    filePath = at;
    return true;
}

}  // namespace quentar::companion
