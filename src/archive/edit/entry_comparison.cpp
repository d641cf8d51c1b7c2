// Whether entries already hold files (archive_edit.h's compareStored): what the block entry and
// (attributes) tell first, then the blocks read back through the edit's view on the reading
// threads and compared with the files as they pass (read/file_comparison.h), or the files'
// MD5s taken on a job pool and compared with those recorded.
#include <string>
#include <vector>

#include "archive/edit/archive_edit.h"
#include "archive/edit/update_status.h"
#include "archive/format/storage_mode.h"
#include "archive/read/block_reading.h"
#include "archive/read/file_comparison.h"
#include "archive/read/file_digests.h"
#include "platform/interrupts.h"

namespace quentar::archive {
namespace {

void judge(StoredComparison& result, StoredJudgement how) {
    result.how = how;
    result.match = how == StoredJudgement::SameTime || how == StoredJudgement::SameContent ||
                           how == StoredJudgement::SameMd5
                       ? StoredMatch::Same
                       : StoredMatch::Different;
}

// A stop requested meanwhile, as an update's stop says it.
Status stopped(const ArchiveEdit& edit) {
    return updateFailure(FailureDetails{}, UpdateStatus::Interrupted, edit.update.archivePath);
}

}  // namespace

Result<std::vector<StoredComparison>> compareStored(const ArchiveEdit& edit,
                                                    const std::vector<StoredCandidate>& candidates,
                                                    const CompareSettings& settings) {
    const Archive& view = edit.view;
    std::vector<StoredComparison> results(candidates.size());
    std::vector<FileCheck> checks;
    std::vector<std::size_t> checked;  // each check's candidate
    std::vector<digest::ContentDigest> digests;
    std::vector<FileDigest> md5s;
    std::vector<std::size_t> digested;  // each MD5's candidate
    checks.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        StoredComparison& result = results[i];
        const FileSource* file = candidates[i].file;
        const std::int32_t slot = candidates[i].slot;
        const std::uint32_t index =
            slot >= 0 && static_cast<std::size_t>(slot) < view.hashTable.size()
                ? view.hashTable[static_cast<std::size_t>(slot)].blockIndex
                : UINT32_MAX;
        if (file == nullptr || file->maker != nullptr || file->content != nullptr ||
            index >= view.blockTable.size()) {
            judge(result, StoredJudgement::OtherContent);
            continue;
        }
        const BlockEntry& block = view.blockTable[index];
        if (block.fileSize != file->size) {
            judge(result, StoredJudgement::OtherSize);
            continue;
        }
        if (!storedInMode(view, index, entryKeyOf(view, index, file->name),
                          storageOf(file->mode, file->size).blockFlags)) {
            judge(result, StoredJudgement::OtherMode);
            continue;
        }
        if (const AttributeValues* values = edit.attributes.recorded(index, ATTRIBUTES_TIME);
            settings.quick && values != nullptr &&
            values->fileTime == fileTimeOf(file->stamp.modifiedNanoseconds)) {
            judge(result, StoredJudgement::SameTime);
            continue;
        }
        if (settings.checksum && edit.attributes.recorded(index, ATTRIBUTES_MD5) != nullptr) {
            // Its CRC-32 too where one is recorded, which the file gives in the same read.
            FileDigest& md5 = md5s.emplace_back();
            md5.file = file;
            md5.digest.md5 = true;
            md5.digest.crc = edit.attributes.recorded(index, ATTRIBUTES_CRC32) != nullptr;
            digested.push_back(i);
            continue;
        }
        // A block that reaches past the end of the file cannot hold it: it is stored again.
        if (!blockWithinFile(view, block)) {
            judge(result, StoredJudgement::OtherContent);
            continue;
        }
        FileCheck& check = checks.emplace_back();
        check.path = file->openPath;
        check.size = file->size;
        check.stamp = &file->stamp;
        check.blockIndex = index;
        check.key = entryKeyOf(view, index, file->name);
        checked.push_back(i);
    }
    const std::uint32_t digestFlags = settings.digests & (ATTRIBUTES_CRC32 | ATTRIBUTES_MD5);
    if (digestFlags != 0) {
        digests.resize(checks.size());
        for (std::size_t c = 0; c < checks.size(); ++c) {
            digests[c].crc = (digestFlags & ATTRIBUTES_CRC32) != 0;
            digests[c].md5 = (digestFlags & ATTRIBUTES_MD5) != 0;
            checks[c].digest = &digests[c];
        }
    }
    if (!md5s.empty() && !digestFiles(md5s, settings.threads)) return stopped(edit);
    for (std::size_t m = 0; m < md5s.size(); ++m) {
        StoredComparison& result = results[digested[m]];
        if (!md5s[m].read) {
            result.match = StoredMatch::Unreadable;
            result.how = StoredJudgement::Unread;
            result.problem = md5s[m].problem;
            continue;
        }
        const std::int32_t slot = candidates[digested[m]].slot;
        const std::uint32_t index = view.hashTable[static_cast<std::size_t>(slot)].blockIndex;
        const digest::Md5Digest md5 = digestMd5(md5s[m].digest);
        const bool same = edit.attributes.recorded(index, ATTRIBUTES_MD5)->md5 == md5;
        judge(result, same ? StoredJudgement::SameMd5 : StoredJudgement::OtherMd5);
        if (same) {
            result.learnt.known = ATTRIBUTES_MD5 | (md5s[m].digest.crc ? ATTRIBUTES_CRC32 : 0);
            result.learnt.values.md5 = md5;
            result.learnt.values.crc32 = md5s[m].digest.crc32;
        }
    }
    if (!checks.empty()) {
        ReadingThreads reading;
        const bool threaded = startReadingThreads(reading, settings.threads);
        compareFilesWithBlocks(view, checks.data(), checks.size(), threaded ? &reading : nullptr);
    }
    for (std::size_t c = 0; c < checks.size(); ++c) {
        StoredComparison& result = results[checked[c]];
        switch (checks[c].outcome) {
            case FileCheck::Outcome::Same:
                judge(result, StoredJudgement::SameContent);
                if (digestFlags != 0) {
                    result.learnt.known = digestFlags;
                    result.learnt.values.crc32 = digests[c].crc32;
                    result.learnt.values.md5 = digestMd5(digests[c]);
                }
                break;
            case FileCheck::Outcome::Different:
            case FileCheck::Outcome::BlockUnreadable:
            case FileCheck::Outcome::KindUnreadable:
                // A block that does not read back, or of a kind that cannot be read here, is
                // stored again.
                judge(result, StoredJudgement::OtherContent);
                break;
            case FileCheck::Outcome::Unreadable:
                result.match = StoredMatch::Unreadable;
                result.how = StoredJudgement::Unread;
                result.problem = checks[c].problem;
                break;
            case FileCheck::Outcome::ArchiveUnreadable:
                result.match = StoredMatch::Unreadable;
                result.how = StoredJudgement::Unread;
                result.problem = std::string("error while reading from ") + edit.update.archivePath;
                break;
        }
    }
    if (platform::interruptRequested()) return stopped(edit);
    return results;
}

Result<std::vector<StoredComparison>> compareStored(const ArchiveEdit& edit,
                                                    const std::vector<StoredCandidate>& candidates,
                                                    std::uint32_t threads) {
    CompareSettings settings;
    settings.threads = threads;
    return compareStored(edit, candidates, settings);
}

}  // namespace quentar::archive
