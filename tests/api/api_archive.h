// The archive the C API's tests read, made by the tests' builder from a table: a file in each
// way a block is stored, one name in two locales, an empty file, and two files no listfile
// names (one encrypted, so that only its name gives its key). Each row says what the API must
// tell of its entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/archive/builder/archive_builder.h"

namespace quentar::testing {

struct ApiFile {
    std::string name;  // as the listfile spells it (or, unlisted, as a program would ask for it)
    bool listed = true;
    std::uint32_t locale = 0;
    std::uint32_t flags = 0;  // the block's
    archive::Bytes content;
    std::uint32_t mode = 0;  // the mode word the entry must give
    std::string modeText;    // the storage in words the entry must give
    // Filled in as the archive is built.
    std::uint32_t storedSize = 0;
    std::uint32_t hashA = 0;
    std::uint32_t hashB = 0;
    std::uint32_t slot = 0;
};

struct ApiArchive {
    // In the order the entries are listed: the named ones by name (case ignored) and locale,
    // then the unnamed ones in the order of their slots.
    std::vector<ApiFile> files;
    archive::Bytes bytes;
};

ApiArchive makeApiArchive();

// What examples/c/list_archive prints for the archive, asked to read `readName`.
std::string exampleListing(const ApiArchive& archive, const std::string& readName);

}  // namespace quentar::testing
