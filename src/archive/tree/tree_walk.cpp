#include "archive/tree/tree_walk.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <numeric>
#include <system_error>

#include "archive/format/names.h"
#include "platform/file_api.h"
#include "platform/path_text.h"
#include "platform/path_texts.h"

namespace quentar::archive {
namespace {

namespace fs = std::filesystem;

// Backslashes read as folder separators, as the tool reads them.
fs::path typedPath(const std::string& text) {
    std::string generic = text;
    std::replace(generic.begin(), generic.end(), '\\', '/');
    return platform::pathOf(generic);
}

fs::path absoluteNormal(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    fs::path normal = (error ? path : absolute).lexically_normal();
    // "mod/" (as a shell completes a folder's name) is the folder mod, not an empty name in it.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// What `path` leads to with every link followed; empty when it leads nowhere.
fs::path resolved(const fs::path& path) {
    std::string target;
    if (!platform::resolvedPath(platform::textOf(path).c_str(), target)) return {};
    return platform::pathOf(target);
}

// Whether `path` is `root` or lies below it; both absolute and normal.
bool liesWithin(const fs::path& path, const fs::path& root) {
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

// A name component the archive can hold and a reader can split again.
bool storableComponent(const std::string& component) {
    if (component.empty() || component == "." || component == "..") return false;
    for (char raw : component) {
        const auto c = static_cast<unsigned char>(raw);
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    }
    return true;
}

// The component of a stored name that a component of a path gives: the same text in the
// archive's code page (which the platform may have to turn it into); false, with `reason`,
// when the archive cannot hold it.
bool storedComponent(const std::string& pathComponent, std::string& component, std::string& reason,
                     unsigned codePage) {
    if (!platform::archiveNameOf(pathComponent, component, codePage)) {
        reason = "a name the archive's code page cannot spell";
        return false;
    }
    if (!storableComponent(component)) {
        reason = "a name the archive cannot hold";
        return false;
    }
    return true;
}

// The stored form of a path relative to the root; false, with `reason`, when it cannot be one.
bool storedForm(const fs::path& relative, std::string& name, std::string& reason,
                unsigned codePage) {
    name.clear();
    for (const fs::path& part : relative) {
        std::string component;
        if (!storedComponent(platform::textOf(part), component, reason, codePage)) return false;
        if (!name.empty()) name += '\\';
        name += component;
    }
    return true;
}

struct Root {
    fs::path written;   // absolute, "." and ".." taken as written
    fs::path resolved;  // every link followed (as written when it leads nowhere)
};

std::string outsideRootText(const Root& root) {
    return "outside the root " + platform::textOf(root.written);
}

// Where a path given (`relative` to the root as written, and there) leads. Every folder on its
// way is looked at as a walk would meet it: empty, with `refusal` naming the link and where it
// leads, when the path or any folder on its way leads outside the root, even when the path
// comes back into it further on.
fs::path targetInRoot(const std::string& typed, const fs::path& path, const fs::path& relative,
                      const Root& root, std::string& refusal) {
    if (relative == fs::path(".")) return root.resolved;
    fs::path prefix = root.written;
    fs::path leadsTo;
    for (const fs::path& part : relative) {
        prefix /= part;
        leadsTo = resolved(prefix);
        if (leadsTo.empty()) {
            refusal = typed + ": no such file or folder";
            return {};
        }
        if (liesWithin(leadsTo, root.resolved)) continue;
        refusal = typed + ": ";
        if (prefix != path) refusal += "on its way " + platform::textOf(prefix) + " is ";
        refusal += "a link to " + platform::textOf(leadsTo) + ", " + outsideRootText(root);
        return {};
    }
    return leadsTo;
}

struct Walk {
    const Root& root;
    std::vector<AddSource>& out;
    std::vector<std::string>& refusals;
    const SourceFilter& filter;
    PassedOver* passedOver;
    std::vector<std::string>* leftOutNames;
    unsigned codePage;
    std::vector<fs::path> folders;  // the folders being walked, links followed, outermost first
};

bool beingWalked(const Walk& walk, const fs::path& folder) {
    return std::find(walk.folders.begin(), walk.folders.end(), folder) != walk.folders.end();
}

// Whether the filter leaves out what is stored as `name`; `folder` when it is a folder (or
// leads to one), which is left out as well when every name below it is.
bool leftOut(const SourceFilter& filter, const std::string& name, bool folder) {
    if (filter.leavesOut && filter.leavesOut(name)) return true;
    return folder && filter.leavesOutBelow && filter.leavesOutBelow(name);
}

// Notes what the filter left out as `name`, of `kind`: a file by its name, a folder by its name
// and a backslash; what would be taken neither way (a device, a link that leads nowhere) not.
void noteLeftOut(std::vector<std::string>* names, const std::string& name,
                 platform::PathKind kind) {
    if (names == nullptr) return;
    if (kind == platform::PathKind::Regular) names->push_back(name);
    if (kind == platform::PathKind::Directory) names->push_back(name + '\\');
}

// Whether `path`, listed as `entry`, is the file the walk passes over.
bool isPassedOver(const Walk& walk, const fs::path& path, const platform::DirectoryEntry& entry) {
    if (walk.passedOver == nullptr) return false;
    platform::FileStamp stamp = entry.stamp;
    return (entry.stamped || platform::pathStamp(platform::textOf(path).c_str(), &stamp)) &&
           platform::sameFile(stamp, walk.passedOver->file);
}

std::string goneText(const fs::path& path) {
    return platform::textOf(path) + ": gone while its folder was walked";
}

// Every regular file below `folder` (`target` where it leads, `prefix` its stored name), into
// the walk's sources.
void walkFolder(Walk& walk, const fs::path& folder, const fs::path& target,
                const std::string& prefix) {
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::listDirectory(platform::textOf(folder).c_str(), entries)) {
        walk.refusals.push_back("cannot read the folder " + platform::textOf(folder));
        return;
    }
    walk.folders.push_back(target);
    for (const platform::DirectoryEntry& entry : entries) {
        const fs::path path = folder / platform::pathOf(entry.name);
        // The name first: what the filter leaves out is not looked at any further.
        std::string component;
        std::string reason;
        const bool storable = storedComponent(entry.name, component, reason, walk.codePage);
        const std::string name = prefix.empty() ? component : prefix + '\\' + component;
        const bool directory = !entry.unseen && entry.kind == platform::PathKind::Directory;
        if (storable && leftOut(walk.filter, name, directory)) {
            noteLeftOut(walk.leftOutNames, name,
                        entry.unseen ? platform::PathKind::Missing : entry.kind);
            continue;
        }
        if (entry.unseen) {
            walk.refusals.push_back(entry.kind == platform::PathKind::Missing
                                        ? goneText(path)
                                        : platform::textOf(path) + ": cannot be looked at");
            continue;
        }
        if (entry.kind == platform::PathKind::Missing) continue;  // a link that leads nowhere
        fs::path leadsTo = target / platform::pathOf(entry.name);
        // Every folder is resolved, not only those the system calls links: a loop or a way out
        // of the root through one it does not call so (Wine shows the host's links as what they
        // lead to) would otherwise be walked without end.
        if (entry.link || directory) {
            leadsTo = resolved(path);
            if (leadsTo.empty()) {
                // What led to a file or a folder when it was listed and leads nowhere now went
                // away meanwhile; a link to anything else may well lead nowhere.
                if (directory || entry.kind == platform::PathKind::Regular) {
                    walk.refusals.push_back(goneText(path));
                }
                continue;
            }
            if (!liesWithin(leadsTo, walk.root.resolved)) {
                walk.refusals.push_back(platform::textOf(path) + ": a link to " +
                                        platform::textOf(leadsTo) + ", " +
                                        outsideRootText(walk.root));
                continue;
            }
        }
        if (entry.kind != platform::PathKind::Regular && !directory) {
            continue;  // devices, FIFOs, sockets: nothing to store
        }
        if (!storable) {
            walk.refusals.push_back(platform::textOf(path) + ": " + reason);
            continue;
        }
        if (entry.kind == platform::PathKind::Regular) {
            if (isPassedOver(walk, path, entry)) {
                walk.passedOver->paths.push_back(platform::textOf(path));
                continue;
            }
            walk.out.push_back(AddSource{platform::textOf(path), name, true, entry.stamped,
                                         platform::SeenFile{entry.stamp, entry.readable}});
        } else if (beingWalked(walk, leadsTo)) {
            walk.refusals.push_back(platform::textOf(path) + ": leads to " +
                                    platform::textOf(leadsTo) +
                                    ", a folder that holds it (a loop through a link)");
        } else {
            walkFolder(walk, path, leadsTo, name);
        }
    }
    walk.folders.pop_back();
}

}  // namespace

std::vector<AddSource> collectSources(const std::string& root,
                                      const std::vector<std::string>& paths,
                                      std::vector<std::string>& refusals,
                                      const SourceFilter& filter, PassedOver* passedOver,
                                      std::vector<std::string>* leftOutNames, unsigned codePage) {
    Root rootPaths;
    rootPaths.written = absoluteNormal(typedPath(root));
    rootPaths.resolved = resolved(rootPaths.written);
    if (rootPaths.resolved.empty()) rootPaths.resolved = rootPaths.written;
    std::vector<AddSource> sources;
    for (const std::string& typed : paths) {
        const fs::path path = absoluteNormal(typedPath(typed));
        const fs::path relative = path.lexically_relative(rootPaths.written);
        const std::string first = relative.empty() ? std::string() : relative.begin()->string();
        if (relative.empty() || first == "..") {
            refusals.push_back(typed + ": " + outsideRootText(rootPaths));
            continue;
        }
        const bool isRoot = relative == fs::path(".");
        std::string name;
        std::string reason;
        if (!isRoot && !storedForm(relative, name, reason, codePage)) {
            refusals.push_back(typed + ": " + reason);
            continue;
        }
        const platform::PathKind kind = platform::pathKind(platform::textOf(path).c_str());
        if (kind == platform::PathKind::Missing) {
            refusals.push_back(typed + ": no such file or folder");
            continue;
        }
        // Left out before the links on its way are judged.
        if (!isRoot && leftOut(filter, name, kind == platform::PathKind::Directory)) {
            noteLeftOut(leftOutNames, name, kind);
            continue;
        }
        std::string refusal;
        const fs::path target = targetInRoot(typed, path, relative, rootPaths, refusal);
        if (target.empty()) {
            refusals.push_back(refusal);
            continue;
        }
        switch (kind) {
            case platform::PathKind::Regular:
                if (isRoot) {
                    refusals.push_back(typed + ": the root itself is no file to store");
                } else {
                    sources.push_back(AddSource{platform::textOf(path), name});
                }
                break;
            case platform::PathKind::Directory: {
                std::vector<AddSource> below;
                Walk walk{rootPaths,  below,        refusals, filter,
                          passedOver, leftOutNames, codePage, {}};
                walkFolder(walk, path, target, name);
                // Byte order of the whole stored names, so that the result does not depend on
                // how the folders nest. A walk mostly gives it already (names in one folder are
                // distinct): then no sort, which would leave them as they are.
                const auto byName = [](const AddSource& a, const AddSource& b) {
                    return a.name < b.name;
                };
                const auto unordered = std::adjacent_find(
                    below.begin(), below.end(),
                    [&](const AddSource& a, const AddSource& b) { return !byName(a, b); });
                if (unordered != below.end()) std::sort(below.begin(), below.end(), byName);
                sources.insert(sources.end(), std::make_move_iterator(below.begin()),
                               std::make_move_iterator(below.end()));
                break;
            }
            case platform::PathKind::Missing:
                break;  // refused above
            case platform::PathKind::Other:
                refusals.push_back(typed + ": neither a regular file nor a folder");
                break;
        }
    }
    const std::vector<std::string> clashes = caseClashes(sources);
    refusals.insert(refusals.end(), clashes.begin(), clashes.end());
    return sources;
}

std::vector<std::string> caseClashes(const std::vector<AddSource>& sources) {
    std::vector<std::string> stored(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        stored[i] = sources[i].name;
        archive::upperCaseInPlace(stored[i].data());
    }
    std::vector<std::size_t> order(sources.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Already in order (as a walk's names mostly are), the stable sort would leave it as it is.
    if (!std::is_sorted(stored.begin(), stored.end())) {
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return stored[a] < stored[b]; });
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < order.size();) {
        std::size_t end = start + 1;
        while (end < order.size() && stored[order[end]] == stored[order[start]]) ++end;
        // Each spelling of the group after the first, once.
        std::vector<std::string> spellings{sources[order[start]].name};
        for (std::size_t k = start + 1; k < end; ++k) {
            const AddSource& other = sources[order[k]];
            if (std::find(spellings.begin(), spellings.end(), other.name) != spellings.end())
                continue;
            spellings.push_back(other.name);
            lines.push_back(sources[order[start]].openPath + " and " + other.openPath +
                            ": names that differ only in case, which the archive holds as one");
        }
        start = end;
    }
    return lines;
}

}  // namespace quentar::archive
