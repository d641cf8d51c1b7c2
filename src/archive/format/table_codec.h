// The tables and the header as they are stored: each table one block of the cipher under the
// key of its fixed name, entries little-endian. The one codec of the library: the update, the
// readers and compaction all go through it.
#pragma once

#include <cstdint>

#include "archive/format/archive_format.h"
#include "archive/format/bytes.h"

namespace quentar::archive {

// `count` entries decoded from a stored table's `count` x 16 bytes, decrypted on the way
// (`stored` itself is not changed). A prefix of a table decodes as it would within the whole:
// the cipher runs word by word from the table's start.
void decodeHashTable(const unsigned char* stored, std::uint32_t count, HashEntry* out);
void decodeBlockTable(const unsigned char* stored, std::uint32_t count, BlockEntry* out);

// `count` entries encoded and encrypted into `out`, `count` x 16 bytes.
void encodeHashTable(const HashEntry* entries, std::uint32_t count, unsigned char* out);
void encodeBlockTable(const BlockEntry* entries, std::uint32_t count, unsigned char* out);

// The header of an archive whose hash table of `hashEntries` lies at `hashTablePos`, its block
// table of `blockEntries` right behind it, and its end right behind that; everything else as in
// `base`.
ArchiveHeader headerWithTablesAt(const ArchiveHeader& base, std::uint32_t hashTablePos,
                                 std::uint32_t hashEntries, std::uint32_t blockEntries);

// Where an archive found at `archiveStart` ends in its file, in 64 bits: at its size, or at the
// end of a table that its header puts further.
std::uint64_t archiveEndOf(const ArchiveHeader& header, std::uint32_t archiveStart);

// A whole archive with no files: `offset` zero bytes, the header, `entries` empty hash slots
// and an empty block table, with 512 << `sectorShift` byte sectors.
Bytes newArchiveBytes(std::uint32_t entries, std::uint16_t sectorShift, std::uint32_t offset);

}  // namespace quentar::archive
