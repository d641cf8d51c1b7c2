// extract ARCHIVE NAME|PATTERN [OUT] [--listfile FILE]... [--locale L] [--jobs N]: one file into
// OUT or to standard output; a pattern must match one name.
// extract ARCHIVE --all DIR [NAME|PATTERN]... [--listfile FILE]... [--locale L] [--jobs N]
// [--sync]: every file a listfile names (or those the names and patterns choose), below DIR;
// flushed with --sync.
//
// Both read on N threads (the processors by default): the sectors of a file are decrypted and
// decoded on all of them and written in order; extract --all writes small new files on all of
// them too, each whole on one thread, and takes their outcomes in the order of the names, so
// that what it prints and what it leaves are the same for every N.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/format/text_format.h"
#include "archive/read/archive_reader.h"
#include "archive/read/block_reading.h"
#include "archive/read/listfile.h"
#include "archive/read/known_names.h"
#include "companion/commands.h"
#include "archive/read/name_selection.h"
#include "companion/options.h"
#include "archive/extract/output_files.h"
#include "archive/extract/output_path.h"
#include "companion/progress_bar.h"
#include "archive/read/tree_entries.h"
#include "platform/interrupts.h"
#include "platform/standard_streams.h"

namespace quentar::companion {
namespace {


FileIdentity identityOfArchive(const archive::Archive& archive) {
    platform::FileStamp stamp{};
    if (!platform::fileStamp(archive.source.file.handle, &stamp)) return FileIdentity{};
    return FileIdentity{stamp.device, stamp.inode};
}

// Extracts block `blockIndex` with `key` into the opened output and finishes it, on the reading
// threads (null: on this one), counting the bytes into the bar when one is given; `made`, when
// given, takes the identity of the file written.
OutputEnd extractInto(const archive::Archive& archive, std::uint32_t blockIndex, std::uint32_t key,
                      OutputFile& out, std::string& error, archive::ReadingThreads* reading,
                      ProgressBar* bar, FileIdentity* made = nullptr) {
    const archive::ByteSink sink = [&out](const unsigned char* bytes, std::size_t count) {
        return writeOutput(out, bytes, count);
    };
    const archive::ReadProgress progress = [bar](std::uint64_t bytes) {
        advanceProgress(*bar, bytes);
    };
    archive::BlockRead read;
    read.blockIndex = blockIndex;
    read.key = key;
    read.sink = &sink;
    archive::readBlocks(archive, &read, 1, reading, {}, bar != nullptr ? &progress : nullptr);
    if (!read.done) {
        error = std::move(read.error);
        // A refusal of the sink (a failed write, a stop request) is told by the output itself,
        // whatever the reader made of it.
        if (out.failed || out.interrupted) return finishOutput(out, error);
        abandonOutput(out);
        return OutputEnd::Failed;
    }
    if (made != nullptr && !identityOfOutput(out, *made)) *made = FileIdentity{};
    return finishOutput(out, error);
}

// The reading threads of a run and its bar on standard error.
struct Reading {
    archive::ReadingThreads threads;
    ProgressBar bar;
};

bool startReading(Reading& reading, std::uint32_t jobs) {
    reading.bar.terminal = platform::standardErrorIsTerminal();
    if (archive::startReadingThreads(reading.threads, jobs)) return true;
    failWith("no memory for " + archive::decimal(jobs) + " threads");
    return false;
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

int extractOne(const char* archivePath, const NameWord& word, const char* outPath,
               const std::vector<const char*>& listfiles, std::uint32_t locale,
               std::uint32_t jobs) {
    archive::Archive archive;
    std::string error;
    if (!archive::openArchiveFile(archivePath, archive, error)) return failWith(error);
    std::vector<NameToActOn> names;
    if (!namesToActOn(archive, {word}, listfiles, locale, names)) return EXIT_FAILED;
    if (names.front().unmatchedPattern) {
        return failWith(noMatchText(word.text, "the archive", locale));
    }
    if (names.size() > 1) {
        return failWith(printableName(word.text) + " matches " + archive::decimal(names.size()) +
                        " names in the archive; give --all DIR to extract them below a folder");
    }
    const char* name = names.front().name.c_str();
    const std::int64_t slot = archive::findFileSlot(archive, name, locale);
    if (slot < 0) return failWith(archive::notInArchiveText(name, locale));
    const std::uint32_t block = archive.hashTable[static_cast<std::size_t>(slot)].blockIndex;
    OutputFile out;
    if (!openOutput(outPath == nullptr ? "-" : outPath, identityOfArchive(archive), out, error)) {
        return failWith(error);
    }
    Reading reading;
    if (!startReading(reading, jobs)) return EXIT_FAILED;
    if (block < archive.blockTable.size()) reading.bar.total = archive.blockTable[block].fileSize;
    const OutputEnd end = extractInto(archive, block, archive::blockKeyOfName(archive, block, name),
                                      out, error, &reading.threads, &reading.bar);
    clearProgress(reading.bar);
    switch (end) {
        case OutputEnd::Done:
            return EXIT_OK;
        case OutputEnd::Interrupted:
            return failWith(interruptedText(out, printableName(name)));
        case OutputEnd::Failed:
            break;
    }
    return failWith(error);
}

// The names and patterns typed choose the slots to extract: every entry of a plain name and
// every named entry a pattern matches, in any locale (the entry of each name then chosen as for
// all of them). A word that reaches nothing is a line of its own and counted in `unmatched`.
std::vector<bool> chosenSlots(const archive::Archive& archive, const std::vector<NameWord>& words,
                              std::vector<std::string>& names, int& unmatched) {
    std::vector<bool> selected(archive.hashTable.size(), false);
    EntryScope scope;
    scope.patternsReachListfile = false;
    const std::vector<std::vector<NamedEntry>> reached =
        entriesOfWords(archive, words, names, scope);
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (reached[w].empty()) {
            failWith(words[w].pattern ? noMatchText(words[w].text, "the archive", 0)
                                      : archive::notInArchiveText(words[w].text.c_str(), 0));
            ++unmatched;
        }
        for (const NamedEntry& entry : reached[w]) {
            if (names[entry.slot].empty()) names[entry.slot] = entry.name;
            selected[entry.slot] = true;
        }
    }
    return selected;
}

// Files larger than this are written by the calling thread, their sectors decoded on every
// thread; smaller ones each on one thread, many at once.
constexpr std::uint64_t LARGE_FILE_BYTES = 1u << 20;
// Small files handed to the threads in batches of this many, this many batches ahead at most,
// and written on this many threads at most: more only wait on each other for the locks of the
// file system (3,000 files took as long on 8 as on 4 threads on a quiet machine, and half as
// long again on 15; on a busy one 8 took longer than 4).
constexpr std::size_t FILES_PER_BATCH = 16;
constexpr std::size_t MOST_FILE_BATCHES = 8;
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
    FileIdentity made;
};

struct FileBatch {
    const archive::Archive* archive = nullptr;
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
                          &job.made);
}

// The state of an extract --all run.
struct AllRun {
    AllRun(const archive::Archive& read, Reading& threads, Durability flushes)
        : archive(read),
          reading(threads),
          durability(flushes),
          archiveIdentity(identityOfArchive(read)) {}

    const archive::Archive& archive;
    Reading& reading;
    Durability durability;
    FileIdentity archiveIdentity;
    // The files this run wrote, by identity rather than by path: two names that a file system
    // takes for one (case, or `\` and `/`) must not overwrite each other.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> written;
    // The batches handed to the threads, oldest first, and the one being filled; the paths of
    // their files, upper-cased (a to z) as a file system that ignores case may take them.
    std::deque<std::unique_ptr<FileBatch>> inFlight;
    std::unique_ptr<FileBatch> filling;
    std::set<std::string> pending;
    // The threads that write the small files: as many as the run has, up to MOST_FILE_WRITERS;
    // they end before the batches above go.
    platform::JobPool writers;
    std::uint32_t extracted = 0;
    int refused = 0;
    int failures = 0;
    bool interrupted = false;
};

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
            advanceProgress(run.reading.bar, job.size);
            return;
        case OutputEnd::Interrupted:
            run.interrupted = true;
            clearProgress(run.reading.bar);
            failWith("interrupted; " + job.shown + " and the names after it were not written");
            return;
        case OutputEnd::Failed:
            clearProgress(run.reading.bar);
            failWith("cannot extract " + job.shown + ": " + job.error);
            ++run.failures;
            return;
    }
}

void handOver(AllRun& run) {
    if (run.filling == nullptr || run.filling->jobs.empty()) return;
    FileBatch& batch = *run.filling;
    batch.work =
        platform::JobBatch{writeFileJob, &batch, static_cast<std::uint32_t>(batch.jobs.size())};
    platform::submitJobs(run.writers, batch.work);
    run.inFlight.push_back(std::move(run.filling));
}

void settleOldest(AllRun& run) {
    std::unique_ptr<FileBatch> batch = std::move(run.inFlight.front());
    run.inFlight.pop_front();
    platform::waitForJobs(run.writers, batch->work);
    for (const FileJob& job : batch->jobs) {
        run.pending.erase(job.pending);
        settle(run, job);
    }
}

// Every file handed over, written and settled.
void drain(AllRun& run) {
    handOver(run);
    while (!run.inFlight.empty()) settleOldest(run);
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
void runEntry(AllRun& run, OutputFolders& folders, const NamedSlot& entry) {
    const std::string shown = printableName(*entry.name);
    std::vector<std::string> components;
    std::string reason;
    if (!safeComponentsOf(*entry.name, components, reason)) {
        clearProgress(run.reading.bar);
        failWith("refused " + shown + ": " + reason);
        ++run.refused;
        return;
    }
    std::string key = pendingKey(components);
    if (run.pending.count(key) != 0) drain(run);
    if (run.interrupted) return;
    EntryPlace place;
    if (!prepareFolders(folders, components, place, reason)) {
        clearProgress(run.reading.bar);
        failWith("refused " + shown + ": " + reason);
        ++run.refused;
        return;
    }
    const std::uint64_t size = entry.block < run.archive.blockTable.size()
                                   ? run.archive.blockTable[entry.block].fileSize
                                   : 0;
    const std::uint32_t blockKey = archive::blockKeyOfName(run.archive, entry.block, *entry.name);
    if (place.there == platform::PathKind::Missing && size <= LARGE_FILE_BYTES) {
        if (run.filling == nullptr) {
            run.filling = std::make_unique<FileBatch>();
            run.filling->archive = &run.archive;
            run.filling->durability = run.durability;
        }
        FileJob job;
        job.shown = shown;
        job.place = std::move(place);
        job.block = entry.block;
        job.key = blockKey;
        job.size = size;
        job.pending = key;
        run.filling->jobs.push_back(std::move(job));
        run.pending.insert(std::move(key));
        if (run.filling->jobs.size() == FILES_PER_BATCH) {
            handOver(run);
            if (run.inFlight.size() >= MOST_FILE_BATCHES) settleOldest(run);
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
            clearProgress(run.reading.bar);
            failWith("refused " + shown + ": it lands on " + targetText + ", written from " +
                     earlier->second + " already");
            ++run.refused;
            return;
        }
        if (there == run.archiveIdentity) {
            clearProgress(run.reading.bar);
            failWith("refused " + shown + ": " + targetText + " is the archive itself");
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
        job.end = extractInto(run.archive, entry.block, blockKey, out, job.error,
                              &run.reading.threads, &run.reading.bar, &job.made);
    }
    settle(run, job);
}

int extractAll(const char* archivePath, const char* folder, const std::vector<NameWord>& words,
               const std::vector<const char*>& listfiles, std::uint32_t locale,
               Durability durability, std::uint32_t jobs) {
    archive::Archive archive;
    std::string error;
    if (!archive::openArchiveFile(archivePath, archive, error)) return failWith(error);
    int listfileFailures = 0;
    std::vector<std::string> names = namesOfSlots(archive, listfiles, listfileFailures);
    std::vector<bool> chosen;
    int unmatched = 0;
    if (!words.empty()) chosen = chosenSlots(archive, words, names, unmatched);
    std::string why;
    if (platform::pathKind(folder) != platform::PathKind::Directory &&
        !platform::createFolder(folder, why)) {
        return failWith(std::string("cannot create the folder ") + folder + ": " + why);
    }
    std::uint32_t unnamed = 0;
    std::uint32_t skipped = 0;
    const std::vector<NamedSlot> entries =
        treeEntries(archive, names, locale, words.empty() ? nullptr : &chosen, unnamed, skipped);
    Reading reading;
    if (!startReading(reading, jobs)) return EXIT_FAILED;
    for (const NamedSlot& entry : entries) {
        if (entry.block < archive.blockTable.size()) {
            reading.bar.total += archive.blockTable[entry.block].fileSize;
        }
    }
    AllRun run(archive, reading, durability);
    if (!platform::openJobPool(run.writers,
                               (jobs < MOST_FILE_WRITERS ? jobs : MOST_FILE_WRITERS) - 1)) {
        return failWith("no memory for " + archive::decimal(jobs) + " threads");
    }
    run.failures = listfileFailures;
    OutputFolders folders;
    if (!openOutputFolders(folder, folders, why)) {
        return failWith(std::string("cannot open the folder ") + folder + ": " + why);
    }
    for (const NamedSlot& entry : entries) {
        if (!run.interrupted && platform::interruptRequested()) {
            drain(run);
            if (!run.interrupted) {
                run.interrupted = true;
                clearProgress(reading.bar);
                failWith("interrupted; " + printableName(*entry.name) +
                         " and the names after it were not written");
            }
        }
        if (run.interrupted) break;
        runEntry(run, folders, entry);
    }
    drain(run);
    clearProgress(reading.bar);
    std::printf(
        "%s extracted, %s refused, %s failed, %s skipped in other locales, %s without a name in "
        "any listfile\n",
        archive::decimal(run.extracted).c_str(),
        archive::decimal(static_cast<std::uint64_t>(run.refused)).c_str(),
        archive::decimal(static_cast<std::uint64_t>(run.failures)).c_str(),
        archive::decimal(skipped).c_str(), archive::decimal(unnamed).c_str());
    return run.refused == 0 && run.failures == 0 && unmatched == 0 && !run.interrupted
               ? EXIT_OK
               : EXIT_FAILED;
}

}  // namespace

int runExtract(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    if (!parseWords(arguments,
                    {{"--locale", true},
                     {"--all", true},
                     {"--listfile", true},
                     {"--jobs", true},
                     {"--sync", false}},
                    words, problem)) {
        return usageProblem(problem);
    }
    std::uint32_t locale = 0;
    std::uint64_t jobs = 0;
    if (!hexOption(words, "--locale", 0, locale, problem) ||
        !decimalOption(words, "--jobs", 1, 1024, archive::defaultReadingThreads(), jobs, problem)) {
        return usageProblem(problem);
    }
    // A stop removes the partial file and says so; a closed pipe or the file size limit makes
    // the write fail with its message instead of ending the process.
    platform::installInterruptHandlers();
    if (const char* folder = lastValue(words, "--all")) {
        if (words.positional.empty()) {
            return usageProblem(
                "extract --all takes an archive path and optionally names or patterns");
        }
        std::vector<NameWord> typed;
        if (!nameWordsOf({words.positional.begin() + 1, words.positional.end()}, typed, problem)) {
            return failWith(problem);
        }
        return extractAll(words.positional[0], folder, typed, allValues(words, "--listfile"),
                          locale,
                          given(words, "--sync") ? Durability::Flushed : Durability::Unflushed,
                          static_cast<std::uint32_t>(jobs));
    }
    if (given(words, "--sync")) return usageProblem("--sync goes with --all");
    if (words.positional.size() < 2 || words.positional.size() > 3) {
        return usageProblem("extract takes an archive path, a name and optionally an output path");
    }
    std::vector<NameWord> typed;
    if (!nameWordsOf({words.positional[1]}, typed, problem)) return failWith(problem);
    // Listfiles name what a pattern may match; a plain name is found without them.
    if (given(words, "--listfile") && !typed[0].pattern) {
        return usageProblem("--listfile goes with --all or a pattern");
    }
    return extractOne(words.positional[0], typed[0],
                      words.positional.size() == 3 ? words.positional[2] : nullptr,
                      allValues(words, "--listfile"), locale, static_cast<std::uint32_t>(jobs));
}

}  // namespace quentar::companion
