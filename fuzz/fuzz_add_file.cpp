// A whole addition, in process, on an archive file given by the fuzzer: either the run fails
// and the file is byte for byte what it was, or the run succeeds and the archive holds the new
// file, still holds every file that could be read before, and is as sound as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "add_file_input.h"
#include "archive/read/archive_reader.h"
#include "archive/read/archive_verify.h"
#include "cli/run.h"

namespace {

using quentar::archive::Bytes;

std::string workDir;
// Descriptor of the directory the process started in, -1 until initialisation. Each run goes back
// through it, so relative paths used outside the target keep their meaning.
int startDir = -1;

// Aborting is what makes the fuzzer record the input as a crash. The message goes to stderr
// because stdout is redirected to /dev/null.
void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz_add_file: %s\n", what);
    std::abort();
}

// The same paths are reused from input to input, so O_TRUNC is needed: a shorter archive would
// otherwise keep the tail of the one before it. A short write counts as a failure, and size 0
// leaves an empty file.
void writeFile(const std::string& path, const unsigned char* bytes, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "cannot create a work file");
    check(::write(fd, bytes, size) == static_cast<ssize_t>(size), "cannot write a work file");
    ::close(fd);
}

Bytes readFile(const std::string& path) {
    Bytes bytes;
    std::string error;
    check(quentar::archive::readFileBytes(path.c_str(), bytes, error), "cannot read the archive back");
    return bytes;
}

// Every known name whose file reads back from data that lies ahead of the tables, the part of
// the archive an addition leaves in place.
struct Readable {
    std::string name;
    Bytes content;
};

std::vector<Readable> readableFiles(const quentar::archive::Archive& archive) {
    std::vector<Readable> files;
    for (const char* name : quentar::fuzz::kKnownNames) {
        const std::int64_t slot = quentar::archive::findFileSlot(archive, name, 0);
        if (slot < 0) continue;
        const std::uint32_t block = archive.hashTable[static_cast<std::size_t>(slot)].blockIndex;
        // The index comes from the fuzzed hash table and may point past the block table, so it is
        // tested before it is used.
        if (block >= archive.blockTable.size()) continue;
        // The end of the data is summed in 64 bits below. With filePos 0xFFFFFF00 and
        // compressedSize 0x200, a 32-bit sum would wrap to 0x100 and seem to end ahead of the
        // tables.
        const quentar::archive::BlockEntry& entry = archive.blockTable[block];
        // Data over the header or reaching into the tables is rewritten by any addition.
        if (entry.filePos < quentar::archive::HEADER_SIZE ||
            std::uint64_t{entry.filePos} + entry.compressedSize > archive.header.hashTablePos) {
            continue;
        }
        Bytes content;
        std::string error;
        quentar::archive::ExtractOptions options;
        // 1 MiB at most, so that a size claimed by a fuzzed block entry cannot make a run slow or
        // exhaust memory.
        options.maxFileSize = 1u << 20;
        // A file that does not extract now is left out, since the addition is not expected to
        // repair it.
        if (quentar::archive::extractFile(archive, name, 0, content, error, options)) {
            files.push_back(Readable{name, std::move(content)});
        }
    }
    return files;
}

// The content depends on the choice byte alone, so an input replays exactly. Choice 10 gives 1 +
// 970 = 971 bytes of text; choice 31 gives 1 + 3007 % 3000 = 8 bytes of noise.
Bytes addedContent(std::uint8_t choice) {
    Bytes content(quentar::fuzz::addFileSize(choice));
    std::uint32_t state = 0x9E3779B9u ^ choice;
    static const char kText[] = "units\\human\\footman.mdx attack 12 armor 2; ";
    for (std::size_t i = 0; i < content.size(); ++i) {
        // A linear congruential step modulo 2^32. Its low bits repeat after very few steps, so the
        // noise is taken from the top byte.
        state = state * 1103515245u + 12345u;
        content[i] = quentar::fuzz::addFileCompresses(choice)
                         ? static_cast<unsigned char>(kText[i % (sizeof kText - 1)])
                         : static_cast<unsigned char>(state >> 24);
    }
    return content;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkdtemp writes the final name over the X's, so both patterns must be writable arrays. The
    // result points into one of them and is copied to workDir before they go out of scope.
    char pattern[] = "/dev/shm/quentar-fuzz-XXXXXX";
    char fallback[] = "/tmp/quentar-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) made = ::mkdtemp(fallback);
    check(made != nullptr, "no work directory");
    workDir = made;
    // These are the directories of kAddFilePaths with slashes for backslashes; writeFile creates
    // files but no directories.
    check(::mkdir((workDir + "/dir").c_str(), 0755) == 0 && ::mkdir((workDir + "/units").c_str(), 0755) == 0 &&
              ::mkdir((workDir + "/units/human").c_str(), 0755) == 0,
          "no work subdirectories");
    startDir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The tool's progress and messages are of no interest here.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    check(startDir >= 0 && devNull >= 0 && ::dup2(devNull, 1) == 1, "cannot silence the tool");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < quentar::fuzz::kChoiceBytes) return 0;
    const Bytes image(data + quentar::fuzz::kChoiceBytes, data + size);
    char mode[8];
    // The mode goes to the tool as hexadecimal text: byte 0x23 becomes the argument "23".
    std::snprintf(mode, sizeof mode, "%x", data[0]);
    const Bytes content = addedContent(data[1]);
    std::string path = quentar::fuzz::kAddFilePaths[data[2] % quentar::fuzz::kAddFilePathCount];
    std::string onDisk = path;
    for (char& c : onDisk) c = c == '\\' ? '/' : c;

    writeFile(workDir + "/game.mpq", image.data(), image.size());
    writeFile(workDir + "/" + onDisk, content.data(), content.size());

    quentar::archive::Archive before;
    const bool hadHeader = quentar::archive::openArchive(image, before);
    std::vector<Readable> readable;
    bool soundBefore = false;
    if (hadHeader) {
        readable = readableFiles(before);
        quentar::archive::VerifyOptions options;
        options.extract.maxFileSize = 1u << 20;
        // An empty list of problems means sound. An archive that already had problems is not held
        // to soundness after the addition.
        soundBefore = quentar::archive::verifyArchive(before, options).empty();
    }

    // The tool runs in the work directory, so that the stored name is the path as given.
    char program[] = "quentar";
    char archiveArg[] = "game.mpq";
    // argv takes writable char pointers, so the path is copied into a vector and terminated by
    // hand.
    std::vector<char> fileArg(path.begin(), path.end());
    fileArg.push_back('\0');
    char* argv[] = {program, archiveArg, fileArg.data(), mode, nullptr};
    check(::chdir(workDir.c_str()) == 0, "cannot enter the work directory");
    std::fflush(stdout);
    const int status = quentar::run(4, argv);
    std::fflush(stdout);
    check(::fchdir(startDir) == 0, "cannot leave the work directory");

    const Bytes after = readFile(workDir + "/game.mpq");
    // This holds for an image without a header too: the run has to fail and leave those bytes
    // alone.
    if (status != 0) {
        check(after == image, "a failed run changed the archive");
        return 0;
    }
    check(hadHeader, "a run without a header succeeded");
    quentar::archive::Archive archive;
    check(quentar::archive::openArchive(after, archive), "no header after the addition");
    check(archive.archiveStart == before.archiveStart, "the header moved");
    // A header was just found in `after` at this same offset, so `after` is long enough for the
    // comparison.
    check(std::equal(image.begin(), image.begin() + before.archiveStart, after.begin()),
          "the bytes ahead of the archive changed");
    // The block table must grow by exactly one entry even when the name was already there, while
    // the hash table keeps its size.
    check(archive.header.hashTableEntries == before.header.hashTableEntries &&
              archive.header.blockTableEntries == before.header.blockTableEntries + 1,
          "the entry counts are wrong");

    const std::string stored = quentar::archive::storedName(path.c_str());
    Bytes held;
    std::string error;
    check(quentar::archive::extractFile(archive, stored.c_str(), 0, held, error) && held == content,
          "the new file does not read back");
    for (const Readable& file : readable) {
        // The added file replaced this name, and its new content has just been compared.
        if (file.name == stored) continue;
        check(quentar::archive::extractFile(archive, file.name.c_str(), 0, held, error) &&
                  held == file.content,
              "a file that read before no longer reads the same");
    }
    if (soundBefore) {
        quentar::archive::VerifyOptions options;
        options.extract.maxFileSize = 1u << 20;
        check(quentar::archive::verifyArchive(archive, options).empty(),
              "a sound archive is no longer sound");
    }
    return 0;
}
