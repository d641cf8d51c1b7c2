// Deterministic file contents for the tests: incompressible, highly compressible, and a plain
// counting pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quentar::testing {

// Builds test bytes from kind, size and seed alone; no state survives a call, so equal arguments
// give equal bytes. A new kind needs a case in both switches: without one, makeContent leaves its
// bytes zero and contentName returns "?". Text goes through textBytes unchanged, with no
// terminator added.
enum class Content { Pattern, Random, Compressible };

// The bytes of a text, as a file of the tests holds it.
inline std::vector<unsigned char> textBytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

inline const char* contentName(Content content) {
    switch (content) {
        case Content::Pattern:
            return "pattern";
        case Content::Random:
            return "random";
        case Content::Compressible:
            return "compressible";
    }
    return "?";
}

inline std::vector<unsigned char> makeContent(Content content, std::size_t size,
                                              std::uint32_t seed = 1) {
    std::vector<unsigned char> bytes(size);
    // The 1 added keeps seed 0 from starting at state 0, which the shifts and xors below would
    // never leave.
    std::uint32_t state = seed * 2654435761u + 1;
    static const char kText[] = "units\\human\\footman.mdx attack 12 armor 2 speed 270; ";
    for (std::size_t i = 0; i < size; ++i) {
        switch (content) {
            case Content::Pattern:
                // Wraps modulo 256: seed 4 gives 4, 11, 18, and the sequence repeats after 256
                // bytes.
                bytes[i] = static_cast<unsigned char>(i * 7 + seed);
                break;
            case Content::Random:
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                bytes[i] = static_cast<unsigned char>(state >> 11);
                break;
            case Content::Compressible:
                // The seed picks the starting character; the 1 subtracted keeps the terminating
                // NUL out of the repeated text.
                bytes[i] = static_cast<unsigned char>(kText[(i + seed) % (sizeof kText - 1)]);
                break;
        }
    }
    return bytes;
}

}  // namespace quentar::testing
