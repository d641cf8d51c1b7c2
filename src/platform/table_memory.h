// Memory for an archive's tables while an update holds them: the decoded hash table and its
// bytes as stored are each as large as the table, a MiB for 65,536 entries. Fresh memory of
// that size costs a page fault per 4 KiB page on its first touch and as much again to give it
// back, more than the cipher's pass over the table; where the system offers large pages, a
// large area is asked for in those instead, which takes one fault per 2 MiB.
#pragma once

#include <cstddef>

namespace quentar::platform {

// `bytes` of uninitialised memory, or null when there is not enough; released with
// releaseTableMemory and the same size.
void* allocateTableMemory(std::size_t bytes);
void releaseTableMemory(void* memory, std::size_t bytes);

}  // namespace quentar::platform
