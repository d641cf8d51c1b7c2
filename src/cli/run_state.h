// The one record of a run: what the command line gave, what the archive's header says, and
// every handle and buffer of the run. The driver's ending releases whatever is open or
// allocated at that moment; nothing else frees or closes any of it.
#pragma once

#include <cstdint>

#include "archive/archive_format.h"
#include "platform/file_api.h"

namespace quentar {

inline constexpr std::uint32_t MODE_ENCRYPT = 0x01;
inline constexpr std::uint32_t MODE_ENCRYPT_ADJUSTED = 0x02;
inline constexpr std::uint32_t MODE_IMPLODE = 0x10;
inline constexpr std::uint32_t MODE_COMPRESS = 0x20;
inline constexpr std::uint32_t MODE_COMPRESSION_BITS = 0xF0;

struct RunState {
    // The paths as typed open the files; the upper-cased texts name the entry, key the
    // cipher and appear in every message.
    const char* archiveOpenPath = nullptr;
    const char* fileOpenPath = nullptr;
    char* archivePath = nullptr;
    char* filePath = nullptr;
    const char* keyName = nullptr;
    std::uint32_t mode = 0;
    std::uint32_t fileSize = 0;

    std::uint32_t archiveStart = 0;
    archive::ArchiveHeader header{};
    unsigned char storedHeader[archive::HEADER_SIZE] = {};  // the header bytes as found
    std::uint64_t archiveFileLength = 0;                     // the archive file's length as read
    std::uint32_t sectorSize = 0;
    std::uint32_t hashBytes = 0;
    std::uint32_t blockBytes = 0;

    platform::FileHandle readHandle = platform::kClosedFile;
    platform::FileHandle writeHandle = platform::kClosedFile;

    unsigned char* hashTable = nullptr;         // hashBytes, decrypted
    unsigned char* blockTable = nullptr;        // blockBytes + 16, decrypted
    unsigned char* storedHashTable = nullptr;   // hashBytes, as stored in the archive
    unsigned char* storedBlockTable = nullptr;  // blockBytes, as stored in the archive
    unsigned char* sectorBuffer = nullptr;      // byte 0 free for a type byte, data from byte 1
    unsigned char* readBuffer = nullptr;        // several sectors of the file as read
    unsigned char* offsetTable = nullptr;       // (sector count + 1) x 4, compressing modes only

    bool failed = true;
};

}  // namespace quentar
