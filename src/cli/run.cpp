/*
 * Drives one run of the tool: checks the arguments and the file to add, passes them to the archive
 * update, and prints progress and failures on standard output. A single RunState goes from prepare
 * to addFile to endRun. The first two return false to stop early, and endRun follows in either
 * case, so cleanup and the exit status are settled in one place. During the update, messages come
 * through callbacks that addFile binds to that state.
 */
#include "cli/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/format/names.h"
#include "archive/update/sector_pipeline.h"
#include "archive/update/update.h"
#include "cli/run_state.h"
#include "platform/c_runtime.h"
#include "platform/interrupts.h"

namespace quentar {
namespace {

using archive::UpdateStatus;

// Returns a malloc'd copy that the caller must release with free, or null when memory runs out.
// The text passed in stays as typed, because the same argument is still needed to open the file.
char* upperCasedCopy(const char* text) {
    const std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length + 1);
    archive::upperCaseInPlace(copy);
    return copy;
}

// Each failure's one line, where it is found; `path` is the one the message names.
void printFailure(void*, UpdateStatus status, const char* path) {
    switch (status) {
        case UpdateStatus::CannotOpenArchive: std::printf("Error: cannot open %s\n", path); break;
        case UpdateStatus::InvalidArchive: std::printf("Error: invalid mpq file %s\n", path); break;
        case UpdateStatus::OutOfHashSpace: std::fputs("Error: out of hash space\n", stdout); break;
        case UpdateStatus::TooLarge: std::printf("Error: %s would grow beyond 4 GB\n", path); break;
        case UpdateStatus::SafetyCopyTooLarge:
            std::printf("Error: %s leaves no room below 4 GB for a safety copy of its tables\n", path);
            break;
        case UpdateStatus::CannotOpenForWrite:
            std::printf("Error: cannot open %s for write access\n", path);
            break;
        case UpdateStatus::ArchiveChanged:
            std::printf("Error: %s was changed by another program\n", path);
            break;
        case UpdateStatus::CannotReopenFile: std::printf("Error: cannot open file : %s\n", path); break;
        case UpdateStatus::ReadFailed: std::printf("Error while reading from %s\n", path); break;
        case UpdateStatus::WriteFailed: std::printf("Error while writing to %s\n", path); break;
        case UpdateStatus::HeaderWriteFailed:
            std::printf("Error while writing mpq header to %s\n", path);
            break;
        case UpdateStatus::HashTableWriteFailed:
            std::printf("Error while writing hash table to %s\n", path);
            break;
        case UpdateStatus::BlockTableWriteFailed:
            std::printf("Error while writing block table to %s\n", path);
            break;
        // These print nothing here; a run that fails with one of them still gets endRun's closing
        // line.
        case UpdateStatus::Ok:
        case UpdateStatus::NoHeader:
        case UpdateStatus::Interrupted:
        case UpdateStatus::OutOfMemory:
            break;
    }
}

void printAdding(void* context) {
    // The cast relies on addFile having set the context to its RunState; the other callbacks
    // ignore theirs.
    const auto& state = *static_cast<const RunState*>(context);
    std::printf("Adding %s to %s\n", state.filePath, state.archivePath);
    // Before the first write, so that the line is out whatever happens to the run.
    std::fflush(stdout);
}

// A dot for each sector written; a batch at a time reaches the console.
void printDots(void*, const archive::FileSource&, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) std::fputc('.', stdout);
    std::fflush(stdout);
}

void printLineEnd(void*, const archive::FileSource&, const archive::AddedFile&) {
    std::fputs("\n", stdout);
}

// Steps up to the update; returns false when the run ends before it.
bool prepare(RunState& state, int argc, char** argv) {
    // argc counts the program name, so this accepts two or three arguments.
    if (argc < 3 || argc > 4) {
        std::fputs("Syntax: QUENTAR.EXE mpqfile file [mode]\n", stdout);
        return false;
    }
    state.archiveOpenPath = argv[1];
    state.fileOpenPath = argv[2];
    state.archivePath = upperCasedCopy(argv[1]);
    state.filePath = upperCasedCopy(argv[2]);
    // One copy may exist without the other. endRun frees both, and free does nothing with null.
    if (state.archivePath == nullptr || state.filePath == nullptr) return false;
    state.keyName = archive::fileNamePart(state.filePath);
    // Only the lowest byte of the converted word is a mode.
    if (argc == 4) state.mode = platform::convertHexWord(argv[3]) & 0xFF;

    state.readHandle = platform::openForReading(state.fileOpenPath);
    if (!platform::isOpen(state.readHandle)) {
        std::printf("Error: cannot open %s\n", state.filePath);
        return false;
    }
    // The largest accepted size is 4,294,967,295 bytes, which keeps the narrowing cast below
    // lossless; a size of 0 is refused with the same message.
    const std::uint64_t size = platform::fileSize(state.readHandle);
    // Sizes are 32 bits in the archive: a file of 4 GiB or more cannot be stored.
    if (size == 0 || size > UINT32_MAX) {
        std::printf("Error: invalid filesize of %s\n", state.filePath);
        return false;
    }
    state.fileSize = static_cast<std::uint32_t>(size);
    platform::FileStamp stamp{};
    // Size and stamp are taken through the same open handle, so both describe one file even if the
    // path is replaced meanwhile.
    if (!platform::fileStamp(state.readHandle, &stamp)) {
        std::printf("Error: cannot open %s\n", state.filePath);
        return false;
    }
    platform::closeFile(state.readHandle);
    // Marks the handle as closed so that endRun does not close it a second time.
    state.readHandle = platform::kClosedFile;

    state.file = archive::FileSource{.openPath = state.fileOpenPath,
                                     .name = state.filePath,
                                     .keyName = state.keyName,
                                     .mode = state.mode,
                                     .size = state.fileSize,
                                     .stamp = stamp};
    state.update.archiveOpenPath = state.archiveOpenPath;
    state.update.archivePath = state.archivePath;
    state.update.threads = archive::defaultThreadCount();
    return true;
}

// The update: the archive read and checked, the file placed, then the writes.
bool addFile(RunState& state) {
    static const archive::UpdateEvents events{nullptr, printAdding, printDots, printLineEnd,
                                              printFailure};
    // The shared table is constant and has no context, so each call fills in its own copy.
    archive::UpdateEvents bound = events;
    bound.context = &state;
    state.update.events = &bound;
    // Each step runs only if the one before returned Ok, so a failed check or placement means
    // writeUpdate is never called. The 1 is the number of files at &state.file.
    const bool added = archive::readArchive(state.update) == UpdateStatus::Ok &&
                       archive::prepareUpdate(state.update, &state.file, 1) == UpdateStatus::Ok &&
                       archive::writeUpdate(state.update) == UpdateStatus::Ok;
    // bound ends with this function while state.update lives on into endRun, so the pointer must
    // not outlast it.
    state.update.events = nullptr;
    return added;
}

int endRun(RunState& state) {
    // Released before the path texts are freed, because the update still points to archivePath.
    archive::releaseUpdate(state.update);
    // Still open only when prepare stopped at the size or stamp check.
    if (platform::isOpen(state.readHandle)) platform::closeFile(state.readHandle);
    std::free(state.archivePath);
    std::free(state.filePath);
    // failed starts out true and only run clears it, so a syntax error also ends with this line
    // and status 1.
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
    if (prepare(state, argc, argv) && addFile(state)) state.failed = false;
    return endRun(state);
}

}  // namespace quentar
