#include "archive/edit/attributes_upkeep.h"

#include <string>
#include <vector>

#include "archive/format/hash_table.h"
#include "archive/format/names.h"
#include "archive/read/key_recovery.h"
#include "archive/read/known_names.h"

namespace quentar::archive {

void learnValues(ArchiveEdit& edit, std::uint32_t blockIndex, const LearntValues& learnt) {
    LearntValues& kept = edit.attributes.learnt[blockIndex];
    kept.known |= learnt.known;
    if ((learnt.known & ATTRIBUTES_CRC32) != 0) kept.values.crc32 = learnt.values.crc32;
    if ((learnt.known & ATTRIBUTES_TIME) != 0) kept.values.fileTime = learnt.values.fileTime;
    if ((learnt.known & ATTRIBUTES_MD5) != 0) kept.values.md5 = learnt.values.md5;
}

bool attributesStale(const ArchiveEdit& edit) {
    const RecordedAttributes& attributes = edit.attributes;
    if (!attributes.present) return false;
    if (!attributes.readable || attributes.read.values.size() != edit.view.blockTable.size()) {
        return true;
    }
    for (const auto& [index, learnt] : attributes.learnt) {
        for (const std::uint32_t flag : {ATTRIBUTES_CRC32, ATTRIBUTES_TIME, ATTRIBUTES_MD5}) {
            const AttributeValues* old = attributes.recorded(index, flag);
            if ((learnt.known & flag) == 0 || old == nullptr) continue;
            const bool same = flag == ATTRIBUTES_CRC32  ? old->crc32 == learnt.values.crc32
                              : flag == ATTRIBUTES_TIME ? old->fileTime == learnt.values.fileTime
                                                        : old->md5 == learnt.values.md5;
            if (!same) return true;
        }
    }
    return false;
}

std::vector<AttributeSource> sourcesOfBlocks(const ArchiveEdit& edit) {
    const Archive& view = edit.view;
    const RecordedAttributes& attributes = edit.attributes;
    const std::size_t blocks = view.blockTable.size();
    std::vector<bool> reached(blocks, false);
    const ArchiveUpdate& update = edit.update;
    for (std::uint32_t slot = 0; slot < update.archive.hashBytes / TABLE_ENTRY_SIZE; ++slot) {
        const HashEntry& entry = update.archive.hashTable[slot];
        if (isUsedSlot(entry) && entry.blockIndex < blocks) reached[entry.blockIndex] = true;
    }
    std::vector<AttributeSource> sources(blocks);
    bool namesNeeded = false;
    for (std::uint32_t index = 0; index < blocks; ++index) {
        const bool covered = attributes.readable && index < attributes.read.values.size();
        if ((!reached[index] && !covered) || (attributes.present && index == attributes.block)) {
            continue;
        }
        AttributeSource& source = sources[index];
        source.kind = AttributeSource::Kind::Block;
        source.archive = &view;
        source.recorded = &attributes;
        source.blockIndex = index;
        source.keyKnown = (view.blockTable[index].flags & BLOCK_ENCRYPTED) == 0;
        namesNeeded = namesNeeded || (!source.keyKnown && !covered);
    }
    if (!namesNeeded) return sources;
    // A block (attributes) does not cover is read back: an encrypted one under the key of a
    // name that reaches it.
    std::vector<std::string> problems;
    const std::vector<std::string> names = namesOfSlots(view, readKnownNames(view, {}, problems));
    for (std::uint32_t slot = 0; slot < view.hashTable.size(); ++slot) {
        const HashEntry& entry = view.hashTable[slot];
        if (!isUsedSlot(entry) || entry.blockIndex >= blocks || names[slot].empty()) continue;
        AttributeSource& source = sources[entry.blockIndex];
        if (source.kind != AttributeSource::Kind::Block || source.keyKnown) continue;
        source.key = entryKeyOf(view, entry.blockIndex, names[slot]);
        source.keyKnown = true;
    }
    // One no name reaches: a compressed block's key from its offset table.
    for (AttributeSource& source : sources) {
        if (source.kind != AttributeSource::Kind::Block || source.keyKnown) continue;
        if ((view.blockTable[source.blockIndex].flags & COMPRESSION_FLAGS) != 0) {
            source.keyKnown = recoverFileKey(view, source.blockIndex, source.key);
        }
    }
    return sources;
}

AttributeSource sourceOfFile(const ArchiveEdit& edit, std::size_t index) {
    AttributeSource source;
    const ContentOrigin& origin = edit.origins[index];
    if (origin.archive != nullptr) {
        source.kind = AttributeSource::Kind::Block;
        source.archive = origin.archive;
        source.recorded = origin.archive == &edit.view ? &edit.attributes : nullptr;
        source.blockIndex = origin.blockIndex;
        source.key = origin.key;
    } else {
        source.kind = AttributeSource::Kind::File;
        source.file = &edit.files[index];
    }
    return source;
}

Status keepAttributesExact(ArchiveEdit& edit) {
    RecordedAttributes& attributes = edit.attributes;
    static const std::string kName = storedName(ATTRIBUTES_NAME);
    if (!attributes.present || !edit.attributesContent.empty()) return {};
    // Removed or moved by the edit: not kept.
    if (findEntry(edit, kName.c_str(), 0) != attributes.slot) return {};
    if (attributes.cannotRead) {
        return Status(ErrorCode::ReadFailed, std::string(edit.update.archivePath) + ": its " +
                                                 ATTRIBUTES_NAME + " " + attributes.problem +
                                                 "; take it out first with: quentar-archive "
                                                 "remove " +
                                                 edit.update.archivePath + " " + ATTRIBUTES_NAME);
    }
    std::vector<AttributeSource> sources = sourcesOfBlocks(edit);
    for (std::size_t i = 0; i < edit.files.size(); ++i) sources.push_back(sourceOfFile(edit, i));
    sources.emplace_back();  // its own entry
    std::vector<AttributeValues> values;
    std::string problem;
    if (!attributeValuesOf(sources, attributes.keptFlags(), edit.update.threads, values, problem)) {
        if (problem == "interrupted") {
            return Status(ErrorCode::Interrupted, std::string("operation canceled; ") +
                                                      edit.update.archivePath + " is as it was");
        }
        return Status(ErrorCode::ReadFailed, problem);
    }
    edit.attributesContent = encodeAttributes(attributes.keptFlags(), values);
    addFile(edit, FileSource{.name = kName.c_str(),
                             .keyName = kName.c_str(),
                             .mode = attributes.mode,
                             .size = static_cast<std::uint32_t>(edit.attributesContent.size()),
                             .content = edit.attributesContent.data()});
    return {};
}

}  // namespace quentar::archive
