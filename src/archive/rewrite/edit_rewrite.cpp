/*
 * Turns an edit prepared for an in-place update into the input of a rewrite: a copy of its hash
 * table with replaced entries released, and the files to add. The edit's own table stays
 * untouched, so the edit can still be committed until holdEditedArchive releases it. That later
 * step opens the archive anew and compares it with the edit's view, since the file is not held
 * between the two holds.
 */
#include "archive/rewrite/edit_rewrite.h"

#include <cstring>

#include "archive/format/hash_table.h"
#include "archive/format/table_codec.h"

namespace quentar::archive {
namespace {

// Compares the encoded forms, so padding bytes inside the structs cannot make equal headers
// differ.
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
    if (!edit.movedBlocks.empty()) {
        problem = "an edit that moves blocks is carried out in place only";
        return false;
    }
    const ArchiveUpdate& update = edit.update;
    const std::uint32_t entries = update.hashBytes / TABLE_ENTRY_SIZE;
    changes.hashTable.assign(update.hashTable, update.hashTable + entries);
    for (const FileSource& file : edit.files) {
        // The search runs on the copy, which already has the releases made for earlier files; a
        // negative index means there is nothing to replace.
        const std::int32_t replaced =
            findHashEntry(file.name, file.locale, changes.hashTable.data(), entries);
        if (replaced >= 0) releaseHashEntry(changes.hashTable.data(), replaced);
    }
    changes.additions = edit.files;
    changes.threads = threads;
    changes.events = events;
    return true;
}

bool holdEditedArchive(ArchiveEdit& edit, Archive& held, std::string& error) {
    // Taken before releaseUpdate, after which edit.update is not read again.
    const std::string path = edit.update.archiveOpenPath;
    const std::string named = edit.update.archivePath;
    const std::uint64_t length = edit.update.archiveFileLength;
    // The view keeps its tables; its reads went through the edit's handle, which goes now.
    edit.view.source = ArchiveSource{};
    releaseUpdate(edit.update);
    if (!holdArchive(path.c_str(), held, error)) return false;
    const Archive& read = edit.view;
    if (held.source.size != length || held.archiveStart != read.archiveStart ||
        !sameHeaders(held.header, read.header) || held.hashTable != read.hashTable ||
        held.blockTable != read.blockTable) {
        // Drops the archive just opened, so the caller is not left holding one that differs from
        // what the edit read.
        held = Archive{};
        error = named + " was changed by another program";
        return false;
    }
    return true;
}

Archive emptyArchiveInMemory(std::uint32_t entries, std::uint16_t sectorShift) {
    Archive archive;
    openArchive(newArchiveBytes(entries, sectorShift, 0), archive);
    return archive;
}

}  // namespace quentar::archive
