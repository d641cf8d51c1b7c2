/*
 * Carries one ListfileUpkeep through an in-place edit. readListfiles fills in the slot, the mode
 * and the known texts, makeExactListfile builds the new content from those texts and the edit,
 * listfileChanged tells whether storing is needed, and storeListfile puts the content into the
 * edit or removes the entry. The later steps rely on what the earlier ones left in the struct, so
 * they run in that order. Empty content stands for an archive without a listfile.
 */
#include "archive/edit/listfile_upkeep.h"

#include "archive/format/storage_mode.h"
#include "archive/read/listfile.h"

namespace quentar::archive {

Status readListfiles(const archive::ArchiveEdit& edit, const std::vector<std::string>& listfiles,
                     const char* path, const std::string& advice, ListfileUpkeep& upkeep) {
    const archive::Archive& view = archive::editView(edit);
    upkeep.slot = archive::findEntry(edit, upkeep.storedName.c_str(), 0);
    // Without a block for the slot, ownMode keeps its 0.
    if (const archive::BlockEntry* block = archive::entryBlock(edit, upkeep.slot)) {
        upkeep.ownMode = archive::modeOfBlockFlags(block->flags);
    }
    std::string error;
    if (!archive::readArchiveListfileBytes(view, upkeep.known.own, error)) {
        return Status(ErrorCode::ReadFailed,
                      std::string(path) + ": its listfile cannot be read (" + error + ")" + advice);
    }
    upkeep.known.hasOwn = upkeep.slot >= 0;
    for (const std::string& listfile : listfiles) {
        archive::Bytes content;
        if (!archive::readListfileText(listfile.c_str(), content, error)) {
            return Status(ErrorCode::ReadFailed, error);
        }
        // When a later text cannot be read, the ones before it are already in known.given, so
        // upkeep is only complete after an ok Status.
        upkeep.known.given.push_back(std::move(content));
    }
    return {};
}

std::string takeOutAdvice(const char* path) {
    return std::string("; take it out first with: quentar-archive remove ") + path + " (listfile)";
}

Status makeExactListfile(const archive::ArchiveEdit& edit, const std::vector<std::string>& spelled,
                         const char* path, ListfileUpkeep& upkeep) {
    upkeep.content = archive::exactEditListfile(edit, upkeep.known.texts(), spelled);
    if (upkeep.content.size() <= archive::MAX_LISTFILE_BYTES) return {};
    const std::string size = std::to_string(upkeep.content.size());
    // The size was put into words first, since clearing loses it. The empty content left here
    // would make storeListfile remove the archive's own listfile, so a caller has to stop at this
    // Status.
    upkeep.content.clear();
    return Status(ErrorCode::TooLarge, std::string(path) + ": its listfile would take " + size +
                                           " bytes, more than the " +
                                           std::to_string(archive::MAX_LISTFILE_BYTES) +
                                           " that the commands read; nothing was written");
}

bool listfileChanged(const ListfileUpkeep& upkeep) {
    // The second test catches a listfile of zero bytes: content and own are both empty and compare
    // equal, but with slot 5 the entry exists while nothing is to be stored, so true != false
    // reports a change and storeListfile removes it.
    return upkeep.content != upkeep.known.own || (upkeep.slot >= 0) != !upkeep.content.empty();
}

void storeListfile(archive::ArchiveEdit& edit, const ListfileUpkeep& upkeep, std::uint32_t mode) {
    if (upkeep.content.empty()) {
        if (upkeep.slot >= 0) archive::removeEntry(edit, upkeep.slot);
        return;
    }
    archive::addFile(edit,
                     archive::FileSource{.name = upkeep.storedName.c_str(),
                                         .keyName = upkeep.storedName.c_str(),
                                         .mode = mode,
                                         .size = static_cast<std::uint32_t>(upkeep.content.size()),
                                         .content = upkeep.content.data()});
}

}  // namespace quentar::archive
