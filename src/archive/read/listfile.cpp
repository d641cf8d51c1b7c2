#include "archive/read/listfile.h"

#include <unordered_map>
#include <unordered_set>

#include "cipher/hash_string.h"

namespace quentar::archive {
namespace {

bool isSeparator(unsigned char c) {
    return c == '\r' || c == '\n' || c == ';';
}

std::uint64_t nameHashes(const std::string& name) {
    const std::string upper = storedName(name.c_str());
    return std::uint64_t{cipher::hashString(upper.c_str(), cipher::HASH_TYPE_NAME_A)} << 32 |
           cipher::hashString(upper.c_str(), cipher::HASH_TYPE_NAME_B);
}

void appendLine(Bytes& content, const std::string& name) {
    content.insert(content.end(), name.begin(), name.end());
    content.push_back('\r');
    content.push_back('\n');
}

}  // namespace

std::vector<std::string> parseListfile(const Bytes& content) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= content.size(); ++at) {
        if (at < content.size() && !isSeparator(content[at])) continue;
        if (at > start)
            names.emplace_back(content.begin() + static_cast<std::ptrdiff_t>(start),
                               content.begin() + static_cast<std::ptrdiff_t>(at));
        start = at + 1;
    }
    return names;
}

std::vector<std::string> slotNames(const Archive& archive, const std::vector<std::string>& names) {
    std::vector<std::string> named(archive.hashTable.size());
    // The used slots by their two hashes; a name then finds its slots (one per locale) at once.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> slotsByHashes;
    for (std::uint32_t slot = 0; slot < archive.hashTable.size(); ++slot) {
        const archive::HashEntry& entry = archive.hashTable[slot];
        if (entry.blockIndex == archive::HASH_ENTRY_EMPTY ||
            entry.blockIndex == archive::HASH_ENTRY_DELETED) {
            continue;
        }
        slotsByHashes[std::uint64_t{entry.hashA} << 32 | entry.hashB].push_back(slot);
    }
    for (const std::string& name : names) {
        auto found = slotsByHashes.find(nameHashes(name));
        if (found == slotsByHashes.end()) continue;
        for (std::uint32_t slot : found->second) {
            if (named[slot].empty()) named[slot] = name;
        }
    }
    return named;
}

bool readArchiveListfileBytes(const Archive& archive, Bytes& content, std::string& error) {
    content.clear();
    if (findFileSlot(archive, LISTFILE_NAME, 0) < 0) return true;
    ExtractOptions options;
    options.maxFileSize = MAX_LISTFILE_BYTES;
    return extractFile(archive, LISTFILE_NAME, 0, content, error, options);
}

bool readArchiveListfile(const Archive& archive, std::vector<std::string>& names,
                         std::string& error) {
    names.clear();
    Bytes content;
    if (!readArchiveListfileBytes(archive, content, error)) return false;
    names = parseListfile(content);
    return true;
}

Bytes mergedListfile(const Bytes& oldContent, const std::vector<std::string>& newNames) {
    Bytes merged;
    std::unordered_set<std::string> present;
    for (const std::string& name : parseListfile(oldContent)) {
        appendLine(merged, name);
        present.insert(storedName(name.c_str()));
    }
    for (const std::string& name : newNames) {
        bool readable = !name.empty();
        for (char c : name) readable = readable && !isSeparator(static_cast<unsigned char>(c));
        if (!readable || !present.insert(storedName(name.c_str())).second) continue;
        appendLine(merged, name);
    }
    return merged;
}

}  // namespace quentar::archive
