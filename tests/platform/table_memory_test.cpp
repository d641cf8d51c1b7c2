// Table memory of every size is usable to its last byte, apart from any other area, and goes
// back without harm; the large areas are the ones cut out of a larger mapping.
#include "platform/table_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace quentar::platform {
namespace {

TEST(TableMemory, EverySizeHoldsItsBytesApartFromTheOthers) {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const std::size_t sizes[] = {0, 1, 4096, MiB - 1, MiB, 2 * MiB, 2 * MiB + 1, 5 * MiB + 16};
    void* areas[std::size(sizes)] = {};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        areas[i] = allocateTableMemory(sizes[i]);
        ASSERT_NE(areas[i], nullptr) << sizes[i];
        auto* bytes = static_cast<unsigned char*>(areas[i]);
        for (std::size_t at = 0; at < sizes[i]; ++at)
            bytes[at] = static_cast<unsigned char>(i + at);
    }
    // Each area filled after all were taken: an overlap shows as another's pattern.
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const auto* bytes = static_cast<const unsigned char*>(areas[i]);
        std::size_t wrong = 0;
        for (std::size_t at = 0; at < sizes[i]; ++at) {
            wrong += bytes[at] != static_cast<unsigned char>(i + at);
        }
        EXPECT_EQ(wrong, 0u) << sizes[i];
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(areas[i]) % alignof(std::max_align_t), 0u);
    }
    for (std::size_t i = 0; i < std::size(sizes); ++i) releaseTableMemory(areas[i], sizes[i]);
    releaseTableMemory(nullptr, MiB);
}

}  // namespace
}  // namespace quentar::platform
