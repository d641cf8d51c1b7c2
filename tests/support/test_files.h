// Whole files read and written by the tests, as bytes or as text: the one copy of these helpers.
// A file that cannot be read or written fails the test; what was read is returned all the same.
// Plain streams, so that no test reads its files back through the code it checks, and no
// header of the library, so that the public API's tests may use them too.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quentar::testing {

namespace files_detail {

// The folders a file is written into are made when they are missing.
inline void makeParentFolders(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) ADD_FAILURE() << "cannot make " << parent << ": " << error.message();
}

inline void writeWhole(const std::filesystem::path& path, const char* data, std::size_t size) {
    makeParentFolders(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    out.close();
    if (!out.good()) ADD_FAILURE() << "cannot write " << path;
}

// Read as a stream, not by the size the system gives: files of /proc and /sys say 4096 or 0.
template <typename Whole>
Whole readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    Whole whole(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    if (in.bad()) ADD_FAILURE() << "cannot read " << path << " to its end";
    return whole;
}

}  // namespace files_detail

inline std::vector<unsigned char> readAll(const std::filesystem::path& path) {
    return files_detail::readWhole<std::vector<unsigned char>>(path);
}

inline void writeAll(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    files_detail::writeWhole(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline std::string readText(const std::filesystem::path& path) {
    return files_detail::readWhole<std::string>(path);
}

inline void writeText(const std::filesystem::path& path, std::string_view text) {
    files_detail::writeWhole(path, text.data(), text.size());
}

// The permission bits of the file at `path` (a link followed), set-id and sticky bits too.
inline unsigned permissionBits(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) ADD_FAILURE() << "cannot look at " << path << ": " << error.message();
    return static_cast<unsigned>(status.permissions()) & 07777u;
}

// The path below a folder of the file an archive stores as `name`: its folders joined by `/`.
inline std::string pathOnDisk(std::string name) {
    for (char& c : name) c = c == '\\' ? '/' : c;
    return name;
}

// Every regular file below `root` with its bytes, by its path relative to `root`, the folders
// joined by `separator` (`\\` gives the names an archive stores).
inline std::map<std::string, std::vector<unsigned char>> filesBelow(
    const std::filesystem::path& root, char separator = '/') {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string name = std::filesystem::relative(entry.path(), root).generic_string();
        for (char& c : name) c = c == '/' ? separator : c;
        files[name] = readAll(entry.path());
    }
    return files;
}

// Lays out a tree afresh at `root`, each file by its path below it with `/` between folders:
// what was there before goes first, so the tree holds exactly these files.
inline void layOutTree(const std::filesystem::path& root,
                       const std::map<std::string, std::vector<unsigned char>>& files) {
    std::error_code error;
    std::filesystem::remove_all(root, error);
    if (error) ADD_FAILURE() << "cannot remove " << root << ": " << error.message();
    std::filesystem::create_directories(root, error);
    if (error) ADD_FAILURE() << "cannot make " << root << ": " << error.message();
    for (const auto& [path, content] : files) writeAll(root / path, content);
}

}  // namespace quentar::testing
