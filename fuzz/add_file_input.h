// The input of fuzz_add_file, shared with the program that writes its seeds: three leading
// bytes choose the addition, the rest is the archive file.
//   byte 0  the mode word
//   byte 1  the file to add: its size and whether it compresses
//   byte 2  its path, one of kAddFilePaths (names that seeds already hold among them)
#pragma once

#include <cstddef>
#include <cstdint>

namespace quentar::fuzz {

inline constexpr std::size_t kChoiceBytes = 3;

// As given to the tool; POSIX opens each backslash as a directory separator.
inline constexpr const char* kAddFilePaths[] = {"a.txt", "x.txt", "dir\\y.bin",
                                                "units\\human\\footman.mdx"};
inline constexpr std::size_t kAddFilePathCount = sizeof kAddFilePaths / sizeof kAddFilePaths[0];

// Names the seeds store files under (upper-cased as stored), the paths above among them.
inline constexpr const char* kKnownNames[] = {
    "A.TXT", "X.TXT", "DIR\\Y.BIN", "UNITS\\HUMAN\\FOOTMAN.MDX", "WAR3MAP.J", "SOUND\\HORN.WAV",
    "DATA\\IMPLODED.BIN", "SCRIPTS\\COMMON.J"};

// The file to add for choice byte 1: 1 to 3000 bytes, text that compresses or bytes that do not.
inline std::size_t addFileSize(std::uint8_t choice) { return 1 + (choice * 97u) % 3000; }
inline bool addFileCompresses(std::uint8_t choice) { return (choice & 1) == 0; }

}  // namespace quentar::fuzz
