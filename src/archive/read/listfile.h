// Names through the listfile: by the format's convention an entry named (listfile) holds the
// archive's names as text, one a line. Lines end in CR LF, LF or CR, or names are separated by
// `;`; names compare without regard to case (as the archive stores them, upper-cased).
//
// A listfile may hold millions of names (and as many copies of one name), so its names are
// taken where they lie in its text, one at a time: what reading them costs is the text and the
// hash table, never a string per name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format/names.h"
#include "archive/read/archive_reader.h"
#include "quentar/limits.h"

namespace quentar::archive {

using quentar::MAX_LISTFILE_BYTES;

// The bytes that end a name in a listfile.
inline bool isListfileSeparator(unsigned char c) {
    return c == '\r' || c == '\n' || c == ';';
}

// The text of a listfile given as a file (a pipe or a device too), read up to
// MAX_LISTFILE_BYTES and refused beyond, with no more than that read of it; on failure `error`
// says why in one line.
bool readListfileText(const char* path, Bytes& content, std::string& error);

// Whether a listfile can carry `name` so that it reads back as itself: not empty, and none of
// its bytes a separator.
bool listfileCanCarry(std::string_view name);

// Hands each name of a listfile's text to `take`, in order, as it lies in the text; empty lines
// give none.
template <typename Take>
void forEachListfileName(const Bytes& content, Take&& take) {
    const auto* text = reinterpret_cast<const char*>(content.data());
    std::size_t start = 0;
    for (std::size_t at = 0; at <= content.size(); ++at) {
        if (at < content.size() && !isListfileSeparator(content[at])) continue;
        if (at > start) take(std::string_view(text + start, at - start));
        start = at + 1;
    }
}

// The names of a listfile's content, in order; empty lines give none.
std::vector<std::string> parseListfile(const Bytes& content);

// The name of every hash slot (by index) that one of `names` reaches by both its hashes; an
// empty text where none does. Of names that reach the same slot the first one given wins.
std::vector<std::string> slotNames(const Archive& archive, const std::vector<std::string>& names);

// The same for the names of listfile texts (`texts`, one after the other), read where they lie;
// `ownNames`, where given, takes from the same pass the names of `texts[ownText]` alone (what
// slotNamesOfTexts of that text alone gives).
std::vector<std::string> slotNamesOfTexts(const Archive& archive,
                                          const std::vector<const Bytes*>& texts,
                                          std::size_t ownText = 0,
                                          std::vector<std::string>* ownNames = nullptr);

// The archive's own listfile's names, none when it has no (listfile) entry. False, with
// `error` saying why, when the entry is there but cannot be read.
bool readArchiveListfile(const Archive& archive, std::vector<std::string>& names,
                         std::string& error);
// The same listfile's content as stored; empty when there is none.
bool readArchiveListfileBytes(const Archive& archive, Bytes& content, std::string& error);

// The listfile that names each reachable named entry of a hash table once, and nothing else:
// every name of the texts `known` (in order) that a lookup in its locale finds in `table`,
// then each name of `spelled` not among them yet, in order; every line ending in CR LF.
// `spelled` holds the names the caller stores by this update (they count as reached) in the
// spelling the listfile is to keep: where a known name is one of them, it takes that spelling
// in its own place. The listfile's own name is left out, since it is always known, and so is a
// name the listfile cannot carry. Memory follows the table and `spelled`, not the texts.
Bytes exactListfile(const HashEntry* table, std::uint32_t entries,
                    const std::vector<const Bytes*>& known,
                    const std::vector<std::string>& spelled);

}  // namespace quentar::archive
