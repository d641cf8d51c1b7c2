// The digests of files on disk (their CRC-32 and MD5, content_digest.h), the files read in order
// and digested on a job pool: what an (attributes) file records for the files an edit adds, and
// what sync
// --checksum compares with the MD5 it records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/update/update.h"
#include "digest/content_digest.h"

namespace quentar::archive {

struct FileDigest {
    const FileSource* file = nullptr;  // on disk; its size and stamp taken
    digest::ContentDigest digest;      // which digests to take, and, once read, their state
    bool read = false;
    std::string problem;  // when not read: the file, and what happened
};

// Reads every file on the calling thread, in order, each checked to be the file whose stamp was
// taken, unchanged, before and after it is read, and digests them on `threads` threads in all.
// False when a stop was requested meanwhile.
bool digestFiles(std::vector<FileDigest>& files, std::uint32_t threads);

}  // namespace quentar::archive
