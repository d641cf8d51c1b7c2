// Files the companion writes: through a temporary beside the target that takes its place only
// once complete, so that a failed extraction leaves neither a partial file nor a lost old one.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace quentar::companion {

struct PendingFile {
    std::FILE* stream = nullptr;
    std::string path;       // where the file goes
    std::string temporary;  // where it is written first
};

bool beginFile(const std::string& path, PendingFile& file, std::string& error);
bool writeToFile(PendingFile& file, const unsigned char* bytes, std::size_t count);
// Closes the temporary and puts it in place.
bool finishFile(PendingFile& file, std::string& error);
// Closes and removes the temporary; the target stays as it was.
void abandonFile(PendingFile& file);

// The path of a file of `components` below `root`, creating its folders. Refuses (with
// `reason`) to pass through a symbolic link or anything else that is not a folder, so that
// nothing is written outside `root`.
bool prepareFolders(const std::filesystem::path& root, const std::vector<std::string>& components,
                    std::filesystem::path& filePath, std::string& reason);

}  // namespace quentar::companion
