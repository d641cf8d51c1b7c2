// Names through the listfile: by the format's convention an entry named (listfile) holds the
// archive's names as text, one a line. Lines end in CR LF, LF or CR, or names are separated by
// `;`; names compare without regard to case (as the archive stores them, upper-cased).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/names.h"
#include "archive/read/archive_reader.h"

namespace quentar::archive {

// A listfile larger than this is not read.
inline constexpr std::uint32_t MAX_LISTFILE_BYTES = 64u << 20;

// The names of a listfile's content, in order; empty lines give none.
std::vector<std::string> parseListfile(const Bytes& content);

// The name of every hash slot (by index) that one of `names` reaches by both its hashes; an
// empty text where none does. Of names that reach the same slot the first one given wins.
std::vector<std::string> slotNames(const Archive& archive, const std::vector<std::string>& names);

// The archive's own listfile's names, none when it has no (listfile) entry. False, with
// `error` saying why, when the entry is there but cannot be read.
bool readArchiveListfile(const Archive& archive, std::vector<std::string>& names,
                         std::string& error);
// The same listfile's content as stored; empty when there is none.
bool readArchiveListfileBytes(const Archive& archive, Bytes& content, std::string& error);

// The content `add` stores as the listfile: the old listfile's names in their order, then each
// of `newNames` that is not among them yet, every line ending in CR LF. A new name that is
// empty or holds a separator could not be read back and is left out.
Bytes mergedListfile(const Bytes& oldContent, const std::vector<std::string>& newNames);

}  // namespace quentar::archive
