#include "archive/edit/archive_edit.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/format/block_key.h"
#include "archive/format/hash_table.h"
#include "archive/format/names.h"
#include "archive/read/block_transfer.h"
#include "archive/read/listfile.h"

namespace quentar::archive {
namespace {

std::uint32_t hashEntriesOf(const ArchiveUpdate& update) {
    return update.archive.hashBytes / TABLE_ENTRY_SIZE;
}

// The moved block's stored bytes at `dataStart`: read where it lies, through the archive's own
// handle (nothing before `dataStart` changes during the update), each cipher stream decrypted
// with the old key and encrypted with the new name's key for the new place.
bool makeMovedBlock(void* context, platform::FileHandle handle, std::uint32_t dataStart,
                    unsigned char* out) {
    const MovedBlock& moved = *static_cast<const MovedBlock*>(context);
    Archive source;
    source.source.file = OpenFile(handle, true);
    source.source.size = platform::fileSize(handle);
    // Without the file's size no read can be bounded: the copy fails, and the update with it.
    if (source.source.size == UINT64_MAX) return false;
    source.archiveStart = moved.archiveStart;
    source.sectorSize = moved.sectorSize;
    source.blockTable = {moved.block};
    BlockKeys keys;
    keys.rekey = true;
    keys.from = moved.oldKey;
    keys.to = blockKeyOf(moved.newKeyName.c_str(), moved.block.flags, dataStart,
                         moved.block.fileSize);
    std::uint32_t filled = 0;
    const ByteSink sink = [&](const unsigned char* bytes, std::size_t count) {
        if (count > moved.block.compressedSize - filled) return false;
        std::memcpy(out + filled, bytes, count);
        filled += static_cast<std::uint32_t>(count);
        return true;
    };
    return transferBlock(source, 0, keys, sink).ok() && filled == moved.block.compressedSize;
}

// The bytes from the header's end to `end` (relative to the header) that no block holds.
std::uint64_t unheldBytes(const BlockEntry* blocks, std::uint32_t count, std::uint64_t end) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    ranges.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        ranges.emplace_back(blocks[i].filePos,
                            std::uint64_t{blocks[i].filePos} + blocks[i].compressedSize);
    }
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t unheld = 0;
    std::uint64_t held = HEADER_SIZE;  // everything up to here is held or the header's
    for (const auto& [from, to] : ranges) {
        if (from > held && held < end) unheld += std::min(from, end) - held;
        held = std::max(held, to);
    }
    return unheld + (end > held ? end - held : 0);
}

}  // namespace

ArchiveEdit::~ArchiveEdit() { releaseUpdate(update); }

UpdateStatus beginEdit(ArchiveEdit& edit, const EditSettings& settings) {
    ArchiveUpdate& update = edit.update;
    update.archiveOpenPath = settings.openPath;
    update.archivePath = settings.path;
    update.threads = settings.threads;
    update.waitMilliseconds = settings.waitMilliseconds;
    update.events = settings.events;
    // What an interrupted update left between the blocks and its safety copy is taken back.
    update.placement = DataPlacement::BehindBlocks;
    const UpdateStatus status = readArchive(update);
    if (status != UpdateStatus::Ok) return status;
    ArchiveSource source;
    source.file = OpenFile(update.archive.readHandle, true);
    source.size = update.archive.fileLength;
    edit.view = archiveOfDecodedTables(std::move(source), update.archive.archiveStart,
                                       update.archive.header, update.archive.hashTable,
                                       hashEntriesOf(update), update.archive.blockTable,
                                       update.archive.blockBytes / TABLE_ENTRY_SIZE);
    edit.attributes = readRecordedAttributes(edit.view);
    return UpdateStatus::Ok;
}

const Archive& editView(const ArchiveEdit& edit) { return edit.view; }

std::int32_t findEntry(const ArchiveEdit& edit, const char* name, std::uint32_t locale) {
    return findHashEntry(name, locale, edit.update.archive.hashTable, hashEntriesOf(edit.update));
}

void removeEntry(ArchiveEdit& edit, std::int32_t slot) {
    releaseHashEntry(edit.update.archive.hashTable, slot);
}

MoveOutcome moveEntry(ArchiveEdit& edit, std::int32_t slot, const std::string& oldName,
                      const std::string& newName) {
    ArchiveUpdate& update = edit.update;
    const HashEntry entry = update.archive.hashTable[slot];
    if (entry.blockIndex >= update.archive.blockBytes / TABLE_ENTRY_SIZE)
        return MoveOutcome::BlockMissing;
    const BlockEntry block = update.archive.blockTable[entry.blockIndex];
    const bool keyChanges =
        (block.flags & BLOCK_ENCRYPTED) != 0 && block.compressedSize > 0 &&
        std::strcmp(fileNamePart(oldName.c_str()), fileNamePart(newName.c_str())) != 0;
    if (keyChanges) {
        // The old bytes are not touched, so the update stays one that can be undone; they stay
        // unreachable until a compaction.
        auto moved = std::make_unique<MovedBlock>();
        moved->archiveStart = update.archive.archiveStart;
        moved->sectorSize = update.archive.sectorSize;
        moved->block = block;
        moved->oldKey = entryKeyOf(edit.view, entry.blockIndex, oldName);
        moved->newName = newName;
        moved->newKeyName = fileNamePart(newName.c_str());
        moved->maker = StoredBytesMaker{moved.get(), block.compressedSize, block.flags,
                                        makeMovedBlock};
        // The copy is made while the update writes: what can be checked of the block is checked
        // now, before anything is written. Then the file is longer already (the tables' safety
        // copy lies behind room for the copy at its stored size): only the file as read tells a
        // block that reaches past its end.
        std::vector<std::uint32_t> offsets;
        if (!checkBlockWithinFile(edit.view, block,
                                  blockLabel(entry.blockIndex, static_cast<std::uint32_t>(slot)),
                                  edit.problem) ||
            (blockHasOffsetTable(block.flags) &&
             !readOffsetTable(edit.view, entry.blockIndex, moved->oldKey, offsets, edit.problem))) {
            return MoveOutcome::BlockUnreadable;
        }
        releaseHashEntry(update.archive.hashTable, slot);
        addFile(edit,
                FileSource{.name = moved->newName.c_str(),
                           .keyName = moved->newKeyName.c_str(),
                           .locale = entry.locale,
                           .size = block.fileSize,
                           .maker = &moved->maker},
                ContentOrigin{&edit.view, entry.blockIndex, moved->oldKey});
        edit.movedBlocks.push_back(std::move(moved));
        return MoveOutcome::Copied;
    }
    releaseHashEntry(update.archive.hashTable, slot);
    HashEntry renamed{0, 0, entry.locale, entry.blockIndex};
    const std::int32_t free =
        findFreeHashSlot(newName.c_str(), entry.locale, update.archive.hashTable,
                         hashEntriesOf(update), &renamed.hashA, &renamed.hashB);
    if (free < 0) {
        update.archive.hashTable[slot] = entry;
        return MoveOutcome::NoFreeSlot;
    }
    update.archive.hashTable[free] = renamed;
    return MoveOutcome::Moved;
}

void addFile(ArchiveEdit& edit, const FileSource& file, const ContentOrigin& origin) {
    edit.files.push_back(file);
    edit.origins.push_back(origin);
}

const BlockEntry* entryBlock(const ArchiveEdit& edit, std::int32_t slot) {
    const ArchiveUpdate& update = edit.update;
    if (slot < 0 || static_cast<std::uint32_t>(slot) >= hashEntriesOf(update)) return nullptr;
    const std::uint32_t index = update.archive.hashTable[slot].blockIndex;
    if (index >= update.archive.blockBytes / TABLE_ENTRY_SIZE) return nullptr;
    return &update.archive.blockTable[index];
}

Bytes exactEditListfile(const ArchiveEdit& edit, const std::vector<const Bytes*>& known,
                        const std::vector<std::string>& spelled) {
    return exactListfile(edit.update.archive.hashTable, hashEntriesOf(edit.update), known, spelled);
}

EditFootprint footprintOf(const ArchiveEdit& edit) {
    const ArchiveUpdate& update = edit.update;
    EditFootprint footprint;
    footprint.hashEntries = hashEntriesOf(update);
    const std::uint32_t oldBlocks = update.archive.blockBytes / TABLE_ENTRY_SIZE;
    const auto count = static_cast<std::uint32_t>(edit.files.size());
    footprint.blockEntries = oldBlocks + count;
    // The files placed on a copy of the table as the update's placeFiles places them: each a
    // replacing addition (placeAddition) of its own block.
    std::vector<HashEntry> table(update.archive.hashTable,
                                 update.archive.hashTable + footprint.hashEntries);
    bool placed = true;
    std::uint32_t unplaced = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t hashA = 0;
        std::uint32_t hashB = 0;
        if (placed && placeAddition(edit.files[i].name, edit.files[i].locale, oldBlocks + i,
                                    table.data(), footprint.hashEntries, &hashA, &hashB) < 0) {
            placed = false;
        }
        if (!placed) ++unplaced;
    }
    // Each addition needs a block table smaller than the hash table before it.
    footprint.fits = placed && std::uint64_t{oldBlocks} + count <= footprint.hashEntries;
    std::vector<bool> reached(footprint.blockEntries, false);
    for (const HashEntry& entry : table) {
        if (!isUsedSlot(entry)) continue;
        ++footprint.usedSlots;
        if (entry.blockIndex < reached.size()) reached[entry.blockIndex] = true;
    }
    footprint.usedSlots += unplaced;
    for (std::uint32_t index = 0; index < footprint.blockEntries; ++index) {
        const bool added = index >= oldBlocks;
        const FileSource* file = added ? &edit.files[index - oldBlocks] : nullptr;
        const std::uint64_t bytes = !added ? update.archive.blockTable[index].compressedSize
                                    : file->maker != nullptr ? file->maker->storedLength
                                                             : file->size;
        if (reached[index] || (added && !placed)) {
            ++footprint.reachedBlocks;
            footprint.reachedBytes += bytes;
        } else {
            footprint.deadBytes += bytes;
        }
    }
    footprint.unheldBytes = unheldBytes(update.archive.blockTable, oldBlocks,
                                        newDataStart(update) - update.archive.archiveStart);
    return footprint;
}

std::uint64_t sectorsToWrite(const ArchiveEdit& edit) {
    std::uint64_t sectors = 0;
    for (const FileSource& file : edit.files) {
        sectors += sectorCount(file.size, edit.update.archive.sectorSize);
    }
    return sectors;
}

UpdateStatus commitEdit(ArchiveEdit& edit) {
    const UpdateStatus prepared = prepareUpdate(
        edit.update, edit.files.data(), static_cast<std::uint32_t>(edit.files.size()));
    if (prepared != UpdateStatus::Ok) return prepared;
    return writeUpdate(edit.update);
}

const AddedFile& addedFile(const ArchiveEdit& edit, std::size_t index) {
    return edit.update.added[index];
}

}  // namespace quentar::archive
