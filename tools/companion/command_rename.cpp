// rename ARCHIVE OLD NEW [--locale L]: the entry moves to NEW's slot. A block whose key follows
// from the name's last part, when that part changes, is encrypted again for the new name (and,
// under an adjusted key, for its new position) and written as a new block behind the data: its
// old bytes are not overwritten, so the update stays crash-safe, and they stay unreachable
// until compact. Any other file only moves its hash entry. One in-place update either way.
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/format/hash_table.h"
#include "archive/format/names.h"
#include "archive/format/block_key.h"
#include "archive/update/update.h"
#include "archive/read/archive_reader.h"
#include "archive/rewrite/block_transfer.h"
#include "archive/format/text_format.h"
#include "companion/archive_names.h"
#include "companion/commands.h"
#include "companion/options.h"
#include "companion/update_messages.h"

namespace quentar::companion {
namespace {

using archive::UpdateStatus;

struct Rename {
    std::string oldName;
    std::string newName;
    std::uint32_t locale;
};

bool keyChanges(const archive::BlockEntry& block, const Rename& rename) {
    return (block.flags & archive::BLOCK_ENCRYPTED) != 0 && block.compressedSize > 0 &&
           std::strcmp(archive::fileNamePart(rename.oldName.c_str()),
                       archive::fileNamePart(rename.newName.c_str())) != 0;
}

// The block's bytes encrypted for the new name at `position` (absolute), read through a
// reader of its own that is closed before the update opens the archive for writing.
bool reencrypted(const char* path, std::uint32_t blockIndex, const Rename& rename,
                 std::uint32_t position, archive::Bytes& bytes) {
    archive::Archive archive;
    std::string error;
    if (!archive::openArchiveFile(path, archive, error)) {
        failWith(error);
        return false;
    }
    if (blockIndex >= archive.blockTable.size()) {
        failWith(std::string(path) + " changed while it was read");
        return false;
    }
    const archive::BlockEntry& block = archive.blockTable[blockIndex];
    archive::BlockKeys keys;
    keys.rekey = true;
    keys.from = archive::fileKey(archive, block, archive::fileNamePart(rename.oldName.c_str()));
    keys.to = archive::blockKeyOf(archive::fileNamePart(rename.newName.c_str()), block.flags, position,
                                  block.fileSize);
    bytes.clear();
    bytes.reserve(block.compressedSize);
    const archive::ByteSink sink = [&bytes](const unsigned char* piece, std::size_t count) {
        bytes.insert(bytes.end(), piece, piece + count);
        return true;
    };
    if (!archive::transferBlock(archive, blockIndex, keys, sink, error)) {
        failWith("cannot read " + printableName(rename.oldName) + ": " + error);
        return false;
    }
    return true;
}

int renameEntry(archive::ArchiveUpdate& update, const Rename& rename) {
    const char* path = update.archivePath;
    UpdateStatus status = archive::readArchive(update);
    if (status != UpdateStatus::Ok) return exitStatusOf(update, status);
    const std::int32_t oldSlot = archive::findHashEntry(rename.oldName.c_str(), rename.locale,
                                                        update.hashTable, update.hashBytes);
    const std::string inLocale = rename.locale == 0 ? "" : " in locale " + archive::hex(rename.locale);
    if (oldSlot < 0) {
        return failWith(printableName(rename.oldName) + " is not in " + path + inLocale);
    }
    if (archive::findHashEntry(rename.newName.c_str(), rename.locale, update.hashTable,
                               update.hashBytes) >= 0) {
        return failWith(printableName(rename.newName) + " is in " + path + inLocale +
                        " already; nothing was renamed");
    }
    const archive::HashEntry entry =
        archive::loadHashEntry(update.hashTable, static_cast<std::uint32_t>(oldSlot));
    if (entry.blockIndex >= update.blockBytes / archive::TABLE_ENTRY_SIZE) {
        return failWith(printableName(rename.oldName) + " names block " +
                        archive::decimal(entry.blockIndex) + ", which " + path + " does not have");
    }
    const archive::BlockEntry block = archive::loadBlockEntry(update.blockTable, entry.blockIndex);
    // Where the update writes a new block: the old hash table's place.
    const std::uint32_t position = update.archiveStart + update.header.hashTablePos;

    archive::FileToAdd moved{};
    archive::Bytes bytes;
    const bool rewrite = keyChanges(block, rename);
    if (rewrite) {
        if (!reencrypted(path, entry.blockIndex, rename, position, bytes)) return EXIT_FAILED;
        moved.name = rename.newName.c_str();
        moved.keyName = archive::fileNamePart(moved.name);
        moved.locale = rename.locale;
        moved.size = block.fileSize;
        moved.content = bytes.data();
        moved.prestored = true;
        moved.storedLength = static_cast<std::uint32_t>(bytes.size());
        moved.storedFlags = block.flags;
        moved.slot = -1;
    }
    archive::releaseHashEntry(update.hashTable, oldSlot);
    if (!rewrite) {
        archive::HashEntry renamed{0, 0, rename.locale, entry.blockIndex};
        const std::int32_t slot =
            archive::findFreeHashSlot(rename.newName.c_str(), rename.locale, update.hashTable,
                                      update.hashBytes, &renamed.hashA, &renamed.hashB);
        if (slot < 0) {
            return failWith(std::string(path) + " has no free hash slot for " +
                            printableName(rename.newName));
        }
        archive::storeHashEntry(update.hashTable, static_cast<std::uint32_t>(slot), renamed);
    }
    const std::uint32_t count = rewrite ? 1 : 0;
    status = archive::prepareUpdate(update, &moved, count);
    if (status == UpdateStatus::Ok && rewrite && update.dataStart != position) {
        return failWith(std::string(path) + " would take the block elsewhere than planned");
    }
    if (status == UpdateStatus::Ok) status = archive::writeUpdate(update, &moved);
    if (status != UpdateStatus::Ok) return exitStatusOf(update, status);
    std::printf("renamed %s to %s in %s%s\n", printableName(rename.oldName).c_str(),
                printableName(rename.newName).c_str(), path,
                rewrite ? ", its data encrypted again for the new name" : "");
    return EXIT_OK;
}

}  // namespace

int runRename(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments, {{"--locale", true}}, words, problem)) return usageProblem(problem);
    if (words.positional.size() != 3) {
        return usageProblem("rename takes an archive path, the old name and the new name");
    }
    std::uint32_t locale = 0;
    if (!hexOption(words, "--locale", 0, locale, problem)) return usageProblem(problem);
    std::string oldName;
    std::string newName;
    if (!typedArchiveName(words.positional[1], oldName, problem) ||
        !typedArchiveName(words.positional[2], newName, problem)) {
        return failWith(problem);
    }
    const Rename rename{archive::storedName(oldName.c_str()), archive::storedName(newName.c_str()), locale};
    if (rename.newName.empty()) return usageProblem("the new name is empty");
    return editInPlace(words.positional[0],
                       [&](archive::ArchiveUpdate& update) { return renameEntry(update, rename); });
}

}  // namespace quentar::companion
