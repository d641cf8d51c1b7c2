#include "cli/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/add_file.h"
#include "archive/hash_table.h"
#include "archive/header_checks.h"
#include "archive/header_search.h"
#include "archive/names.h"
#include "cli/run_state.h"
#include "platform/c_runtime.h"
#include "platform/interrupts.h"

namespace quentar {
namespace {

char* upperCasedCopy(const char* text) {
    const std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length + 1);
    archive::upperCaseInPlace(copy);
    return copy;
}

// Steps up to the update; returns false when the run ends before it.
bool prepare(RunState& state, int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fputs("Syntax: QUENTAR.EXE mpqfile file [mode]\n", stdout);
        return false;
    }
    state.archiveOpenPath = argv[1];
    state.fileOpenPath = argv[2];
    state.archivePath = upperCasedCopy(argv[1]);
    state.filePath = upperCasedCopy(argv[2]);
    if (state.archivePath == nullptr || state.filePath == nullptr) return false;
    state.keyName = archive::fileNamePart(state.filePath);
    // Only the lowest byte of the converted word is a mode.
    if (argc == 4) state.mode = platform::convertHexWord(argv[3]) & 0xFF;

    state.readHandle = platform::openForReading(state.fileOpenPath);
    if (!platform::isOpen(state.readHandle)) {
        std::printf("Error: cannot open %s\n", state.filePath);
        return false;
    }
    const std::uint64_t size = platform::fileSize(state.readHandle);
    // Sizes are 32 bits in the archive: a file of 4 GiB or more cannot be stored.
    if (size == 0 || size > UINT32_MAX) {
        std::printf("Error: invalid filesize of %s\n", state.filePath);
        return false;
    }
    state.fileSize = static_cast<std::uint32_t>(size);
    platform::closeFile(state.readHandle);
    state.readHandle = platform::kClosedFile;

    state.readHandle = platform::openForReading(state.archiveOpenPath);
    if (!platform::isOpen(state.readHandle)) {
        std::printf("Error: cannot open %s\n", state.archivePath);
        return false;
    }
    state.archiveFileLength = platform::fileSize(state.readHandle);
    if (!archive::findArchiveHeader(state.readHandle, &state.archiveStart, state.storedHeader)) {
        return false;
    }
    state.header = archive::decodeHeader(state.storedHeader);
    archive::TableSizes sizes{};
    switch (archive::validateHeader(state.header, state.archiveStart, state.archiveFileLength,
                                    &sizes)) {
        case archive::HeaderVerdict::Invalid:
            std::printf("Error: invalid mpq file %s\n", state.archivePath);
            return false;
        case archive::HeaderVerdict::OutOfHashSpace:
            std::fputs("Error: out of hash space\n", stdout);
            return false;
        case archive::HeaderVerdict::Valid:
            break;
    }
    state.sectorSize = sizes.sectorSize;
    state.hashBytes = sizes.hashBytes;
    state.blockBytes = sizes.blockBytes;
    // A stop request during the search ends the run here, before anything is written.
    return !platform::interruptRequested();
}

int endRun(RunState& state) {
    if (platform::isOpen(state.writeHandle)) platform::closeFile(state.writeHandle);
    if (platform::isOpen(state.readHandle)) platform::closeFile(state.readHandle);
    std::free(state.hashTable);
    std::free(state.blockTable);
    std::free(state.sectorBuffer);
    std::free(state.offsetTable);
    std::free(state.storedHashTable);
    std::free(state.storedBlockTable);
    std::free(state.readBuffer);
    std::free(state.archivePath);
    std::free(state.filePath);
    if (state.failed) {
        std::fputs("Operation canceled.\n", stdout);
        return 1;
    }
    return 0;
}

}  // namespace

int run(int argc, char** argv) {
    platform::installInterruptHandlers();
    RunState state;
    if (prepare(state, argc, argv)) archive::addFile(state);
    return endRun(state);
}

}  // namespace quentar
