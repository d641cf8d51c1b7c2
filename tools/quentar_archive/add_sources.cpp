/*
 * Turns typed paths into pairs of a path to open and a name to store. collectSources makes the
 * root and each path absolute and normal, takes the relative part as the stored name, and either
 * keeps a single file or lets walkFolder descend. Something refused adds a line to refusals while
 * the rest goes on, so callers must look there to know whether the list is complete.
 */
#include "quentar_archive/add_sources.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/file_api.h"

namespace quentar::companion {
namespace {

namespace fs = std::filesystem;

// Backslashes read as folder separators, as the tool reads them.
fs::path typedPath(const std::string& text) {
    std::string generic = text;
    std::replace(generic.begin(), generic.end(), '\\', '/');
    return fs::path(generic);
}

// The normal form is worked out from the text alone: /w/data/../data/a becomes /w/data/a, and
// links are not followed. If fs::absolute fails, the path is normalized as given.
fs::path absoluteNormal(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

// A name component the archive can hold and a reader can split again.
bool storableComponent(const std::string& component) {
    if (component.empty() || component == "." || component == "..") return false;
    for (char raw : component) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and be
        // refused as control characters.
        const auto c = static_cast<unsigned char>(raw);
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    }
    return true;
}

// The stored form of a path relative to the root, or an empty text when it cannot be one.
std::string storedForm(const fs::path& relative) {
    std::string name;
    for (const fs::path& part : relative) {
        const std::string component = part.string();
        if (!storableComponent(component)) return {};
        if (!name.empty()) name += '\\';
        name += component;
    }
    return name;
}

// Every regular file below `folder` (`prefix` its stored name), into `out`.
void walkFolder(const fs::path& folder, const std::string& prefix, std::vector<AddSource>& out,
                std::vector<std::string>& refusals) {
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::listDirectory(folder.string().c_str(), entries)) {
        refusals.push_back("cannot read the folder " + folder.string());
        return;
    }
    for (const platform::DirectoryEntry& entry : entries) {
        const fs::path path = folder / entry.name;
        if (entry.kind != platform::PathKind::Regular && entry.kind != platform::PathKind::Directory) {
            continue;  // devices, sockets, links to folders: nothing to store
        }
        // A refused folder name cuts off the whole folder: one line is added and nothing below it
        // is visited.
        if (!storableComponent(entry.name)) {
            refusals.push_back(path.string() + ": a name the archive cannot hold");
            continue;
        }
        const std::string name = prefix.empty() ? entry.name : prefix + '\\' + entry.name;
        if (entry.kind == platform::PathKind::Directory) {
            walkFolder(path, name, out, refusals);
        } else {
            out.push_back(AddSource{path.string(), name});
        }
    }
}

}  // namespace

std::vector<AddSource> collectSources(const std::string& root, const std::vector<std::string>& paths,
                                      std::vector<std::string>& refusals) {
    const fs::path rootPath = absoluteNormal(typedPath(root));
    std::vector<AddSource> sources;
    for (const std::string& typed : paths) {
        const fs::path path = absoluteNormal(typedPath(typed));
        // With the root /w/data, /w/data/art/a.txt gives art/a.txt and later the name art\a.txt,
        // while /w/other gives ../other and is refused. An empty result means that no relative
        // path exists, as between two drives.
        const fs::path relative = path.lexically_relative(rootPath);
        const std::string first = relative.empty() ? std::string() : relative.begin()->string();
        if (relative.empty() || first == "..") {
            refusals.push_back(typed + ": outside the root " + rootPath.string());
            continue;
        }
        // The root itself comes out as "." and rightly has an empty name, so it is told apart
        // before an empty name is taken as a failure. As a prefix, the empty name makes walkFolder
        // start names at the first component.
        const bool isRoot = relative == fs::path(".");
        const std::string name = isRoot ? std::string() : storedForm(relative);
        if (!isRoot && name.empty()) {
            refusals.push_back(typed + ": a name the archive cannot hold");
            continue;
        }
        switch (platform::pathKind(path.string().c_str())) {
            case platform::PathKind::Regular:
                if (isRoot) {
                    refusals.push_back(typed + ": the root itself is no file to store");
                } else {
                    sources.push_back(AddSource{path.string(), name});
                }
                break;
            case platform::PathKind::Directory: {
                // Each folder is sorted in a list of its own, because sorting sources would mix
                // the typed paths. Within it a.txt comes before a\b, since the dot (0x2E) is lower
                // than the backslash (0x5C).
                std::vector<AddSource> below;
                walkFolder(path, name, below, refusals);
                // Byte order of the whole stored names, so that the result does not depend on
                // how the folders nest.
                std::sort(below.begin(), below.end(),
                          [](const AddSource& a, const AddSource& b) { return a.name < b.name; });
                sources.insert(sources.end(), below.begin(), below.end());
                break;
            }
            case platform::PathKind::Missing:
                refusals.push_back(typed + ": no such file or folder");
                break;
            case platform::PathKind::Other:
                refusals.push_back(typed + ": neither a regular file nor a folder");
                break;
        }
    }
    return sources;
}

}  // namespace quentar::companion
