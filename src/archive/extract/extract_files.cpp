// Entries written out as files: one to a path, or many below a folder on several threads, their
// outcomes taken in the order of the names.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/api/archive_state.h"
#include "archive/extract/output_files.h"
#include "archive/extract/output_path.h"
#include "archive/format/names.h"
#include "archive/format/text_format.h"
#include "archive/read/block_reading.h"
#include "archive/read/known_names.h"
#include "platform/file_api.h"
#include "platform/interrupts.h"
#include "platform/job_pool.h"
#include "platform/ordered_pipeline.h"
#include "platform/path_texts.h"
#include "quentar/extract.h"

namespace quentar::archive {
namespace {

FileIdentity identityOfArchive(const Archive& archive) {
    platform::FileStamp stamp{};
    if (!platform::fileStamp(archive.source.file.handle, &stamp)) return FileIdentity{};
    return FileIdentity{stamp.device, stamp.inode};
}

// Extracts block `blockIndex` with `key` into the opened output and finishes it, on the reading
// threads (null: on this one), telling `progress` of the bytes when it is given; `made`, when
// given, takes the identity of the file written, `unsupported` whether the failure is a kind
// that cannot be read here.
OutputEnd extractInto(const Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                      OutputFile& out, std::string& error, ReadingThreads* reading,
                      const ReadProgress* progress, FileIdentity* made = nullptr,
                      bool* unsupported = nullptr) {
    const ByteSink sink = [&out](const unsigned char* bytes, std::size_t count) {
        return writeOutput(out, bytes, count);
    };
    BlockRead read;
    read.blockIndex = blockIndex;
    read.key = key;
    read.sink = &sink;
    readBlocks(archive, &read, 1, reading, {}, progress);
    if (!read.done) {
        error = std::move(read.error);
        if (unsupported != nullptr) *unsupported = read.unsupported;
        // A refusal of the sink (a failed write, a stop request) is told by the output itself,
        // whatever the reader made of it.
        if (out.failed || out.interrupted) return finishOutput(out, error);
        abandonOutput(out);
        return OutputEnd::Failed;
    }
    if (made != nullptr && !identityOfOutput(out, *made)) *made = FileIdentity{};
    return finishOutput(out, error);
}

// What a stop leaves of the output, for the line that says so.
std::string interruptedText(const OutputFile& out, const std::string& name) {
    switch (out.kind) {
        case OutputKind::Replaced:
            return "interrupted; " + out.shown + " is unchanged";
        case OutputKind::WrittenThrough:
            return "interrupted; " + out.shown + " got only part of " + name;
        case OutputKind::StandardOutput:
            break;
    }
    return "interrupted; standard output got only part of " + name;
}

// Files larger than this are written by the calling thread, their sectors decoded on every
// thread; smaller ones each on one thread, many at once.
constexpr std::uint64_t LARGE_FILE_BYTES = 1u << 20;
// Small files handed to the threads in batches of this many, this many batches ahead at most,
// and written on this many threads at most: more only wait on each other for the locks of the
// file system (3,000 files took as long on 8 as on 4 threads on a quiet machine, and half as
// long again on 15; on a busy one 8 took longer than 4).
constexpr std::size_t FILES_PER_BATCH = 16;
constexpr std::uint32_t MOST_FILE_BATCHES = 8;
constexpr std::uint32_t MOST_FILE_WRITERS = 4;

// A file of extract --all that one thread writes whole: a new one, where nothing was when the
// run looked (see runEntry for why no other entry of the run can meet it meanwhile).
struct FileJob {
    std::string shown;
    EntryPlace place;
    std::string pending;  // its path as pendingKey gives it
    std::uint32_t block = 0;
    std::uint32_t key = 0;
    std::uint64_t size = 0;
    // The outcome.
    OutputEnd end = OutputEnd::Failed;
    std::string error;
    bool unsupported = false;  // a kind that cannot be read here: refused, not failed
    FileIdentity made;
};

struct FileBatch {
    const Archive* archive = nullptr;
    Durability durability = Durability::Unflushed;
    std::vector<FileJob> jobs;
    platform::JobBatch work;
};

void writeFileJob(void* context, std::uint32_t index, std::uint32_t) {
    FileBatch& batch = *static_cast<FileBatch*>(context);
    FileJob& job = batch.jobs[index];
    // Nothing is begun after a stop request.
    if (platform::interruptRequested()) {
        job.end = OutputEnd::Interrupted;
        return;
    }
    OutputFile out;
    if (!openNewEntryOutput(job.place, batch.durability, out, job.error)) {
        job.end = OutputEnd::Failed;
        return;
    }
    job.end = extractInto(*batch.archive, job.block, job.key, out, job.error, nullptr, nullptr,
                          &job.made, &job.unsupported);
}

// The state of an extract --all run.
struct AllRun {
    AllRun(const Archive& read, ReadingThreads& threads, const quentar::ExtractOptions& given)
        : archive(read),
          reading(threads),
          options(given),
          durability(given.flush ? Durability::Flushed : Durability::Unflushed),
          archiveIdentity(identityOfArchive(read)) {}

    const Archive& archive;
    ReadingThreads& reading;
    const quentar::ExtractOptions& options;
    Durability durability;
    FileIdentity archiveIdentity;
    // The files this run wrote, by identity rather than by path: two names that a file system
    // takes for one (case, or `\` and `/`) must not overwrite each other.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> written;
    // The threads that write the small files: as many as the run has, up to MOST_FILE_WRITERS;
    // they end after the batches below are waited for.
    platform::JobPool writers;
    // The batches handed to the writers, oldest first, and the one being filled (batches.next(),
    // while it has jobs); each weighs its files' bytes, which are not bounded: a writer holds
    // only the unit of a file at hand. The paths of their files, upper-cased (a to z) as a file
    // system that ignores case may take them.
    platform::OrderedPipeline<FileBatch> batches;
    std::set<std::string> pending;
    std::uint32_t extracted = 0;
    std::uint32_t refused = 0;
    std::uint32_t failures = 0;
    bool interrupted = false;
};

void tell(const AllRun& run, const std::string& line) {
    if (run.options.told) run.options.told(line);
}

// The outcome of a file, in the order of the names. Once a stop has been told, a file that a
// thread still put in place is taken back: it is new, so nothing of it was there before, and the
// line told holds: the name and those after it were not written.
void settle(AllRun& run, const FileJob& job) {
    if (run.interrupted) {
        // Best effort on the way out: a file that cannot be taken back is a whole copy of its
        // entry, so the line told is only less complete than the disk, never wrong about it.
        if (job.end == OutputEnd::Done) {
            (void)platform::removeFileIn(job.place.folder->handle, job.place.name.c_str());
        }
        return;
    }
    switch (job.end) {
        case OutputEnd::Done:
            run.written[{job.made.device, job.made.inode}] = job.shown;
            ++run.extracted;
            if (run.options.advanced) run.options.advanced(job.size);
            return;
        case OutputEnd::Interrupted:
            run.interrupted = true;
            tell(run, "interrupted; " + job.shown + " and the names after it were not written");
            return;
        case OutputEnd::Failed:
            if (job.unsupported) {
                tell(run, "refused " + job.shown + ": " + job.error);
                ++run.refused;
                return;
            }
            tell(run, "cannot extract " + job.shown + ": " + job.error);
            ++run.failures;
            return;
    }
}

void handOver(AllRun& run) {
    FileBatch& batch = run.batches.next();
    if (batch.jobs.empty()) return;
    std::uint64_t bytes = 0;
    for (const FileJob& job : batch.jobs) bytes += job.size;
    batch.work =
        platform::JobBatch{writeFileJob, &batch, static_cast<std::uint32_t>(batch.jobs.size())};
    run.batches.hand(bytes, &batch.work);
}

// The oldest batch handed over, once written: its outcomes in order, its record cleared.
void settleOldest(AllRun& run) {
    FileBatch& batch = *run.batches.oldest();
    for (const FileJob& job : batch.jobs) {
        run.pending.erase(job.pending);
        settle(run, job);
    }
    batch.jobs.clear();
    run.batches.giveBack();
}

// Every file handed over, written and settled.
void drain(AllRun& run) {
    handOver(run);
    while (run.batches.inFlight() > 0) settleOldest(run);
}

std::string pendingKey(const std::vector<std::string>& components) {
    std::string key;
    for (const std::string& component : components) {
        if (!key.empty()) key += '/';
        key += component;
    }
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return key;
}

// One entry of the run, in the order of the names. A new file that is small is handed to the
// threads. Anything else waits until every file handed over is settled and is written here:
// a file that is there already may be, through a link or another name, one that a thread is
// writing; a large file takes every thread for its sectors. So do the names that a file
// system may take for one handed over already, which then finds it there.
void runEntry(AllRun& run, OutputFolders& folders, const quentar::Entry& entry) {
    const std::string shown = printableName(entry.name, run.options.codePage);
    std::vector<std::string> components;
    std::string reason;
    if (!safeComponentsOf(entry.name, components, reason, run.options.codePage)) {
        tell(run, "refused " + shown + ": " + reason);
        ++run.refused;
        return;
    }
    std::string key = pendingKey(components);
    if (run.pending.count(key) != 0) drain(run);
    if (run.interrupted) return;
    EntryPlace place;
    if (!prepareFolders(folders, components, place, reason)) {
        tell(run, "refused " + shown + ": " + reason);
        ++run.refused;
        return;
    }
    const std::uint64_t size = entry.size;
    const std::uint32_t blockKey = entryKeyOf(run.archive, entry.block, entry.name);
    if (place.there == platform::PathKind::Missing && size <= LARGE_FILE_BYTES) {
        FileBatch& filling = run.batches.next();
        FileJob job;
        job.shown = shown;
        job.place = std::move(place);
        job.block = entry.block;
        job.key = blockKey;
        job.size = size;
        job.pending = key;
        filling.jobs.push_back(std::move(job));
        run.pending.insert(std::move(key));
        if (filling.jobs.size() == FILES_PER_BATCH) {
            handOver(run);
            // The next batch is filled in a free record.
            if (!run.batches.fits(0)) settleOldest(run);
        }
        return;
    }
    drain(run);
    if (run.interrupted) return;
    const std::string& targetText = place.path;
    // Where nothing is, no file of this run and not the archive: a new file, no more looks.
    FileIdentity there;
    if (place.there != platform::PathKind::Missing && identityAt(place, there)) {
        const auto earlier = run.written.find({there.device, there.inode});
        if (earlier != run.written.end()) {
            tell(run, "refused " + shown + ": it lands on " + targetText + ", written from " +
                          earlier->second + " already");
            ++run.refused;
            return;
        }
        if (there == run.archiveIdentity) {
            tell(run, "refused " + shown + ": " + targetText + " is the archive itself");
            ++run.refused;
            return;
        }
    }
    FileJob job;
    job.shown = shown;
    job.size = 0;  // its bytes are counted into the bar as they are written
    OutputFile out;
    const bool opened = place.there == platform::PathKind::Missing
                            ? openNewEntryOutput(place, run.durability, out, job.error)
                            : openEntryOutput(place, run.durability, out, job.error);
    job.place = std::move(place);
    if (opened) {
        const ReadProgress progress = [&run](std::uint64_t bytes) {
            if (run.options.advanced) run.options.advanced(bytes);
        };
        job.end = extractInto(run.archive, entry.block, blockKey, out, job.error, &run.reading,
                              &progress, &job.made, &job.unsupported);
    }
    settle(run, job);
}

}  // namespace
}  // namespace quentar::archive

namespace quentar {

Status extractEntry(const Archive& archive, const Entry& entry, const std::string& givenPath,
                    const ExtractOptions& options) {
    const archive::Archive& read = archive.state().archive;
    // Into a folder that is there, as cp copies into one: under the name's last part.
    std::string outPath = givenPath;
    if (options.intoFolder && givenPath != "-" &&
        platform::pathKind(givenPath.c_str()) == platform::PathKind::Directory) {
        std::vector<std::string> components;
        std::string reason;
        if (entry.name.empty() ||
            !archive::safeComponentsOf(entry.name, components, reason, options.codePage)) {
            return Status(ErrorCode::Refused, "cannot write " +
                                                  printableName(entry.name, options.codePage) +
                                                  " into the folder " + givenPath + ": " +
                                                  (entry.name.empty() ? "it has no name" : reason));
        }
        outPath =
            platform::textOf(platform::pathOf(givenPath) / platform::pathOf(components.back()));
    }
    archive::OutputFile out;
    std::string error;
    platform::noteOpenProblem(platform::OpenProblem::None);
    if (!archive::openOutput(outPath, archive::identityOfArchive(read), out, error)) {
        // Nothing was opened or made where the output is refused (a folder, the archive
        // itself); a file beside it that could not be made tells only its reason in words.
        const platform::OpenProblem problem = platform::lastOpenProblem();
        ErrorCode code = ErrorCode::Refused;
        if (platform::interruptRequested()) {
            code = ErrorCode::Interrupted;
        } else if (!out.replacement.error.empty() || problem == platform::OpenProblem::Other) {
            code = ErrorCode::WriteFailed;
        } else if (problem != platform::OpenProblem::None) {
            code = archive::codeOfOpenProblem(problem);
        }
        return Status(code, std::move(error));
    }
    std::uint32_t key = 0;
    if (Status marker = archive::deletionMarkerStatus(entry); !marker) {
        archive::abandonOutput(out);
        return marker;
    }
    if (!archive::findEntryKey(archive.state(), entry, key, error)) {
        archive::abandonOutput(out);
        return Status(ErrorCode::Unsupported, std::move(error));
    }
    archive::ReadingThreads reading;
    const std::uint32_t threads = archive::threadsOf(options.threads);
    if (!archive::startReadingThreads(reading, threads)) {
        archive::abandonOutput(out);
        return Status(ErrorCode::OutOfMemory, "no memory for " + decimal(threads) + " threads");
    }
    if (options.started) options.started(entry.size);
    const archive::ReadProgress progress = [&options](std::uint64_t bytes) {
        if (options.advanced) options.advanced(bytes);
    };
    bool unsupported = false;
    switch (archive::extractInto(read, entry.block, key, out, error, &reading, &progress, nullptr,
                                 &unsupported)) {
        case archive::OutputEnd::Done:
            return {};
        case archive::OutputEnd::Interrupted:
            return Status(
                ErrorCode::Interrupted,
                archive::interruptedText(out, printableName(entry.name, options.codePage)));
        case archive::OutputEnd::Failed:
            break;
    }
    // A kind that cannot be read here is refused by the entry's name.
    if (unsupported) {
        return Status(
            ErrorCode::Unsupported,
            "cannot extract " + printableName(entry.name, options.codePage) + ": " + error);
    }
    return Status(ErrorCode::WriteFailed, std::move(error));
}

Result<ExtractAllReport> extractAll(const Archive& archive, const std::string& folder,
                                    const std::vector<Entry>& entries,
                                    const ExtractOptions& options) {
    const archive::Archive& read = archive.state().archive;
    std::string why;
    if (platform::pathKind(folder.c_str()) != platform::PathKind::Directory &&
        !platform::createFolder(folder.c_str(), why)) {
        return Status(ErrorCode::WriteFailed, "cannot create the folder " + folder + ": " + why);
    }
    const std::uint32_t threads = archive::threadsOf(options.threads);
    archive::ReadingThreads reading;
    if (!archive::startReadingThreads(reading, threads)) {
        return Status(ErrorCode::OutOfMemory, "no memory for " + decimal(threads) + " threads");
    }
    if (options.started) {
        std::uint64_t total = 0;
        for (const Entry& entry : entries) total += entry.size;
        options.started(total);
    }
    archive::AllRun run(read, reading, options);
    if (!platform::openJobPool(
            run.writers,
            (threads < archive::MOST_FILE_WRITERS ? threads : archive::MOST_FILE_WRITERS) - 1) ||
        !run.batches.open(run.writers,
                          platform::PipelineBounds{UINT64_MAX, archive::MOST_FILE_BATCHES})) {
        return Status(ErrorCode::OutOfMemory, "no memory for " + decimal(threads) + " threads");
    }
    for (std::uint32_t i = 0; i < run.batches.records(); ++i) {
        run.batches.record(i).archive = &read;
        run.batches.record(i).durability = run.durability;
    }
    archive::OutputFolders folders;
    if (!archive::openOutputFolders(folder, folders, why)) {
        return Status(ErrorCode::Refused, "cannot open the folder " + folder + ": " + why);
    }
    for (const Entry& entry : entries) {
        if (!run.interrupted && platform::interruptRequested()) {
            archive::drain(run);
            if (!run.interrupted) {
                run.interrupted = true;
                archive::tell(run, "interrupted; " +
                                       printableName(entry.name, run.options.codePage) +
                                       " and the names after it were not written");
            }
        }
        if (run.interrupted) break;
        archive::runEntry(run, folders, entry);
    }
    archive::drain(run);
    ExtractAllReport report;
    report.extracted = run.extracted;
    report.refused = run.refused;
    report.failed = run.failures;
    report.interrupted = run.interrupted;
    return report;
}

}  // namespace quentar
