/*
 * Puts files into an archive through the update engine, then compares an opened archive with a
 * model of what it should hold, and makes up names that collide in the hash table. Additions and
 * checks meet in upper(), which gives the stored form of a name: engineAdd passes it to the
 * engine, and checkHeld looks up `gone` names by it, so the keys of HeldFiles must be in that form
 * too.
 */
#include "tests/support/archive_checks.h"

#include <gtest/gtest.h>

#include "archive/format/hash_table.h"
#include "archive/format/names.h"
#include "archive/format/text_format.h"
#include "archive/read/listfile.h"
#include "archive/update/update.h"
#include "tests/archive/builder/archive_builder.h"

namespace quentar::testing {

bool engineAdd(const std::string& path, const std::vector<EngineFile>& files,
               std::uint32_t threads) {
    // The sources below keep c_str() pointers into these strings, so the list is filled completely
    // before the first pointer is taken and must outlive the update.
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const EngineFile& file : files) names.push_back(upper(file.name));
    std::vector<archive::FileSource> adds;
    for (std::size_t i = 0; i < files.size(); ++i) {
        adds.push_back(
            archive::FileSource{.name = names[i].c_str(),
                                .keyName = archive::fileNamePart(names[i].c_str()),
                                .mode = files[i].mode,
                                .locale = files[i].locale,
                                .size = static_cast<std::uint32_t>(files[i].content.size()),
                                .content = files[i].content.data()});
    }
    archive::ArchiveUpdate update;
    update.archiveOpenPath = path.c_str();
    update.archivePath = path.c_str();
    update.threads = threads;
    // Each step runs only when the one before it returned Ok, while the release runs on every
    // outcome, a failed read included.
    archive::UpdateStatus status = archive::readArchive(update);
    if (status == archive::UpdateStatus::Ok) {
        status =
            archive::prepareUpdate(update, adds.data(), static_cast<std::uint32_t>(adds.size()));
    }
    if (status == archive::UpdateStatus::Ok) status = archive::writeUpdate(update);
    archive::releaseUpdate(update);
    return status == archive::UpdateStatus::Ok;
}

std::string checkHeld(const archive::Archive& archive, const HeldFiles& held,
                      const std::vector<std::pair<std::string, std::uint32_t>>& gone) {
    for (const auto& [key, content] : held) {
        Bytes out;
        std::string error;
        if (!archive::extractFile(archive, key.first.c_str(), key.second, out, error)) {
            return key.first + " in locale " + archive::hex(key.second) + ": " + error;
        }
        if (out != content)
            return key.first + " in locale " + archive::hex(key.second) + " differs";
    }
    for (const auto& [name, locale] : gone) {
        // A name that was removed and then added again in the same locale may stand in both lists;
        // the model wins, and its content was already compared above.
        if (held.count({upper(name), locale}) != 0) continue;
        if (archive::findFileSlot(archive, name.c_str(), locale) >= 0) {
            return name + " in locale " + archive::hex(locale) + " is still there";
        }
    }
    return {};
}

archive::ReclaimableSpace reclaimable(const archive::Archive& archive,
                                      const std::vector<std::string>& given) {
    std::vector<std::string> names = given;
    // The listfile's own slot gets a name here, whether or not its text lists itself.
    names.push_back(archive::LISTFILE_NAME);
    std::string error;
    std::vector<std::string> listed;
    EXPECT_TRUE(archive::readArchiveListfile(archive, listed, error)) << error;
    names.insert(names.end(), listed.begin(), listed.end());
    archive::ReclaimableSpace space;
    EXPECT_TRUE(
        archive::reclaimableSpaceOf(archive, archive::slotNames(archive, names), space, error))
        << error;
    return space;
}

std::uint32_t usedSlots(const archive::Archive& archive) {
    std::uint32_t used = 0;
    for (const archive::HashEntry& entry : archive.hashTable) {
        used += archive::isUsedSlot(entry);
    }
    return used;
}

std::string upper(const std::string& name) {
    return archive::storedName(name.c_str());
}

std::vector<std::string> namesOfOneChain(std::uint32_t count, std::uint32_t entries,
                                         const std::string& stem) {
    std::vector<std::string> names;
    std::uint32_t home = 0;
    // The first candidate, stem + "0.bin", sets the home slot and is always taken; later numbers
    // are kept only when they land there too. If 0 lands in slot 5, 1 in slot 9 and 2 in slot 5,
    // the result holds numbers 0 and 2. A count of 0 gives an empty list.
    for (std::uint32_t i = 0; names.size() < count; ++i) {
        const std::string name = stem + std::to_string(i) + ".bin";
        const std::uint32_t slot = archive::homeSlot(name, entries);
        if (names.empty()) home = slot;
        if (slot == home) names.push_back(name);
    }
    return names;
}

}  // namespace quentar::testing
