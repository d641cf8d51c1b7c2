#include "archive/read/listfile.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "archive/format/hash_table.h"
#include "archive/read/file_bytes.h"

namespace quentar::archive {
namespace {

// A name upper-cased into a buffer that is used again for the next one, so that taking the
// names of a listfile allocates nothing per name.
struct StoredSpelling {
    std::string text;
    const std::string& of(std::string_view name) {
        text.assign(name);
        upperCaseInPlace(text.data());
        return text;
    }
};

// The used slots of a table by their two hashes, sorted: a name finds its slots (one per
// locale) by a search, at a few words per used slot. The hashes are uniform, so their top bits
// tell where in the order to search: `starts` holds, for each value of them, the first slot of
// the order at or beyond it, and the search is over the few between two starts.
struct SlotsByHashes {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> slots;
    std::vector<std::uint32_t> starts;
    unsigned shift = 64;

    SlotsByHashes(const HashEntry* table, std::uint32_t entries) {
        for (std::uint32_t slot = 0; slot < entries; ++slot) {
            if (isUsedSlot(table[slot])) slots.emplace_back(checkHashesOf(table[slot]), slot);
        }
        std::sort(slots.begin(), slots.end());
        unsigned bits = 1;
        while (bits < 32 && (std::size_t{1} << bits) < slots.size()) ++bits;
        shift = 64 - bits;
        starts.assign((std::size_t{1} << bits) + 1, static_cast<std::uint32_t>(slots.size()));
        for (std::size_t i = slots.size(); i-- > 0;) {
            starts[slots[i].first >> shift] = static_cast<std::uint32_t>(i);
        }
        for (std::size_t p = starts.size() - 1; p-- > 0;)
            starts[p] = std::min(starts[p], starts[p + 1]);
    }

    // The slots whose hashes are `hashes`, as a range of `slots`.
    std::pair<std::size_t, std::size_t> of(std::uint64_t hashes) const {
        const std::uint64_t top = hashes >> shift;
        const auto first =
            std::lower_bound(slots.begin() + starts[top], slots.begin() + starts[top + 1],
                             std::make_pair(hashes, std::uint32_t{0}));
        auto last = first;
        while (last != slots.end() && last->first == hashes) ++last;
        return {static_cast<std::size_t>(first - slots.begin()),
                static_cast<std::size_t>(last - slots.begin())};
    }
};

void appendLine(Bytes& content, std::string_view name) {
    content.insert(content.end(), name.begin(), name.end());
    content.push_back('\r');
    content.push_back('\n');
}

// Names slots from the names `forEachName` hands over, each with its spelling and the number
// of its text: the first name that reaches a slot names it. In `own`, where given, the first
// name of text `ownText` that reaches it does, from the same hashes.
template <typename ForEachName>
std::vector<std::string> nameSlots(const Archive& archive, ForEachName forEachName,
                                   std::size_t ownText = 0,
                                   std::vector<std::string>* own = nullptr) {
    std::vector<std::string> named(archive.hashTable.size());
    if (own != nullptr) own->assign(archive.hashTable.size(), std::string());
    const SlotsByHashes slots(archive.hashTable.data(),
                              static_cast<std::uint32_t>(archive.hashTable.size()));
    if (slots.slots.empty()) return named;
    StoredSpelling upper;
    forEachName([&](std::string_view name, std::size_t text) {
        const auto [first, last] = slots.of(checkHashesOfName(upper.of(name).c_str()));
        for (std::size_t i = first; i < last; ++i) {
            const std::uint32_t slot = slots.slots[i].second;
            if (named[slot].empty()) named[slot].assign(name);
            if (own != nullptr && text == ownText && (*own)[slot].empty()) {
                (*own)[slot].assign(name);
            }
        }
    });
    return named;
}

}  // namespace

bool readListfileText(const char* path, Bytes& content, std::string& error) {
    bool tooLarge = false;
    if (readFileBytesUpTo(path, MAX_LISTFILE_BYTES, content, error, tooLarge)) return true;
    if (tooLarge) {
        error = std::string(path) + ": more than the " + std::to_string(MAX_LISTFILE_BYTES) +
                " bytes that the commands read of a listfile";
    }
    return false;
}

bool listfileCanCarry(std::string_view name) {
    if (name.empty()) return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return isListfileSeparator(static_cast<unsigned char>(c)); });
}

std::vector<std::string> parseListfile(const Bytes& content) {
    std::vector<std::string> names;
    forEachListfileName(content, [&](std::string_view name) { names.emplace_back(name); });
    return names;
}

std::vector<std::string> slotNames(const Archive& archive, const std::vector<std::string>& names) {
    return nameSlots(archive, [&](auto&& take) {
        for (const std::string& name : names) take(name, 0);
    });
}

std::vector<std::string> slotNamesOfTexts(const Archive& archive,
                                          const std::vector<const Bytes*>& texts,
                                          std::size_t ownText, std::vector<std::string>* ownNames) {
    return nameSlots(
        archive,
        [&](auto&& take) {
            for (std::size_t t = 0; t < texts.size(); ++t) {
                forEachListfileName(*texts[t], [&](std::string_view name) { take(name, t); });
            }
        },
        ownText, ownNames);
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

Bytes exactListfile(const HashEntry* table, std::uint32_t entries,
                    const std::vector<const Bytes*>& known,
                    const std::vector<std::string>& spelled) {
    const std::string listfileName = storedName(LISTFILE_NAME);
    StoredSpelling upper;
    // The spelling each name stored by this update keeps: the first one given of it.
    std::unordered_map<std::string, std::size_t> spelledAt;
    spelledAt.reserve(spelled.size());
    for (std::size_t i = 0; i < spelled.size(); ++i) {
        if (!listfileCanCarry(spelled[i])) continue;
        const std::string& stored = upper.of(spelled[i]);
        if (stored != listfileName) spelledAt.emplace(stored, i);
    }
    std::vector<bool> spelledListed(spelled.size(), false);

    Bytes content;
    const SlotsByHashes slots(table, entries);
    // Slots a listed name reaches: a later copy of that name (in any case) is left out.
    std::vector<bool> listed(entries, false);
    for (const Bytes* text : known) {
        forEachListfileName(*text, [&](std::string_view name) {
            const std::string& stored = upper.of(name);
            if (stored == listfileName) return;
            const NameHashes hashes = hashesOfName(stored.c_str());
            const auto [first, last] = slots.of(checkHashesOf(hashes));
            bool reached = false;
            for (std::size_t i = first; i < last; ++i) {
                const std::uint32_t slot = slots.slots[i].second;
                if (listed[slot]) return;
                reached = reached || findHashEntry(hashes, table[slot].locale, table, entries) >= 0;
            }
            if (!reached) return;
            for (std::size_t i = first; i < last; ++i) listed[slots.slots[i].second] = true;
            const auto spelling = spelledAt.find(stored);
            if (spelling == spelledAt.end()) {
                appendLine(content, name);
                return;
            }
            if (spelledListed[spelling->second]) return;
            spelledListed[spelling->second] = true;
            appendLine(content, spelled[spelling->second]);
        });
    }
    for (std::size_t i = 0; i < spelled.size(); ++i) {
        if (spelledListed[i] || !listfileCanCarry(spelled[i])) continue;
        const auto spelling = spelledAt.find(upper.of(spelled[i]));
        if (spelling == spelledAt.end() || spelling->second != i) continue;
        spelledListed[i] = true;
        appendLine(content, spelled[i]);
    }
    return content;
}

}  // namespace quentar::archive
