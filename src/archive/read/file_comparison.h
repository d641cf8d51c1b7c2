// Files on disk against the contents of blocks, as the reader hands them on (block_reading.h):
// the blocks decrypted and decoded on the reading threads, each file opened at its block's
// first piece and read at the same places on the calling thread; the first difference stops
// the block's read. What sync keeps and verify --against counts as the same is what reads back
// byte for byte, whatever bytes the block was stored in.
#pragma once

#include <cstdint>
#include <string>

#include "archive/read/archive_reader.h"
#include "archive/read/block_reading.h"
#include "digest/content_digest.h"
#include "platform/file_api.h"

namespace quentar::archive {

struct FileCheck {
    const char* path = nullptr;
    std::uint64_t size = 0;  // the file's and the block's
    // Where given, the file must be this one in this state when it is opened and once it is read.
    const platform::FileStamp* stamp = nullptr;
    std::uint32_t blockIndex = 0;
    std::uint32_t key = 0;  // the block's key, for an encrypted block
    // Where given, the block's content is digested as it passes (complete only when Same).
    digest::ContentDigest* digest = nullptr;

    enum class Outcome {
        Same,
        Different,          // a byte differs, or the file cannot be opened (without `stamp`)
        Unreadable,         // with `stamp`: the file cannot be opened again, read, or it changed
        BlockUnreadable,    // the block does not read back as one (`problem` says why)
        KindUnreadable,     // a sector or unit of a kind that cannot be read here (`problem`)
        ArchiveUnreadable,  // the archive's file cannot be read there (`problem` says where)
    } outcome = Outcome::Same;
    std::string problem;  // of each outcome but Same and Different
};

// Compares every check, on `reading`'s threads (null: the calling thread alone), telling
// `progress` of the bytes handed on.
void compareFilesWithBlocks(const Archive& archive, FileCheck* checks, std::size_t count,
                            ReadingThreads* reading, const ReadProgress* progress = nullptr);

}  // namespace quentar::archive
