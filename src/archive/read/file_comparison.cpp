#include "archive/read/file_comparison.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace quentar::archive {
namespace {

enum Found : int { kNothing = 0, kDifferent = 1, kUnreadable = 2, kChanged = 3 };

// A file against its block. The file is read on the calling thread, each run of it as the
// reader hands the block's run to the threads (so that the reads are in order, whatever the
// threads), into the room the reader keeps for the run, and compared where the run is decoded,
// on any thread: what is found is kept in one word.
struct Compared {
    FileCheck* check = nullptr;
    UnitCheck unitCheck;
    platform::FileHandle file = platform::kClosedFile;
    bool opened = false;
    std::atomic<int> found{kNothing};
    std::atomic<std::uint64_t> bytes{0};  // compared so far

    Compared() = default;
    Compared(const Compared&) = delete;
    Compared& operator=(const Compared&) = delete;
    ~Compared() { close(); }

    void close() {
        if (platform::isOpen(file)) platform::closeFile(file);
        file = platform::kClosedFile;
    }

    bool tell(Found what) {
        int none = kNothing;
        found.compare_exchange_strong(none, what);
        return false;
    }
};

bool unchanged(platform::FileHandle handle, const FileCheck& check) {
    platform::FileStamp now{};
    return check.stamp == nullptr ||
           (platform::fileStamp(handle, &now) && platform::sameFileUnchanged(now, *check.stamp));
}

// On the calling thread: the file's bytes of a run, read into `room` before the run is decoded.
bool readRun(void* context, std::uint64_t at, std::size_t count, unsigned char* room) {
    // What the threads found so far does not stop the reads here: the reads are the same in
    // every run, whatever the threads' speed (the reader stops the block in order, behind).
    Compared& compared = *static_cast<Compared*>(context);
    const FileCheck& check = *compared.check;
    if (!compared.opened) {
        compared.opened = true;
        compared.file = platform::openForReading(check.path);
        if (!platform::isOpen(compared.file)) return compared.tell(kUnreadable);
        // A run that is the whole file is looked at once, behind its read, below.
        const bool whole = at == 0 && count == check.size;
        if (!whole && !unchanged(compared.file, check)) return compared.tell(kChanged);
    }
    if (compared.found.load(std::memory_order_relaxed) == kUnreadable ||
        compared.found.load(std::memory_order_relaxed) == kChanged) {
        return false;  // told on this thread
    }
    if (!platform::isOpen(compared.file) || count > UINT32_MAX || at + count > check.size) {
        return compared.tell(kDifferent);
    }
    if (platform::readBytesAt(compared.file, at, room, static_cast<std::uint32_t>(count)) !=
        count) {
        return compared.tell(kChanged);
    }
    // Behind its last byte: what was read is the file whose size was taken only while it has not
    // changed.
    if (at + count == check.size) {
        const bool same = unchanged(compared.file, check);
        compared.close();
        if (!same) return compared.tell(kChanged);
    }
    return true;
}

// On the thread that decoded it: the run against the file's bytes read for it into `room`.
bool compareRun(void* context, std::uint64_t, const unsigned char* bytes, std::size_t count,
                const unsigned char* room, std::uint32_t) {
    Compared& compared = *static_cast<Compared*>(context);
    if (compared.found.load(std::memory_order_relaxed) != kNothing) return false;
    if (room == nullptr || std::memcmp(room, bytes, count) != 0) {
        return compared.tell(kDifferent);
    }
    compared.bytes.fetch_add(count, std::memory_order_relaxed);
    return true;
}

void setOutcome(FileCheck& check, int found) {
    switch (found) {
        case kDifferent:
            check.outcome = FileCheck::Outcome::Different;
            return;
        case kUnreadable:
        case kChanged:
            // Without a stamp to hold it to, a file that cannot be read is no file of the same
            // content.
            if (check.stamp == nullptr) {
                check.outcome = FileCheck::Outcome::Different;
                return;
            }
            check.outcome = FileCheck::Outcome::Unreadable;
            check.problem = found == kChanged
                                ? std::string("error while reading from ") + check.path +
                                      " (or it changed while it was read)"
                                : std::string("cannot open ") + check.path + " again";
            return;
        default:
            check.outcome = FileCheck::Outcome::Same;
    }
}

}  // namespace

void compareFilesWithBlocks(const Archive& archive, FileCheck* checks, std::size_t count,
                            ReadingThreads* reading, const ReadProgress* progress) {
    std::unique_ptr<Compared[]> compared(new (std::nothrow) Compared[count]);
    if (compared == nullptr) {
        // Without the memory to compare, nothing counts as the same.
        for (std::size_t i = 0; i < count; ++i) {
            checks[i].outcome = FileCheck::Outcome::BlockUnreadable;
            checks[i].problem = "no memory to compare the files with";
        }
        return;
    }
    std::vector<BlockRead> reads(count);
    std::vector<ByteSink> digests;
    digests.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Compared& c = compared[i];
        c.check = &checks[i];
        c.unitCheck = UnitCheck{readRun, compareRun, &c};
        reads[i].blockIndex = checks[i].blockIndex;
        reads[i].key = checks[i].key;
        reads[i].check = &c.unitCheck;
        // A digest takes the bytes in order, on the calling thread.
        if (checks[i].digest != nullptr) {
            digest::ContentDigest* digest = checks[i].digest;
            digests.emplace_back([digest](const unsigned char* bytes, std::size_t size) {
                digestUpdate(*digest, bytes, size);
                return true;
            });
            reads[i].sink = &digests.back();
        }
    }
    readBlocks(archive, reads.data(), reads.size(), reading, {}, progress);
    for (std::size_t i = 0; i < count; ++i) {
        FileCheck& check = checks[i];
        compared[i].close();
        const int found = compared[i].found.load();
        if (found != kNothing) {
            setOutcome(check, found);
        } else if (!reads[i].done) {
            check.outcome = reads[i].unsupported            ? FileCheck::Outcome::KindUnreadable
                            : isReadFailure(reads[i].error) ? FileCheck::Outcome::ArchiveUnreadable
                                                            : FileCheck::Outcome::BlockUnreadable;
            check.problem = reads[i].error;
        } else if (compared[i].bytes.load() != check.size) {
            check.outcome = FileCheck::Outcome::Different;
        } else {
            // An empty block tells no run: the file is looked at all the same.
            int seen = kNothing;
            if (check.size == 0 && check.stamp != nullptr) {
                const platform::FileHandle handle = platform::openForReading(check.path);
                seen = !platform::isOpen(handle)   ? kUnreadable
                       : !unchanged(handle, check) ? kChanged
                                                   : kNothing;
                if (platform::isOpen(handle)) platform::closeFile(handle);
            }
            setOutcome(check, seen);
        }
    }
}

}  // namespace quentar::archive
