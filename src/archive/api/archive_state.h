// What a public Archive holds: the archive as the reading part has it (its source, header and
// decoded tables), the names its slots have, and what the open noted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/read/archive_reader.h"
#include "archive/read/known_names.h"
#include "quentar/archive.h"

namespace quentar {

struct ArchiveState {
    archive::Archive archive;
    std::string path;
    ArchiveInfo info;
    archive::KnownNames known;
    std::vector<std::string> slotNames;  // by slot; empty where no listfile names it
    std::vector<std::string> notes;
};

namespace archive {

// The public entry of the used slot `slot`, named `name` (the slot's own when empty).
Entry entryOfSlot(const ArchiveState& state, std::uint32_t slot, const std::string& name = {});

// The key an entry's data is read with: from its name, or for an unnamed encrypted compressed
// entry from its offset table; false, with `problem`, when there is none.
bool findEntryKey(const ArchiveState& state, const Entry& entry, std::uint32_t& key,
                  std::string& problem);

// NotFound, naming it, for a deletion marker: an entry that is no file to read. Ok otherwise.
Status deletionMarkerStatus(const Entry& entry);

// Reads the listfiles of `options` and names the slots; the archive itself is open already.
Status nameSlots(ArchiveState& state, const OpenOptions& options);

// Threads asked for as the public calls take them: 0 for every processor.
std::uint32_t threadsOf(std::uint32_t asked);

}  // namespace archive
}  // namespace quentar
