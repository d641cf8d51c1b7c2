#include <cstdlib>

#include "platform/table_memory.h"

namespace quentar::platform {

// Large pages on Windows need a privilege that users do not have: the heap it is.
void* allocateTableMemory(std::size_t bytes) {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void releaseTableMemory(void* memory, std::size_t) {
    std::free(memory);
}

}  // namespace quentar::platform
