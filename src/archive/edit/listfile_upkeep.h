// The archive's (listfile) kept exact by the commands that write in place (add, sync, remove,
// rename): read through the edit's view before the changes, made anew once they are known
// (archive_edit.h's exactEditListfile), refused beyond what the readers take before anything is
// written, and stored by the same update as the changes themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/names.h"
#include "archive/edit/archive_edit.h"
#include "archive/read/known_names.h"
#include "quentar/status.h"

namespace quentar::archive {

struct ListfileUpkeep {
    KnownNames known;           // the archive's own listfile and the --listfile texts
    std::int32_t slot = -1;     // the listfile's entry, -1 when the archive has none
    std::uint32_t ownMode = 0;  // the mode its block is stored in
    archive::Bytes content;     // the listfile as it must be after the edit
    std::string storedName = archive::storedName(archive::LISTFILE_NAME);
};

// Reads the archive's listfile and `listfiles` through the edit's view; ReadFailed, naming it
// (the archive's ending in `advice`), when one cannot be read.
Status readListfiles(const archive::ArchiveEdit& edit, const std::vector<std::string>& listfiles,
                     const char* path, const std::string& advice, ListfileUpkeep& upkeep);

// "; take it out first with: quentar-archive remove PATH (listfile)": what to do about a listfile
// that cannot be read, for the commands that keep it.
std::string takeOutAdvice(const char* path);

// The listfile that the edit's changes so far leave exact, `spelled` the names the edit adds in
// the spelling the listfile keeps; TooLarge when it would be larger than the readers take
// (nothing is written then).
Status makeExactListfile(const archive::ArchiveEdit& edit, const std::vector<std::string>& spelled,
                         const char* path, ListfileUpkeep& upkeep);

// Whether the listfile made is not the archive's own, byte for byte.
bool listfileChanged(const ListfileUpkeep& upkeep);

// The listfile made, stored by the edit in `mode` in place of the archive's own; when it names
// nothing, the archive's own is released instead (an archive holds no empty file).
void storeListfile(archive::ArchiveEdit& edit, const ListfileUpkeep& upkeep, std::uint32_t mode);

}  // namespace quentar::archive
