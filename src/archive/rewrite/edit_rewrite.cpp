/*
 * Turns an edit of an open archive into the changes of a full rewrite, and prepares the new file
 * and the hold on the old archive that the rewrite needs. The changes start from a copy of the
 * edit's hash table, but keep pointers into the edit, which must therefore outlive them.
 * makeRewriteFile reads the edit's own handle, so it has to run before holdEditedArchive gives
 * that handle up.
 */
#include "archive/rewrite/edit_rewrite.h"

#include <cstring>

#include "archive/format/attributes.h"
#include "archive/format/hash_table.h"
#include "archive/format/names.h"
#include "archive/format/table_codec.h"
#include "archive/format/text_format.h"
#include "platform/file_api.h"

namespace quentar::archive {
namespace {

const char* const kPartedNames = ", which a new file in its place would part";

// Compares the encoded bytes, so only what a header stores in the file counts, not padding or
// other in-memory differences.
bool sameHeaders(const ArchiveHeader& a, const ArchiveHeader& b) {
    unsigned char first[HEADER_SIZE];
    unsigned char second[HEADER_SIZE];
    encodeHeader(a, first);
    encodeHeader(b, second);
    return std::memcmp(first, second, HEADER_SIZE) == 0;
}

}  // namespace

bool rewriteChanges(const ArchiveEdit& edit, std::uint32_t threads, const UpdateEvents* events,
                    CompactionChanges& changes, std::string& problem) {
    changes = CompactionChanges{};
    // CompactionChanges has no field for moved blocks, so such an edit is refused, with `changes`
    // already reset to empty.
    if (!edit.movedBlocks.empty()) {
        problem = "an edit that moves blocks is carried out in place only";
        return false;
    }
    const ArchiveUpdate& update = edit.update;
    const std::uint32_t entries = update.archive.hashBytes / TABLE_ENTRY_SIZE;
    changes.hashTable.assign(update.archive.hashTable, update.archive.hashTable + entries);
    for (const FileSource& file : edit.files) {
        const std::int32_t replaced =
            findHashEntry(file.name, file.locale, changes.hashTable.data(), entries);
        // Without this release planAdditions would find the name kept already and refuse it. A
        // negative index means the file is new and replaces nothing.
        if (replaced >= 0) releaseHashEntry(changes.hashTable.data(), replaced);
    }
    changes.additions = edit.files;
    changes.threads = threads;
    changes.events = events;
    // The archive's (attributes), unless the edit removed or moved it, written for the new table.
    static const std::string kAttributes = storedName(ATTRIBUTES_NAME);
    const RecordedAttributes& recorded = edit.attributes;
    // A slot other than the recorded one means the edit removed or moved the entry.
    if (recorded.present && edit.attributesContent.empty() &&
        findEntry(edit, kAttributes.c_str(), 0) == recorded.slot) {
        if (recorded.cannotRead) {
            problem = std::string("its ") + ATTRIBUTES_NAME + " " + recorded.problem;
            return false;
        }
        releaseHashEntry(changes.hashTable.data(), recorded.slot);
        changes.attributes.flags = recorded.keptFlags();
        changes.attributes.recorded = &recorded;
        changes.attributes.origins = edit.origins;
        // Taken before the push, so it is the index of the entry added next: with three edited
        // files it is 3. The name pointers stay valid because kAttributes is static.
        changes.attributes.addition = changes.additions.size();
        changes.additions.push_back(FileSource{
            .name = kAttributes.c_str(), .keyName = kAttributes.c_str(), .mode = recorded.mode});
    }
    return true;
}

// With a null `file` this only tests whether a new file could be made; otherwise it creates the
// one that writeCompaction later places or discards. Hard links are checked first, so a refusal
// leaves no new file behind.
bool makeRewriteFile(const ArchiveEdit& edit, platform::ReplacementFile* file,
                     std::string& problem) {
    platform::FileStamp stamp{};
    if (!platform::fileStamp(edit.update.archive.readHandle, &stamp)) {
        problem = std::string("cannot look at ") + edit.update.archivePath;
        return false;
    }
    if (partsNames(stamp)) {
        problem = "it has " + decimal(stamp.links) + " names (hard links)" + kPartedNames;
        return false;
    }
    const char* path = edit.update.archiveOpenPath;
    std::string error;
    const bool made =
        file != nullptr
            ? platform::createReplacement(path, platform::Placement::Replace, *file)
            : platform::replacementCouldBeMade(path, platform::Placement::Replace, error);
    if (made) return true;
    problem = "no new file can be made beside it: " + (file != nullptr ? file->error : error);
    return false;
}

bool holdEditedArchive(ArchiveEdit& edit, Archive& held, std::string& error) {
    // Path, name and length are copied because they are still needed after releaseUpdate.
    const std::string path = edit.update.archiveOpenPath;
    const std::string named = edit.update.archivePath;
    const std::uint64_t length = edit.update.archive.fileLength;
    // The view keeps its tables; its reads went through the edit's handle, which goes now.
    edit.view.source = ArchiveSource{};
    // holdArchive needs the archive to itself, so the edit's handle must go first. Another program
    // can get in between, hence the comparison below. The edit stays released even when this
    // function fails.
    releaseUpdate(edit.update);
    if (Status opened = holdArchive(path.c_str(), held, kPartedNames); !opened) {
        error = opened.message();
        return false;
    }
    const Archive& read = edit.view;
    if (held.source.size != length || held.archiveStart != read.archiveStart ||
        !sameHeaders(held.header, read.header) || held.hashTable != read.hashTable ||
        held.blockTable != read.blockTable) {
        // Drops the new hold too, so the caller is not left holding an archive its edit no longer
        // fits.
        held = Archive{};
        error = named + " was changed by another program";
        return false;
    }
    return true;
}

// Gives writeCompaction the archive it expects with Placement::New, built and opened without
// touching the disk.
Archive emptyArchiveInMemory(std::uint32_t entries, std::uint16_t sectorShift) {
    Archive archive;
    openArchive(newArchiveBytes(entries, sectorShift, 0), archive);
    return archive;
}

}  // namespace quentar::archive
