// The public createArchive over the format's new archive and the file written whole.
#include "quentar/create.h"

#include "archive/format/table_codec.h"
#include "archive/format/text_format.h"
#include "archive/rewrite/compaction.h"
#include "archive/rewrite/new_file.h"
#include "platform/file_api.h"

namespace quentar {

// Makes a new archive file, refusing a shape that the format cannot hold before anything is
// written. Without attribute flags the bytes of the empty archive go straight to the new file.
// With them, those bytes are opened in memory and written out by a compaction that adds the
// (attributes) file.
Status createArchive(const std::string& path, const NewArchive& shape) {
    // Zero needs its own test, because 0 & (0 - 1) is 0 and would pass as a power of two. For 8, 8
    // & 7 is 0 and passes; for 12, 12 & 11 is 8 and is refused.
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
    // The narrowing cast relies on the sector shift test above.
    const archive::Bytes bytes = archive::newArchiveBytes(
        shape.entries, static_cast<std::uint16_t>(shape.sectorShift), shape.offset);
    // Bits outside ATTRIBUTES_ALL are masked off, so a value made only of such bits gives a plain
    // archive.
    if ((shape.attributes & ATTRIBUTES_ALL) == 0) return archive::writeNewFile(path.c_str(), bytes);
    // With (attributes): the empty archive written anew with that one file, as sync makes one.
    archive::Archive empty;
    if (!archive::openArchive(bytes, empty)) {
        return Status(ErrorCode::InvalidArchive, "cannot make " + path);
    }
    // The FileSource below keeps bare pointers to this text, so it must outlive the compaction.
    static const std::string kName = archive::storedName(ATTRIBUTES_NAME);
    archive::CompactionChanges changes;
    changes.attributes.flags = shape.attributes & ATTRIBUTES_ALL;
    // Goes with the single addition pushed next, which has index 0.
    changes.attributes.addition = 0;
    changes.additions.push_back(
        archive::FileSource{.name = kName.c_str(), .keyName = kName.c_str(), .mode = 0});
    archive::Compaction compaction;
    if (Status prepared = archive::prepareCompaction(empty, {}, 0, compaction, std::move(changes));
        !prepared) {
        return Status(ErrorCode::Refused, "cannot make " + path + ": " + prepared.message());
    }
    const Status written =
        archive::writeCompaction(empty, path.c_str(), compaction, platform::Placement::New);
    if (written.ok()) return {};
    if (written.code() == ErrorCode::Interrupted) {
        return Status(ErrorCode::Interrupted, "operation canceled; nothing was made");
    }
    // The error code is chosen by what stands at the path after the failure: nothing there gives
    // WriteFailed, anything there gives AlreadyExists. The message is the writer's own in both
    // cases.
    return Status(platform::pathKind(path.c_str()) == platform::PathKind::Missing
                      ? ErrorCode::WriteFailed
                      : ErrorCode::AlreadyExists,
                  written.message());
}

}  // namespace quentar
