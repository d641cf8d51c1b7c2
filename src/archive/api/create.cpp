// The public createArchive over the format's new archive and the file written whole.
#include "quentar/create.h"

#include "archive/format/table_codec.h"
#include "archive/format/text_format.h"
#include "archive/rewrite/new_file.h"

namespace quentar {

Status createArchive(const std::string& path, const NewArchive& shape) {
    if (shape.entries == 0 || shape.entries > MAX_HASH_ENTRIES ||
        (shape.entries & (shape.entries - 1)) != 0) {
        return Status(ErrorCode::InvalidArgument,
                      "hash entries: a power of two from 1 to " + decimal(MAX_HASH_ENTRIES));
    }
    if (shape.sectorShift > MAX_SECTOR_SHIFT) {
        return Status(ErrorCode::InvalidArgument,
                      "sector shift: a number from 0 to " + decimal(MAX_SECTOR_SHIFT));
    }
    if (shape.offset % 256 != 0 || shape.offset > MAX_ARCHIVE_OFFSET) {
        return Status(ErrorCode::InvalidArgument,
                      "offset: a multiple of 256 (headers are only found there) up to " +
                          decimal(MAX_ARCHIVE_OFFSET));
    }
    return archive::writeNewFile(
        path.c_str(), archive::newArchiveBytes(shape.entries,
                                               static_cast<std::uint16_t>(shape.sectorShift),
                                               shape.offset));
}

}  // namespace quentar
