// add ARCHIVE [--mode M] [--root DIR] [--locale L] [--no-listfile] [--jobs N] [--quiet] PATH...:
// every file given, and every regular file below every folder given, in one update, followed by
// the archive's listfile with the new names. The archive afterwards is the one that adding the
// files one by one with the tool, in the same order, would leave, and then the listfile.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "archive/format/archive_format.h"
#include "archive/format/names.h"
#include "archive/update/sector_pipeline.h"
#include "archive/update/archive_edit.h"
#include "archive/update/update.h"
#include "archive/read/archive_reader.h"
#include "archive/read/listfile.h"
#include "platform/file_api.h"
#include "platform/interrupts.h"
#include "platform/standard_streams.h"
#include "companion/add_sources.h"
#include "companion/commands.h"
#include "companion/options.h"
#include "companion/progress_bar.h"
#include "companion/update_messages.h"

namespace quentar::companion {
namespace {

using archive::UpdateStatus;


// A file of the batch with the texts its record points at.
struct Planned {
    AddSource source;
    std::string storedName;
};

// The bar, and the update whose failures it makes way for.
struct Progress {
    const archive::ArchiveUpdate* update = nullptr;
    ProgressBar bar;
};

void showSectors(void* context, const archive::FileSource&, std::uint32_t count) {
    advanceProgress(static_cast<Progress*>(context)->bar, count);
}

void showFailure(void* context, UpdateStatus status, const char* path) {
    auto& progress = *static_cast<Progress*>(context);
    clearProgress(progress.bar);
    printUpdateFailure(*progress.update, status, path);
}

// The size and identity of every file at its first open; false when any cannot be stored.
bool takeSizes(const std::vector<Planned>& planned, std::vector<archive::FileSource>& files,
               const platform::FileStamp* archiveStamp) {
    bool ok = true;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        archive::FileSource& file = files[i];
        const std::string& path = planned[i].source.openPath;
        const platform::FileHandle handle = platform::openForReading(path.c_str());
        if (!platform::isOpen(handle)) {
            failWith("cannot open " + path);
            ok = false;
            continue;
        }
        // One look gives both the size and the identity.
        const bool stamped = platform::fileStamp(handle, &file.stamp);
        const std::uint64_t size = stamped ? file.stamp.size : UINT64_MAX;
        platform::closeFile(handle);
        if (!stamped) {
            failWith("cannot open " + path);
            ok = false;
        } else if (size == 0) {
            failWith(path + ": an empty file, which the archive cannot hold");
            ok = false;
        } else if (size > UINT32_MAX) {
            failWith(path + ": 4 GiB or more, too large for the archive");
            ok = false;
        } else if (archiveStamp != nullptr && file.stamp.device == archiveStamp->device &&
                   file.stamp.inode == archiveStamp->inode) {
            failWith(path + ": the archive itself");
            ok = false;
        }
        file.size = static_cast<std::uint32_t>(size);
    }
    return ok;
}

bool stampOf(const char* path, platform::FileStamp& stamp) {
    const platform::FileHandle handle = platform::openForReading(path);
    if (!platform::isOpen(handle)) return false;
    const bool ok = platform::fileStamp(handle, &stamp);
    platform::closeFile(handle);
    return ok;
}

// The listfile to store: the archive's own, read through the edit's view (so that what is
// merged is what the update will replace), with the new names behind its own.
bool mergeListfile(const archive::ArchiveEdit& edit, const char* path,
                   const std::vector<std::string>& newNames, archive::Bytes& merged) {
    archive::Bytes old;
    std::string error;
    if (!archive::readArchiveListfileBytes(archive::editView(edit), old, error)) {
        failWith(std::string(path) + ": its listfile cannot be read (" + error +
                 "); give --no-listfile to add without it");
        return false;
    }
    merged = archive::mergedListfile(old, newNames);
    return true;
}

}  // namespace

int runAdd(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    const std::vector<KnownOption> known = {{"--mode", true},        {"--root", true},
                                           {"--locale", true},      {"--jobs", true},
                                           {"--no-listfile", false}, {"--quiet", false}};
    if (!parseWords(arguments, known, words, problem)) return usageProblem(problem);
    if (words.positional.size() < 2) return usageProblem("add takes an archive and files or folders");
    const char* archivePath = words.positional[0];
    // The mode and the locale are read exactly as the tool reads its mode word; only the
    // mode's lowest byte counts.
    std::uint32_t mode = 0;
    std::uint32_t locale = 0;
    std::uint64_t jobs = 0;
    if (!hexOption(words, "--mode", 0, mode, problem) ||
        !hexOption(words, "--locale", 0, locale, problem) ||
        !decimalOption(words, "--jobs", 1, 1024, archive::defaultThreadCount(), jobs, problem)) {
        return usageProblem(problem);
    }
    mode &= 0xFF;
    const bool withListfile = !given(words, "--no-listfile");
    const bool quiet = given(words, "--quiet");
    const std::string root = given(words, "--root") ? lastValue(words, "--root") : ".";
    const std::vector<std::string> paths(words.positional.begin() + 1, words.positional.end());

    // A stop request during the update puts the archive back.
    platform::installInterruptHandlers();
    // Everything that can be refused is refused before the archive is touched.
    std::vector<std::string> refusals;
    const std::vector<AddSource> sources = collectSources(root, paths, refusals);
    for (const std::string& refusal : refusals) failWith(refusal);
    if (!refusals.empty()) return EXIT_FAILED;
    if (sources.empty()) return failWith("no files to add");

    std::vector<Planned> planned(sources.size());
    std::vector<std::string> newNames;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        planned[i].source = sources[i];
        planned[i].storedName = sources[i].name;
        archive::upperCaseInPlace(planned[i].storedName.data());
        newNames.push_back(planned[i].storedName);
    }
    std::vector<archive::FileSource> files(planned.size());
    platform::FileStamp archiveStamp{};
    const bool haveArchiveStamp = stampOf(archivePath, archiveStamp);
    if (!takeSizes(planned, files, haveArchiveStamp ? &archiveStamp : nullptr)) return EXIT_FAILED;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        archive::FileSource& file = files[i];
        file.openPath = planned[i].source.openPath.c_str();
        file.name = planned[i].storedName.c_str();
        file.keyName = archive::fileNamePart(file.name);
        file.mode = mode;
        file.locale = locale;
    }

    archive::ArchiveEdit edit;
    Progress progress;
    progress.update = &edit.update;
    progress.bar.terminal = platform::standardErrorIsTerminal();
    const archive::UpdateEvents events{&progress, nullptr, showSectors, nullptr, showFailure};
    if (const int begun = beginArchiveEdit(edit, archivePath, static_cast<std::uint32_t>(jobs), events);
        begun != EXIT_OK) {
        return begun;
    }
    for (const archive::FileSource& file : files) archive::addFile(edit, file);
    archive::Bytes listfile;
    // Names reach the hash upper-cased.
    const std::string listfileName = archive::storedName(archive::LISTFILE_NAME);
    if (withListfile) {
        if (!mergeListfile(edit, archivePath, newNames, listfile)) return EXIT_FAILED;
        if (!listfile.empty()) {
            archive::addFile(edit, archive::FileSource{.name = listfileName.c_str(),
                                                       .keyName = listfileName.c_str(),
                                                       .mode = mode,
                                                       .size = static_cast<std::uint32_t>(listfile.size()),
                                                       .content = listfile.data()});
        }
    }
    progress.bar.total = archive::sectorsToWrite(edit);
    const int committed = commitArchiveEdit(edit);
    clearProgress(progress.bar);
    if (committed != EXIT_OK) return committed;
    if (!quiet) {
        for (std::size_t i = 0; i < edit.files.size(); ++i) {
            std::printf("%s  %u -> %u\n", edit.files[i].name, edit.files[i].size,
                        archive::addedFile(edit, i).compressedSize);
        }
    }
    return EXIT_OK;
}

}  // namespace quentar::companion
