#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "platform/table_memory.h"

namespace quentar::platform {
namespace {

// Linux's transparent large pages are 2 MiB on the machines that have them. Below a MiB the
// faults saved do not pay for clearing a whole large page.
constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t LARGE_AREA_FROM = std::size_t{1} << 20;

std::size_t roundedToLargePages(std::size_t bytes) {
    return (bytes + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
}

}  // namespace

void* allocateTableMemory(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= LARGE_AREA_FROM && bytes <= SIZE_MAX - 2 * LARGE_PAGE) {
        // A large page must start on a multiple of its size: map one page more than needed
        // and give back what lies before and behind the aligned part.
        const std::size_t size = roundedToLargePages(bytes);
        void* mapped = ::mmap(nullptr, size + LARGE_PAGE, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + LARGE_PAGE - 1) & ~std::uintptr_t{LARGE_PAGE - 1};
        if (aligned > start) ::munmap(mapped, aligned - start);
        const std::uintptr_t tail = start + size + LARGE_PAGE - (aligned + size);
        if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
        // Only advice: a system without large pages, or with none free, gives small ones.
        (void)::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(aligned);
    }
#endif
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void releaseTableMemory(void* memory, std::size_t bytes) {
    if (memory == nullptr) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= LARGE_AREA_FROM && bytes <= SIZE_MAX - 2 * LARGE_PAGE) {
        ::munmap(memory, roundedToLargePages(bytes));
        return;
    }
#endif
    std::free(memory);
}

}  // namespace quentar::platform
