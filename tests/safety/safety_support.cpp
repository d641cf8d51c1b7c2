/*
 * Builds fixture archives from recipes or by running the tool and the companion in temporary
 * directories, performs one update on them, and classifies an image of the archive file as
 * original, completed or lost. Constructing an Addition already runs the whole update once:
 * complete() keeps the resulting bytes and tables as the reference, then puts both the fixture and
 * the result through judge(). After that, prepare() must fill a directory before run() works in
 * it, and the file left there can go to judge() or holdsCompletedFiles(). Fixtures carry the
 * expected files beside the bytes, so contents are extracted and compared, not just the structure.
 */
#include "tests/safety/safety_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "archive/read/archive_verify.h"
#include "archive/read/listfile.h"
#include "tests/archive/builder/archive_builder.h"
#include "tests/support/test_data.h"

namespace quentar::testing {
namespace {

using archive::BLOCK_COMPRESSED;
using archive::BLOCK_ENCRYPTED;
using archive::BLOCK_EXISTS;
using archive::BLOCK_IMPLODED;
using archive::BLOCK_KEY_ADJUSTED;

// Takes `a` by value and appends to that copy, so the caller's bytes stay as they were unless it
// moves them in.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// For archives that have to open. judge() calls openArchive itself instead, because there a
// missing header is a verdict and not an error of the test setup.
archive::Archive openOrThrow(const Bytes& bytes) {
    archive::Archive archive;
    if (!archive::openArchive(bytes, archive)) throw std::runtime_error("fixture without a header");
    return archive;
}

// Records each recipe file under its stored name with its locale and plain content, which is what
// holdsAll() later asks extractFile for. `trailing` lands behind the finished archive and is not
// listed as a file.
Fixture fromRecipe(std::string label, const archive::ArchiveRecipe& recipe, Bytes trailing = {}) {
    Fixture fixture{std::move(label), concat(archive::buildArchive(recipe).bytes, trailing), {}};
    for (const archive::FileRecipe& file : recipe.files) {
        fixture.files.push_back(HeldFile{archive::storedName(file.name.c_str()), file.locale, file.content});
    }
    return fixture;
}

}  // namespace

// 2560 bytes and then 2563 make 5123 in all, which is ten full 512-byte sectors and a rest of 3.
Bytes additionContent() {
    Bytes bytes = makeContent(Content::Compressible, 5 * 512, 3);
    const Bytes noise = makeContent(Content::Random, 5 * 512 + 3, 4);
    return concat(bytes, noise);
}

Fixture builderFixture() {
    archive::ArchiveRecipe recipe;
    recipe.sectorShift = 0;
    recipe.hashTableEntries = 16;
    recipe.deletedSlots = {7};
    recipe.files = {
        archive::fileOf("war3map.j", makeContent(Content::Pattern, 1300, 1)),
        archive::fileOf("units\\human\\footman.mdx", makeContent(Content::Random, 700, 2),
                    BLOCK_EXISTS | BLOCK_ENCRYPTED),
        archive::fileOf("ui\\tooltip.txt", makeContent(Content::Compressible, 2000, 3),
                    BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED),
        archive::fileOf("sound\\horn.wav", makeContent(Content::Random, 900, 4),
                    BLOCK_EXISTS | BLOCK_COMPRESSED),
        archive::fileOf("data\\imploded.bin", makeContent(Content::Pattern, 600, 5),
                    BLOCK_EXISTS | BLOCK_IMPLODED | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED),
    };
    // The new name in another locale: the addition must leave this entry beside its own.
    archive::FileRecipe other = archive::fileOf(kFileName, makeContent(Content::Random, 300, 6));
    // complete() treats a fixture file as replaced when both the name matches and the locale is 0,
    // so this one stays among the files expected afterwards.
    other.locale = 0x409;
    recipe.files.push_back(other);
    return fromRecipe("builder", recipe);
}

Fixture offsetFixture() {
    archive::ArchiveRecipe recipe;
    // judge() compares these 512 bytes with the start of the image, so an update that touches
    // anything ahead of the archive is reported as lost.
    recipe.prefix = makeContent(Content::Random, 512, 7);
    recipe.sectorShift = 0;
    recipe.hashTableEntries = 32;
    recipe.files = {
        archive::fileOf("war3map.w3e", makeContent(Content::Pattern, 3000, 8)),
        archive::fileOf(kFileName, makeContent(Content::Random, 800, 9),
                    BLOCK_EXISTS | BLOCK_ENCRYPTED | BLOCK_KEY_ADJUSTED),
        archive::fileOf("scripts\\common.j", makeContent(Content::Compressible, 1000, 10),
                    BLOCK_EXISTS | BLOCK_COMPRESSED | BLOCK_ENCRYPTED),
    };
    return fromRecipe("offset", recipe, makeContent(Content::Random, 700, 11));
}

// The additions run one after another on the same file in the same directory, so the second works
// on the archive the first left. The bytes are read back after both; until then `fixture.bytes` is
// still the empty archive.
Fixture grownFixture(const std::string& tool) {
    TempDir dir;
    Fixture fixture{"grown", archive::emptyArchive(16, 0, 0), {}};
    writeAll(dir / kArchivePath, fixture.bytes);
    std::filesystem::create_directory(dir / "dir");
    // `path` is what the tool is given, `name` is the stored form a reader must find, and
    // pathOnDisk turns the former into the place where the content is written.
    const struct {
        const char* path;
        const char* name;
        const char* mode;
        Bytes content;
    } additions[] = {
        {"a.txt", "A.TXT", "23", makeContent(Content::Compressible, 3000, 12)},
        {"dir\\b.bin", "DIR\\B.BIN", "20", concat(makeContent(Content::Compressible, 1024, 13),
                                                  makeContent(Content::Random, 1000, 14))},
    };
    for (const auto& addition : additions) {
        writeAll(dir / pathOnDisk(addition.path), addition.content);
        const ChildResult result = runChild({tool, kArchivePath, addition.path, addition.mode}, dir.path);
        if (!result.exited || result.exitCode != 0) throw std::runtime_error("grown fixture: " + result.out);
        fixture.files.push_back(HeldFile{addition.name, 0, addition.content});
    }
    fixture.bytes = readAll(dir / kArchivePath);
    return fixture;
}

const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Original: return "original";
        case Verdict::Completed: return "completed";
        case Verdict::Lost: return "lost";
    }
    // Reached when the value is none of the enumerators; the switch has no default.
    return "?";
}

// The middle file has the same path, name and content as the single addition, so the batch meets
// the same existing entries in the fixtures.
std::vector<AddedFile> batchFiles() {
    return {
        {"maps\\one.w3m", "MAPS\\ONE.W3M", makeContent(Content::Compressible, 4000, 21)},
        {kFilePath, kFileName, additionContent()},
        {"units\\z.bin", "UNITS\\Z.BIN", makeContent(Content::Random, 1500, 22)},
    };
}

// The constructors run the program and throw std::runtime_error when it fails or when its result
// does not pass judge(), so an Addition that exists has a verified reference.
Addition::Addition(Fixture fixture, std::string mode, Bytes content, const std::string& tool)
    : fixture_(std::move(fixture)), mode_(std::move(mode)), content_(std::move(content)) {
    complete(tool);
}

Addition::Addition(Fixture fixture, std::string mode, std::vector<AddedFile> batch,
                   const std::string& companion)
    : fixture_(std::move(fixture)), mode_(std::move(mode)), batch_(std::move(batch)) {
    complete(companion);
}

// `mode_` stays empty here, since a mode, where the command takes one, is already among the
// arguments. `completedFiles_` starts as `held`, and complete() adds the listfile once it has
// compared the names.
Addition::Addition(Fixture fixture, std::vector<std::string> arguments,
                   std::vector<AddedFile> files, std::vector<HeldFile> held,
                   const std::string& companion)
    : fixture_(std::move(fixture)),
      batch_(std::move(files)),
      arguments_(std::move(arguments)),
      completedFiles_(std::move(held)) {
    complete(companion);
}

// The order matters: companionCommand() removes the element at index 3 as readme.txt and renames
// the one at index 1 as peasant.mdx. Insert new files behind these or adjust the indices there.
std::vector<AddedFile> syncTree() {
    return {
        {"mod\\units\\Footman.txt", "UNITS\\FOOTMAN.TXT",
         makeContent(Content::Compressible, 3000, 41)},
        {"mod\\units\\peasant.mdx", "UNITS\\PEASANT.MDX", makeContent(Content::Random, 2500, 42)},
        {"mod\\maps\\one.w3m", "MAPS\\ONE.W3M", makeContent(Content::Compressible, 4000, 43)},
        {"mod\\readme.txt", "README.TXT", makeContent(Content::Compressible, 10, 44)},
        {"mod\\data\\big.bin", "DATA\\BIG.BIN", makeContent(Content::Random, 6000, 45)},
    };
}

// Five files less README.TXT plus two new ones make six. The changed files keep their lengths,
// 3000 and 6000 bytes, so their sizes alone do not show the change.
std::vector<AddedFile> changedSyncTree(bool rewritten) {
    std::vector<AddedFile> tree;
    for (AddedFile file : syncTree()) {
        if (file.name == "README.TXT") continue;
        if (file.name == "UNITS\\FOOTMAN.TXT") {
            file.content = makeContent(Content::Compressible, 3000, 51);
        }
        if (rewritten && file.name == "DATA\\BIG.BIN") {
            file.content = makeContent(Content::Random, 6000, 53);
        }
        tree.push_back(std::move(file));
    }
    tree.push_back({"mod\\units\\knight.txt", "UNITS\\KNIGHT.TXT",
                    makeContent(Content::Compressible, 1500, 52)});
    // An empty file is part of the tree, so sync also has to store and list a file of no bytes.
    tree.push_back({"mod\\units\\blank.txt", "UNITS\\BLANK.TXT", Bytes{}});
    return tree;
}

namespace {

// Locale 0 matches how complete() records files added by the tool or in a batch.
std::vector<HeldFile> heldOf(const std::vector<AddedFile>& files) {
    std::vector<HeldFile> held;
    for (const AddedFile& file : files) held.push_back(HeldFile{file.name, 0, file.content});
    return held;
}

}  // namespace

// Every command starts from the same unchanged tree in the archive. `rewritten` matters for sync
// alone, and any command other than "sync" and "remove" is run as the rename.
std::unique_ptr<Addition> companionCommand(const std::string& command, const std::string& mode,
                                           const std::string& companion, bool rewritten,
                                           bool attributes) {
    Fixture fixture = syncedFixture(companion, mode, syncTree(), attributes);
    if (command == "sync") {
        // The same tree serves twice: laid out on disk as the input of the sync, and as the files
        // the archive must hold afterwards.
        const std::vector<AddedFile> tree = changedSyncTree(rewritten);
        auto run = std::make_unique<Addition>(
            std::move(fixture),
            std::vector<std::string>{"sync", kArchivePath, "mod", "--mode", mode, "--jobs", "3"},
            tree, heldOf(tree), companion);
        const char* way = rewritten ? "; written anew" : "; updated in place";
        // The companion chooses by itself whether to update in place or write anew. Without this
        // check a test meant for one way could pass while exercising the other.
        if (run->cleanOutput().find(way) == std::string::npos) {
            throw std::runtime_error("the sync is not the one asked for: " + run->cleanOutput());
        }
        return run;
    }
    std::vector<AddedFile> held = syncTree();
    std::vector<std::string> arguments;
    if (command == "remove") {
        held.erase(held.begin() + 3);  // readme.txt
        arguments = {"remove", kArchivePath, "readme.txt"};
    } else {
        // The content stays that of peasant.mdx; the expected name is the stored, upper-case form
        // of the new path given in the arguments.
        held[1].name = "MAPS\\KNIGHT.MDX";
        arguments = {"rename", kArchivePath, "units\\peasant.mdx", "maps\\Knight.mdx"};
    }
    // No files are laid out, since remove and rename work on the archive alone. `mode` has had its
    // effect already, in making the fixture.
    return std::make_unique<Addition>(std::move(fixture), arguments, std::vector<AddedFile>{},
                                      heldOf(held), companion);
}

// Creates an empty archive, then lets the companion sync the tree into it, so the fixture has
// whatever layout the companion itself writes. The files must be on disk before the sync runs.
Fixture syncedFixture(const std::string& companion, const std::string& mode,
                      const std::vector<AddedFile>& tree, bool attributes) {
    TempDir dir;
    const auto made = [&](const std::vector<std::string>& argv) {
        const ChildResult result = runChild(argv, dir.path);
        if (!result.exited || result.exitCode != 0) {
            throw std::runtime_error("synced fixture: " + result.out + result.err);
        }
    };
    if (attributes) {
        // Without times: every run of the same tree writes the same bytes.
        made({companion, "new", kArchivePath, "--entries", "64", "--sector-shift", "0",
              "--attributes=crc32,md5"});
    } else {
        made({companion, "new", kArchivePath, "--entries", "64", "--sector-shift", "0"});
    }
    Fixture fixture{"synced", {}, {}};
    layOutFiles(dir.path, tree);
    for (const AddedFile& file : tree)
        fixture.files.push_back(HeldFile{file.name, 0, file.content});
    made({companion, "sync", kArchivePath, "mod", "--mode", mode, "--quiet"});
    fixture.bytes = readAll(dir / kArchivePath);
    archive::Archive archive = openOrThrow(fixture.bytes);
    Bytes listfile;
    std::string error;
    // Both a failed read and an empty listfile are refused, because the listfile becomes one of
    // the files judge() expects in the original.
    if (!archive::readArchiveListfileBytes(archive, listfile, error) || listfile.empty()) {
        throw std::runtime_error("synced fixture without a listfile: " + error);
    }
    fixture.files.push_back(HeldFile{"(LISTFILE)", 0, listfile});
    return fixture;
}

// Runs the update without a fault plan in a directory of its own and derives the expected files.
// The two reference archives have to be open before judge() is called at the end, since it
// compares tables with both.
void Addition::complete(const std::string& tool) {
    TempDir dir;
    prepare(dir.path);
    const ChildResult result = run(dir.path, tool);
    if (!result.exited || result.exitCode != 0) {
        throw std::runtime_error("clean addition failed: " + result.out + result.err);
    }
    cleanOutput_ = result.out;
    completed_ = readAll(dir / kArchivePath);
    originalArchive_ = openOrThrow(fixture_.bytes);
    completedArchive_ = openOrThrow(completed_);
    std::vector<HeldFile> added;
    if (!arguments_.empty()) {
        // The listfile names exactly the files held, each once.
        Bytes listfile;
        std::string error;
        if (!archive::readArchiveListfileBytes(completedArchive_, listfile, error)) {
            throw std::runtime_error("the completed archive's listfile: " + error);
        }
        std::vector<std::string> listed;
        // Listed names are brought to stored form first, so that spelling such as
        // units\Footman.txt compares equal to UNITS\FOOTMAN.TXT.
        for (const std::string& name : archive::parseListfile(listfile)) {
            listed.push_back(archive::storedName(name.c_str()));
        }
        std::vector<std::string> names;
        for (const HeldFile& file : completedFiles_) names.push_back(file.name);
        std::sort(listed.begin(), listed.end());
        std::sort(names.begin(), names.end());
        // Comparing sorted lists, not sets, also catches duplicates: A, A, B differs from A, B
        // just as a missing or an extra name does.
        if (listed != names)
            throw std::runtime_error("the completed archive's listfile is not exact");
        // Added after the comparison, because the listfile is held by the archive but is not among
        // the names it lists.
        completedFiles_.push_back(HeldFile{"(LISTFILE)", 0, listfile});
    } else if (batch_.empty()) {
        added.push_back(HeldFile{kFileName, 0, content_});
    } else {
        for (const AddedFile& file : batch_) added.push_back(HeldFile{file.name, 0, file.content});
    }
    for (const HeldFile& file : fixture_.files) {
        // With a command given, `held` already describes the whole final content; carrying fixture
        // files over would bring back a removed or renamed one.
        if (!arguments_.empty()) break;
        bool replaced = false;
        // For "builder" the entry of the added name has locale 0x409 and is kept, so its six files
        // and the new one make seven.
        for (const HeldFile& add : added) replaced = replaced || (file.name == add.name && file.locale == 0);
        if (!replaced) completedFiles_.push_back(file);
    }
    completedFiles_.insert(completedFiles_.end(), added.begin(), added.end());
    std::string why;
    // Proves the judge on both outcomes before a test relies on it. An update that left both
    // tables unchanged would fail the second check, since judge() tries the original first.
    if (judge(fixture_.bytes, &why) != Verdict::Original) {
        throw std::runtime_error("the fixture does not judge as itself: " + why);
    }
    if (judge(completed_, &why) != Verdict::Completed) {
        throw std::runtime_error("the clean result does not judge as completed: " + why);
    }
}

void Addition::prepare(const std::string& dir) const {
    writeAll(dir + "/" + kArchivePath, fixture_.bytes);
    std::filesystem::create_directories(dir + "/units");
    // Both must be empty for the single addition: a remove or rename has no batch either, but must
    // not get new.txt laid out.
    if (batch_.empty() && arguments_.empty()) {
        writeAll(dir + "/units/new.txt", content_);
        return;
    }
    layOutFiles(dir, batch_);
}

void layOutFiles(const std::string& dir, const std::vector<AddedFile>& files) {
    for (const AddedFile& file : files) writeAll(dir + "/" + pathOnDisk(file.path), file.content);
}

// Paths are relative to the directory run() works in, so the same command line serves any prepared
// directory.
std::vector<std::string> Addition::command(const std::string& tool) const {
    if (!arguments_.empty()) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), arguments_.begin(), arguments_.end());
        return argv;
    }
    if (batch_.empty()) return {tool, kArchivePath, kFilePath, mode_};
    // Several threads: the files' operations must come in the same order whatever they do.
    std::vector<std::string> argv{tool,      "add",   kArchivePath,   "--mode", mode_,
                                  "--no-listfile", "--quiet", "--jobs", "3"};
    for (const AddedFile& file : batch_) argv.push_back(file.path);
    return argv;
}

// Going through env sets the fault plan for the child alone and leaves the environment of the test
// process untouched. Since env replaces itself with the program, the exit status is the program's
// own.
ChildResult Addition::run(const std::string& dir, const std::string& tool,
                          const std::string& faults) const {
    std::vector<std::string> argv{"env", "QUENTAR_FAULTS=" + faults};
    const std::vector<std::string> rest = command(tool);
    argv.insert(argv.end(), rest.begin(), rest.end());
    return runChild(argv, dir);
}

// Stops at the first file that cannot be extracted or differs, and names it in `why`, which must
// not be null. Files in the archive beyond the list go unnoticed here; judge() covers them by
// comparing the tables.
bool Addition::holdsAll(const archive::Archive& archive, const std::vector<HeldFile>& files,
                        std::string* why) const {
    for (const HeldFile& file : files) {
        Bytes out;
        std::string error;
        if (!archive::extractFile(archive, file.name.c_str(), file.locale, out, error)) {
            *why = file.name + ": " + error;
            return false;
        }
        if (out != file.content) {
            *why = file.name + ": other bytes";
            return false;
        }
    }
    return true;
}

// Checks run from the outside in: header, position, bytes ahead, structure, header fields, tables,
// contents. `why` is written on a loss and otherwise left as it was, so callers should read it for
// Verdict::Lost.
Verdict Addition::judge(const Bytes& image, std::string* why) const {
    archive::Archive archive;
    if (!archive::openArchive(image, archive)) {
        *why = "no header";
        return Verdict::Lost;
    }
    const std::uint32_t start = originalArchive_.archiveStart;
    if (archive.archiveStart != start) {
        *why = "header found at " + std::to_string(archive.archiveStart);
        return Verdict::Lost;
    }
    // The image opened with its header at `start`, as the check before established, so it has at
    // least that many bytes to compare.
    if (!std::equal(fixture_.bytes.begin(), fixture_.bytes.begin() + start, image.begin())) {
        *why = "the bytes ahead of the archive changed";
        return Verdict::Lost;
    }
    const std::vector<std::string> problems = archive::verifyArchive(archive);
    if (!problems.empty()) {
        *why = problems.front();
        return Verdict::Lost;
    }
    if (archive.header.sectorShift != originalArchive_.header.sectorShift ||
        archive.header.formatVersion != originalArchive_.header.formatVersion) {
        *why = "header fields changed";
        return Verdict::Lost;
    }
    // An original is recognised by tables and contents, not by comparing the whole file. Data
    // already written elsewhere by an update that had not yet switched tables therefore does not
    // make the image lost.
    if (archive.hashTable == originalArchive_.hashTable &&
        archive.blockTable == originalArchive_.blockTable) {
        return holdsAll(archive, fixture_.files, why) ? Verdict::Original : Verdict::Lost;
    }
    // Both tables must come from the same state: a new hash table with an old block table matches
    // neither branch and ends as lost.
    if (archive.hashTable == completedArchive_.hashTable &&
        archive.blockTable == completedArchive_.blockTable) {
        if (!holdsAll(archive, completedFiles_, why)) return Verdict::Lost;
        // The completed archive is exactly what a clean run writes; only bytes behind its end
        // (the safety copy not yet cut off) may differ.
        const std::size_t end = start + completedArchive_.header.archiveSize;
        // The length is tested first, so that a truncated image is lost instead of being read past
        // its end.
        if (image.size() < end || !std::equal(completed_.begin(), completed_.begin() + static_cast<std::ptrdiff_t>(end), image.begin())) {
            *why = "completed tables, other bytes";
            return Verdict::Lost;
        }
        return Verdict::Completed;
    }
    *why = "tables neither the original nor the completed ones";
    return Verdict::Lost;
}

// Unlike judge() it compares no tables and no bytes ahead of the archive, so a different block
// order passes as long as the structure verifies and the listed contents match.
bool Addition::holdsCompletedFiles(const Bytes& image, std::string* why) const {
    archive::Archive archive;
    if (!archive::openArchive(image, archive)) {
        *why = "no header";
        return false;
    }
    const std::vector<std::string> problems = archive::verifyArchive(archive);
    if (!problems.empty()) {
        *why = problems.front();
        return false;
    }
    return holdsAll(archive, completedFiles_, why);
}

// Peels the output from both ends. "Adding x\n...\nNo space.\nOperation canceled.\n" loses the
// closing line, the "Adding" line, the three dots and their newline, which leaves "No space.\n"
// and returns "No space." with `ok` true.
std::string failureMessage(const std::string& out, bool* ok) {
    static const std::string kClosing = "Operation canceled.\n";
    *ok = false;
    if (out.size() < kClosing.size() || out.compare(out.size() - kClosing.size(), kClosing.size(), kClosing) != 0) {
        return "";
    }
    std::string body = out.substr(0, out.size() - kClosing.size());
    // Without a newline, find gives npos, and npos + 1 wraps to 0, so nothing is erased.
    if (body.rfind("Adding ", 0) == 0) body.erase(0, body.find('\n') + 1);
    const std::size_t dots = body.find_first_not_of('.');
    body.erase(0, dots == std::string::npos ? body.size() : dots);
    // The newline is dropped just when dots came before it. A blank line without dots stays and
    // makes the one-line check fail.
    if (dots > 0 && !body.empty() && body[0] == '\n') body.erase(0, 1);
    // A cancelled run that printed no failure line has an accepted shape, so an empty result needs
    // `ok` to tell it from malformed output.
    if (body.empty()) {
        *ok = true;
        return "";
    }
    // One line, nothing behind it.
    if (body.back() != '\n' || body.find('\n') != body.size() - 1) return body;
    *ok = true;
    body.pop_back();
    return body;
}

// The child's standard input and error go to /dev/null, and so does its output unless a pipe is
// asked for. If the pipe cannot be made, the result keeps pid -1 and nothing was started.
Started startChild(const std::vector<std::string>& argv, const std::string& workDir, bool pipeOut) {
    Started started;
    int fds[2] = {-1, -1};
    // Close-on-exec keeps the original descriptors out of the program; the copy dup2 puts on
    // descriptor 1 does not inherit the flag and stays open.
    if (pipeOut && ::pipe2(fds, O_CLOEXEC) != 0) return started;
    // One page: a child that prints much waits for its reader.
    if (pipeOut) ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
    // The pointers refer to the strings in `argv` and are gathered before the fork, so the child
    // has no memory to allocate before exec.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    // Exit code 126 means the descriptors or the directory could not be set up, 127 that the
    // program could not be executed. The directory changes before execvp, so a relative program
    // path containing a slash is resolved from `workDir`.
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(pipeOut ? fds[1] : devNull, 1) < 0 ||
            ::dup2(devNull, 2) < 0 || ::chdir(workDir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // While the parent held the write end open, reading in finishChild() would not reach end of
    // file even after the child exited.
    if (pipeOut) ::close(fds[1]);
    started.pid = pid;
    started.out = pipeOut ? fds[0] : -1;
    return started;
}

// Reads to the end before waiting: a child blocked on the full one-page pipe would not exit, and
// waiting first would hang both. `out` brings in what the caller has already read, and the rest is
// appended.
ChildResult finishChild(const Started& child, std::string out) {
    ChildResult result;
    if (child.out >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(child.out, buffer, sizeof buffer);
            // An interrupted read is retried; end of file and other errors both end the loop,
            // keeping what was read so far.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(child.out);
    }
    result.out = std::move(out);
    waitForChild(child.pid, result);
    return result;
}

}  // namespace quentar::testing
