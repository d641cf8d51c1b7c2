#include "archive/read/file_comparison.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace quentar::archive {
namespace {

constexpr std::uint32_t kPieceBytes = 1u << 18;

// A file against the bytes of its block, piece by piece as the reader hands them on.
struct Comparer {
    FileCheck* check = nullptr;
    std::uint64_t at = 0;
    platform::FileHandle file = platform::kClosedFile;
    bool opened = false;
    bool decided = false;             // differs, or cannot be read
    unsigned char* buffer = nullptr;  // kPieceBytes, shared: the pieces come on one thread

    Comparer() = default;
    Comparer(const Comparer&) = delete;
    Comparer& operator=(const Comparer&) = delete;
    ~Comparer() { close(); }

    void close() {
        if (platform::isOpen(file)) platform::closeFile(file);
        file = platform::kClosedFile;
    }

    bool unchanged() const {
        platform::FileStamp now{};
        return check->stamp == nullptr ||
               (platform::fileStamp(file, &now) && platform::sameFileUnchanged(now, *check->stamp));
    }

    bool decide(FileCheck::Outcome outcome, bool openedAgain) {
        decided = true;
        check->outcome = check->stamp == nullptr && outcome == FileCheck::Outcome::Unreadable
                             ? FileCheck::Outcome::Different
                             : outcome;
        if (check->outcome == FileCheck::Outcome::Unreadable) {
            check->problem = openedAgain ? std::string("error while reading from ") + check->path +
                                               " (or it changed while it was read)"
                                         : std::string("cannot open ") + check->path + " again";
        }
        close();
        return false;
    }

    bool open() {
        opened = true;
        file = platform::openForReading(check->path);
        if (!platform::isOpen(file)) return decide(FileCheck::Outcome::Unreadable, false);
        if (!unchanged()) return decide(FileCheck::Outcome::Unreadable, true);
        return true;
    }

    // Behind the last byte: the file read is the one whose size was taken only if it did not
    // change meanwhile.
    bool finish() {
        if (!unchanged()) return decide(FileCheck::Outcome::Unreadable, true);
        close();
        return true;
    }

    bool take(const unsigned char* bytes, std::size_t count) {
        if (decided) return false;
        if (!opened && !open()) return false;
        if (check->digest != nullptr) digestUpdate(*check->digest, bytes, count);
        for (std::size_t done = 0; done < count;) {
            const std::size_t left = count - done;
            const auto length = static_cast<std::uint32_t>(left < kPieceBytes ? left : kPieceBytes);
            if (platform::readBytesAt(file, at, buffer, length) != length) {
                return decide(FileCheck::Outcome::Unreadable, true);
            }
            if (std::memcmp(buffer, bytes + done, length) != 0) {
                return decide(FileCheck::Outcome::Different, true);
            }
            done += length;
            at += length;
        }
        if (at == check->size) return finish();
        return true;
    }
};

}  // namespace

void compareFilesWithBlocks(const Archive& archive, FileCheck* checks, std::size_t count,
                            ReadingThreads* reading, const ReadProgress* progress) {
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kPieceBytes]);
    std::vector<Comparer> comparers(buffer != nullptr ? count : 0);
    std::vector<ByteSink> sinks;
    std::vector<BlockRead> reads(comparers.size());
    sinks.reserve(comparers.size());
    for (std::size_t i = 0; i < comparers.size(); ++i) {
        Comparer& comparer = comparers[i];
        comparer.check = &checks[i];
        comparer.buffer = buffer.get();
        checks[i].outcome = FileCheck::Outcome::Same;
        sinks.emplace_back([&comparer](const unsigned char* bytes, std::size_t size) {
            return comparer.take(bytes, size);
        });
        reads[i].blockIndex = checks[i].blockIndex;
        reads[i].key = checks[i].key;
        reads[i].sink = &sinks[i];
    }
    if (buffer == nullptr) {
        // Without the memory to compare, nothing counts as the same.
        for (std::size_t i = 0; i < count; ++i) {
            checks[i].outcome = FileCheck::Outcome::BlockUnreadable;
            checks[i].problem = "no memory to compare the files with";
        }
        return;
    }
    readBlocks(archive, reads.data(), reads.size(), reading, {}, progress);
    for (std::size_t i = 0; i < count; ++i) {
        Comparer& comparer = comparers[i];
        if (comparer.decided) continue;
        if (!reads[i].done) {
            comparer.close();
            checks[i].outcome = isReadFailure(reads[i].error)
                                    ? FileCheck::Outcome::ArchiveUnreadable
                                    : FileCheck::Outcome::BlockUnreadable;
            checks[i].problem = reads[i].error;
        } else if (!comparer.opened) {
            // An empty block hands nothing on: the file is looked at all the same.
            if (comparer.open()) comparer.finish();
        } else if (comparer.at != checks[i].size) {
            comparer.decide(FileCheck::Outcome::Different, true);
        }
    }
}

}  // namespace quentar::archive
