// A block's stored bytes handed on as they are, or with every cipher stream of it (the offset
// table under key - 1, sector k under key + k) decrypted with one key and encrypted with
// another: what moving a file whose key depends on its name or its position takes.
#pragma once

#include <cstdint>
#include <string>

#include "archive/read/archive_reader.h"

namespace quentar::archive {

struct BlockKeys {
    bool rekey = false;      // false: the bytes as stored
    std::uint32_t from = 0;  // the keys as fileKey gives them: those of sector 0
    std::uint32_t to = 0;
};

// Hands block `blockIndex`'s compressedSize stored bytes to `sink`, a piece at a time. A
// compressed block's offset table is decrypted and checked first; an uncompressed block is
// cut into sectors of the archive's sector size. On failure `error` names the block.
bool transferBlock(const Archive& archive, std::uint32_t blockIndex, const BlockKeys& keys,
                   const ByteSink& sink, std::string& error);

}  // namespace quentar::archive
