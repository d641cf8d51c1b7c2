// What the crash-safety tests share: archives to add to, one addition with its two acceptable
// outcomes, the judge that tells which of them a file on disk is, and the runs of the tool (the
// real one and the fault-injecting build) against a fresh copy of the archive.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/read/archive_reader.h"
#include "tests/platform/fault_log.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

namespace quentar::testing {

using archive::Bytes;

// A file the archive holds, as a reader must find it.
struct HeldFile {
    std::string name;  // as stored
    std::uint32_t locale = 0;
    Bytes content;
};

// An archive file and what it holds.
struct Fixture {
    std::string label;
    Bytes bytes;
    std::vector<HeldFile> files;
};

// Archives that already hold files in every block form, with 512-byte sectors:
//   "builder"  at the start of its file, a deleted slot and an entry of the new name in
//              another locale;
//   "offset"   at 512 behind other bytes, with bytes behind the archive in its file, and
//              already holding the new name (the addition replaces it);
//   "grown"    an empty archive that the tool itself filled with two files.
Fixture builderFixture();
Fixture offsetFixture();
Fixture grownFixture(const std::string& tool);

inline const char* const kArchivePath = "game.mpq";      // as given to the tool
inline const char* const kArchiveName = "GAME.MPQ";      // as it appears in messages
inline const char* const kFilePath = "units\\new.txt";   // as given; POSIX opens units/new.txt
inline const char* const kFileName = "UNITS\\NEW.TXT";   // as stored

// Five sectors that compress, five that do not, and a last one of three bytes.
Bytes additionContent();

// A file of a batch: the path given to the companion (backslashes), its stored name and bytes.
struct AddedFile {
    std::string path;
    std::string name;
    Bytes content;
};

// Writes each file below `dir` at its path (`\\` read as `/`), making its folders.
void layOutFiles(const std::string& dir, const std::vector<AddedFile>& files);

// Three files in one add, one of them kFilePath (which replaces or sits beside an entry of its
// name in the fixtures), compressible and not, in two folders.
std::vector<AddedFile> batchFiles();

// A tree below "mod" for sync (paths with backslashes, as batchFiles'): text, a file of several
// sectors that does not compress, one that does, a few bytes, in folders.
std::vector<AddedFile> syncTree();

// The archive the companion's sync made of `tree` in `mode` (512-byte sectors, 64 entries), with
// its files and its exact listfile: "synced"; with `attributes`, an (attributes) of CRC-32s and
// MD5s besides (no times, so that every run writes the same bytes), which every command then
// writes anew in the same update.
Fixture syncedFixture(const std::string& companion, const std::string& mode,
                      const std::vector<AddedFile>& tree, bool attributes = false);

class Addition;

// The synced fixture's tree changed in every way sync knows: a file changed, one gone, one new.
// `rewritten`: a large file changed too, so that sync writes the archive anew instead.
std::vector<AddedFile> changedSyncTree(bool rewritten = false);

// A command of the companion on the synced fixture of `mode`: "sync" (the changed tree, in place
// or, `rewritten`, anew), "remove" (readme.txt) or "rename" (units\peasant.mdx to a new last
// part, which under encryption copies the block), with the files the archive then holds.
std::unique_ptr<Addition> companionCommand(const std::string& command, const std::string& mode,
                                           const std::string& companion, bool rewritten = false,
                                           bool attributes = false);

enum class Verdict { Original, Completed, Lost };
const char* verdictName(Verdict verdict);

// One update of a fixture, with the archive a clean run leaves: kFilePath added by the tool, a
// batch of files in one run of the companion's add, or any command of the companion that updates
// the archive (sync, remove, rename) with the files it is given.
class Addition {
public:
    Addition(Fixture fixture, std::string mode, Bytes content, const std::string& tool);
    Addition(Fixture fixture, std::string mode, std::vector<AddedFile> batch,
             const std::string& companion);
    // `arguments` behind the companion's name; `files` laid out beside the archive; `held` the
    // files the archive holds once it completed, but its listfile, which must name exactly them
    // and is held too.
    Addition(Fixture fixture, std::vector<std::string> arguments, std::vector<AddedFile> files,
             std::vector<HeldFile> held, const std::string& companion);

    const Fixture& fixture() const { return fixture_; }
    const std::string& mode() const { return mode_; }
    const Bytes& content() const { return content_; }
    // Run by the companion rather than the tool.
    bool isBatch() const { return !batch_.empty() || !arguments_.empty(); }
    // Run again on the completed archive it succeeds (an addition, a sync; not a removal).
    bool repeatable() const { return arguments_.empty() || arguments_[0] == "sync"; }
    // What the clean run printed.
    const std::string& cleanOutput() const { return cleanOutput_; }
    const Bytes& completed() const { return completed_; }

    // Lays the archive and the file to add out in `dir`.
    void prepare(const std::string& dir) const;
    // The command line that makes the addition with `tool` (the tool or the companion).
    std::vector<std::string> command(const std::string& tool) const;
    // Runs `tool` on the prepared files of `dir` with a fault plan (empty: none).
    ChildResult run(const std::string& dir, const std::string& tool,
                    const std::string& faults = "") const;

    // Which of the two the image is; `why` names the first fault of a lost one.
    Verdict judge(const Bytes& image, std::string* why) const;
    // Whether the image is a sound archive that holds every file the completed one holds
    // (laid out in any way, as after a later addition to an interrupted one).
    bool holdsCompletedFiles(const Bytes& image, std::string* why) const;

private:
    bool holdsAll(const archive::Archive& archive, const std::vector<HeldFile>& files,
                  std::string* why) const;

    void complete(const std::string& tool);

    Fixture fixture_;
    std::string mode_;
    Bytes content_;
    std::vector<AddedFile> batch_;
    std::vector<std::string> arguments_;
    std::string cleanOutput_;
    Bytes completed_;
    archive::Archive originalArchive_;
    archive::Archive completedArchive_;
    std::vector<HeldFile> completedFiles_;
};

// The failure line a run printed ahead of "Operation canceled.": its output with the
// "Adding" line, the dots and the closing line taken away. `ok` is false when the output
// does not have that shape.
std::string failureMessage(const std::string& out, bool* ok);

// A child process started without waiting for it; its standard output is a pipe when asked,
// of one page, so that a child printing more than that waits until it is read.
struct Started {
    pid_t pid = -1;
    int out = -1;  // read end, or -1
};
Started startChild(const std::vector<std::string>& argv, const std::string& workDir,
                   bool pipeOut);
// Waits for the child; the same record as runChild's (with whatever `out` was read, if any).
ChildResult finishChild(const Started& child, std::string out = "");

}  // namespace quentar::testing
