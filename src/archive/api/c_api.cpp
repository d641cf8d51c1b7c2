// The C API of include/quentar/quentar.h over the C++ API: each handle owns the C++ object it
// stands for, each failure becomes an error object of its own, and option structs are read as
// far as their struct_size says the caller's header knew them. Nothing here throws: a call that
// cannot go on answers with a code and a message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/api/archive_state.h"
#include "archive/read/archive_source.h"
#include "platform/file_api.h"
#include "platform/interrupts.h"
#include "platform/open_problem.h"
#include "quentar/archive.h"
#include "quentar/compact.h"
#include "quentar/copy.h"
#include "quentar/create.h"
#include "quentar/edit.h"
#include "quentar/extract.h"
#include "quentar/mode.h"
#include "quentar/quentar.h"
#include "quentar/status.h"
#include "quentar/sync.h"
#include "quentar/tree.h"
#include "quentar/verify.h"

using quentar::Entry;
using quentar::ErrorCode;
using quentar::Result;
using quentar::Status;

// The C names carry the C++ numbers: a code passes from one to the other as it is.
static_assert(QUENTAR_OK == static_cast<int>(ErrorCode::Ok));
static_assert(QUENTAR_E_INVALID_ARGUMENT == static_cast<int>(ErrorCode::InvalidArgument));
static_assert(QUENTAR_E_NOT_FOUND == static_cast<int>(ErrorCode::NotFound));
static_assert(QUENTAR_E_NOT_AN_ARCHIVE == static_cast<int>(ErrorCode::NotAnArchive));
static_assert(QUENTAR_E_INVALID_ARCHIVE == static_cast<int>(ErrorCode::InvalidArchive));
static_assert(QUENTAR_E_CUT_SHORT == static_cast<int>(ErrorCode::CutShort));
static_assert(QUENTAR_E_BUSY == static_cast<int>(ErrorCode::Busy));
static_assert(QUENTAR_E_PERMISSION_DENIED == static_cast<int>(ErrorCode::PermissionDenied));
static_assert(QUENTAR_E_ALREADY_EXISTS == static_cast<int>(ErrorCode::AlreadyExists));
static_assert(QUENTAR_E_TABLES_FULL == static_cast<int>(ErrorCode::TablesFull));
static_assert(QUENTAR_E_TOO_LARGE == static_cast<int>(ErrorCode::TooLarge));
static_assert(QUENTAR_E_CHANGED == static_cast<int>(ErrorCode::Changed));
static_assert(QUENTAR_E_READ_FAILED == static_cast<int>(ErrorCode::ReadFailed));
static_assert(QUENTAR_E_WRITE_FAILED == static_cast<int>(ErrorCode::WriteFailed));
static_assert(QUENTAR_E_DAMAGED == static_cast<int>(ErrorCode::Damaged));
static_assert(QUENTAR_E_UNSUPPORTED == static_cast<int>(ErrorCode::Unsupported));
static_assert(QUENTAR_E_REFUSED == static_cast<int>(ErrorCode::Refused));
static_assert(QUENTAR_E_INTERRUPTED == static_cast<int>(ErrorCode::Interrupted));
static_assert(QUENTAR_E_OUT_OF_MEMORY == static_cast<int>(ErrorCode::OutOfMemory));
// Mode bits cross the border unconverted too: the caller's value goes into AddOptions and the
// selection as it is, and an entry's mode comes back the same way. A bit changed on one side only
// stops the build here.
static_assert(QUENTAR_MODE_ENCRYPT == quentar::MODE_ENCRYPT);
static_assert(QUENTAR_MODE_ENCRYPT_ADJUSTED == quentar::MODE_ENCRYPT_ADJUSTED);
static_assert(QUENTAR_MODE_IMPLODE == quentar::MODE_IMPLODE);
static_assert(QUENTAR_MODE_COMPRESS == quentar::MODE_COMPRESS);

// Owns its message, so the text quentar_error_message returns lives until quentar_error_free.
struct quentar_error {
    int code;
    std::string message;
};

struct quentar_archive {
    // The entries are taken from the member `archive`, not from the parameter, which has been
    // moved from by then. This relies on `archive` being declared before `entries`, as members are
    // initialized in the order of their declaration.
    explicit quentar_archive(quentar::Archive opened)
        : archive(std::move(opened)), entries(archive.entries()) {
        byRef.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) byRef.emplace(entries[i].ref, i);
    }

    quentar::Archive archive;
    // In the order quentar_archive_entry counts them; their texts are the ones handed out.
    std::vector<Entry> entries;
    // Maps an entry's `ref`, its hash slot, to its index in `entries`. The two differ because
    // entries are sorted by name with the unnamed ones last. `entries` must not change after
    // construction, or these indices and the text pointers handed out would go stale.
    std::unordered_map<std::uint32_t, std::size_t> byRef;
    // The names quentar_archive_find was given for entries no listfile names, kept as long as
    // the entries' own texts; finds on several threads add to them.
    mutable std::mutex spellingsLock;
    // A set keeps each string in a node of its own, so a pointer handed out stays valid while
    // later finds insert more. A vector of strings could move them when it grows. Asking for the
    // same spelling again reuses the stored one.
    mutable std::set<std::string, std::less<>> spellings;
};

// The wrapped reader shares ownership of the archive's state, so it goes on working after
// quentar_archive_close.
struct quentar_reader {
    explicit quentar_reader(quentar::EntryReader opened) : reader(std::move(opened)) {}
    quentar::EntryReader reader;
};

// What `ok` means depends on the call that made the report: nothing refused, failed or interrupted
// for an extraction, nothing to change for a sync, a passed verification, or a written destination
// for a copy.
struct quentar_report {
    std::vector<std::string> lines;
    bool ok = false;
    std::vector<std::string> unreadable;  // verify's
};

namespace {

// Handed out when not even an error can be allocated; quentar_error_free passes over it.
quentar_error outOfMemory{QUENTAR_E_OUT_OF_MEMORY, "out of memory"};

// Returns the code even when the caller passed no place for an error object, so the number alone
// is enough to tell a failure. When the object cannot be allocated, the shared one is handed out,
// which says "out of memory" while the returned code still names the first failure.
int fail(quentar_error** error, ErrorCode code, std::string message) {
    if (error != nullptr) {
        quentar_error* made =
            new (std::nothrow) quentar_error{static_cast<int>(code), std::move(message)};
        *error = made != nullptr ? made : &outOfMemory;
    }
    return static_cast<int>(code);
}

int failWith(quentar_error** error, const Status& status) {
    return fail(error, status.code(), status.message());
}

// Clears the caller's pointer, so that after a success it never points at an error from before.
// The old pointer is overwritten and not freed; freeing it first is up to the caller.
int succeed(quentar_error** error) {
    if (error != nullptr) *error = nullptr;
    return QUENTAR_OK;
}

// Ends the calls that return nothing but success or failure: an ok status clears the error, any
// other becomes an error object with the same code and message.
int outcomeOf(quentar_error** error, const Status& status) {
    return status ? succeed(error) : failWith(error, status);
}

// Builds texts such as "quentar_archive_open: path is NULL". The function name is passed by hand
// at each call, so a copied check must have it changed.
int missing(quentar_error** error, const char* function, const char* parameter) {
    return fail(error, ErrorCode::InvalidArgument,
                std::string(function) + ": " + parameter + " is NULL");
}

int noMemory(quentar_error** error, const char* function) {
    return fail(error, ErrorCode::OutOfMemory, std::string(function) + ": out of memory");
}

// Reads the caller's option struct into `out`, which holds the defaults. `struct_size` tells
// how much of it the caller's header knew: at least the struct as the first header with it had
// it (`firstSize`; the fields added since keep their defaults for an older caller); bytes past
// what this library knows (a newer header's fields) are taken only while they are zero, as then
// they ask for nothing.
template <typename Options>
Status readOptions(const Options* given, Options& out, const char* type,
                   std::size_t firstSize = sizeof(Options)) {
    // No struct at all asks for the defaults, which `out` already holds from its _INIT macro.
    if (given == nullptr) return {};
    const std::size_t size = given->struct_size;
    // Far past any struct: a struct_size never set.
    constexpr std::size_t mostSize = 4096;
    // This bound comes before the loop over the extra bytes, because struct_size decides how far
    // that loop reads. An uninitialized size would otherwise send it far past the caller's struct.
    if (size > mostSize) {
        return Status(ErrorCode::InvalidArgument,
                      std::string(type) + ": struct_size is " + std::to_string(size) +
                          ", not the size of a struct (set it with its _INIT macro)");
    }
    if (size < firstSize) {
        return Status(ErrorCode::InvalidArgument,
                      std::string(type) + ": struct_size is " + std::to_string(size) +
                          ", less than the " + std::to_string(firstSize) +
                          " bytes of the struct (set it with its _INIT macro)");
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(given);
    // Runs only for a caller whose struct is larger than this one. If the struct here has 64 bytes
    // and the caller says 80, bytes 64 to 79 must be zero; one that is set asks for something this
    // library cannot do, and ignoring it would mislead the caller.
    for (std::size_t at = sizeof(Options); at < size; ++at) {
        if (bytes[at] != 0) {
            return Status(ErrorCode::Unsupported, std::string(type) + ": fields past the " +
                                                      std::to_string(sizeof(Options)) +
                                                      " bytes quentar " + QUENTAR_VERSION_STRING +
                                                      " knows are set");
        }
    }
    // Copies only what both sides know. A caller with an older, shorter struct overwrites just its
    // own fields, and the later ones keep the defaults in `out`. This works only while new fields
    // are added at the end of a struct and the old ones keep their offsets.
    std::memcpy(static_cast<void*>(&out), given, std::min(size, sizeof(Options)));
    return {};
}

// `count` texts from the caller's array.
Status textsOf(const char* const* texts, std::size_t count, const char* what,
               std::vector<std::string>& out) {
    out.clear();
    // A count of zero is settled before the pointer is looked at, so NULL with 0 is a valid empty
    // list.
    if (count == 0) return {};
    if (texts == nullptr) {
        return Status(ErrorCode::InvalidArgument,
                      std::string(what) + " is NULL with a count of " + std::to_string(count));
    }
    // The texts are copied, so the caller's array is no longer needed once this returns. A NULL in
    // the middle is reported with its index, as in "quentar_open_options.listfiles[2] is NULL".
    for (std::size_t i = 0; i < count; ++i) {
        if (texts[i] == nullptr) {
            return Status(ErrorCode::InvalidArgument,
                          std::string(what) + "[" + std::to_string(i) + "] is NULL");
        }
        out.emplace_back(texts[i]);
    }
    return {};
}

// Turns an empty name into NULL, which is how the C caller tells an entry no listfile names.
const char* textOrNull(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

// Fills the caller's entry from the archive's own record of it, under `name`.
void describe(const Entry& entry, const char* name, quentar_entry& out) {
    out.name = name;
    out.locale = entry.locale;
    out.has_data = entry.hasData ? 1 : 0;
    out.size = entry.size;
    out.stored_size = entry.storedSize;
    out.flags = entry.flags;
    out.mode = entry.mode;
    // This pointer, like `name`, is borrowed and not copied. The entry passed in must therefore be
    // the record kept in the archive handle; a local Entry would leave the caller with a dangling
    // text.
    out.mode_text = entry.modeText.c_str();
    out.hash_a = entry.hashA;
    out.hash_b = entry.hashB;
    out.ref = entry.ref;
}

// The archive's record of the entry the caller hands back. Only what the archive handed out is
// trusted: the ref must be one of its entries, with the same hashes and locale, and a name the
// caller gives an entry no listfile names must reach that very entry (it gives the key).
Result<Entry> entryOf(const quentar_archive& archive, const quentar_entry& given) {
    // The hashes and the locale are compared as well as the ref, because a ref is only a slot
    // number and another archive may well have a used slot with the same one. An entry taken from
    // the wrong handle is caught here unless all four agree.
    const auto at = archive.byRef.find(given.ref);
    if (at == archive.byRef.end() || archive.entries[at->second].hashA != given.hash_a ||
        archive.entries[at->second].hashB != given.hash_b ||
        archive.entries[at->second].locale != given.locale) {
        return Status(ErrorCode::InvalidArgument, "the entry given (ref " +
                                                      std::to_string(given.ref) +
                                                      ") is not one of " + archive.archive.path());
    }
    Entry entry = archive.entries[at->second];
    // A name is taken from the caller only where the archive has none. It is looked up again under
    // the entry's locale and must lead to the same ref, as a wrong name would give a wrong key and
    // so wrong data.
    if (entry.name.empty() && given.name != nullptr) {
        Result<Entry> named = archive.archive.find(given.name, given.locale);
        if (!named || named->ref != given.ref) {
            return Status(ErrorCode::InvalidArgument,
                          quentar::printableName(given.name) +
                              ": not the name of the entry given (ref " +
                              std::to_string(given.ref) + ") in " + archive.archive.path());
        }
        // The spelling that found it: the key follows from that.
        entry.name = named->name;
    }
    return entry;
}

// A buffer from malloc, so that a program can free it with quentar_free; grown as the bytes
// come, starting from the size the block table gives (at most 64 MiB of it, as a damaged
// table may claim any size).
struct MallocBuffer {
    // Frees whatever was not released, so each early return of the reading call gives the memory
    // back. free accepts NULL, which is what release leaves behind.
    ~MallocBuffer() { std::free(bytes); }
    // Only ever grows. When realloc fails, the old block stays valid and owned, so `bytes` is
    // assigned after the check and never loses it.
    bool reserve(std::size_t wanted) {
        if (wanted <= capacity) return true;
        void* grown = std::realloc(bytes, wanted);
        if (grown == nullptr) return false;
        bytes = static_cast<unsigned char*>(grown);
        capacity = wanted;
        return true;
    }
    bool append(const unsigned char* data, std::size_t count) {
        // Keeps size + count from wrapping around, which would make the sum look small and let the
        // copy run past the block.
        if (count > SIZE_MAX - size) return false;
        // Grows to the larger of what is needed and twice the capacity, so many small pieces cause
        // few reallocations. With 64 MiB full and 4096 bytes to add, 128 MiB is asked for. Past
        // half of SIZE_MAX doubling would overflow, and SIZE_MAX is used instead.
        if (size + count > capacity &&
            !reserve(std::max(size + count, capacity > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity))) {
            return false;
        }
        std::memcpy(bytes + size, data, count);
        size += count;
        return true;
    }
    // Hands the block over and sets the pointer to NULL so that the destructor does not free it.
    // `size` is left as it is.
    unsigned char* release() {
        unsigned char* handed = bytes;
        bytes = nullptr;
        return handed;
    }
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

// 67,108,864 bytes. It limits only the first reservation; an entry that is really larger grows the
// buffer through append.
constexpr std::uint64_t MOST_RESERVED_BYTES = 64u << 20;

// quentar_sync_options as the first header had it: up to its listfiles.
constexpr std::size_t SYNC_OPTIONS_FIRST_SIZE =
    offsetof(quentar_sync_options, listfile_count) + sizeof(std::size_t);

// The selection of a sync or a verification from the caller's fields, then its build file over
// them, as the build file's options come before those given after it.
struct SelectionFields {
    // The callers fill this struct by position. `mode`, `locale` and `codePage` have the same
    // type, so two of them swapped would still compile: a change of order here has to be made in
    // both calls as well.
    std::uint32_t mode;
    const quentar_rule* rules;
    std::size_t ruleCount;
    const char* const* excludes;
    std::size_t excludeCount;
    std::uint32_t locale;
    const char* rulesFile;
    int excludeVcs;
    std::uint32_t codePage;
};

// Shared by sync and verify; `function` and `type` serve only to name the right call and struct in
// the messages. On a failure `out` may be partly filled, and the callers then give up without
// using it.
Status selectionOf(const SelectionFields& given, const char* function, const char* type,
                   quentar::Selection& out) {
    out.mode = given.mode;
    if (given.ruleCount != 0 && given.rules == nullptr) {
        return Status(ErrorCode::InvalidArgument,
                      std::string(function) + ": " + type + ".rules is NULL");
    }
    // The patterns are checked one by one as they are copied, and their order is kept. A NULL is
    // named by its index, for instance "quentar_sync: quentar_sync_options.rules[1].pattern is
    // NULL".
    for (std::size_t i = 0; i < given.ruleCount; ++i) {
        if (given.rules[i].pattern == nullptr) {
            return Status(ErrorCode::InvalidArgument, std::string(function) + ": " + type +
                                                          ".rules[" + std::to_string(i) +
                                                          "].pattern is NULL");
        }
        out.rules.emplace_back(given.rules[i].pattern, given.rules[i].mode);
    }
    // The joined name is a temporary string, but it lives until the whole initialization ends, so
    // the pointer from c_str() is still valid while textsOf builds its message.
    if (Status texts = textsOf(given.excludes, given.excludeCount,
                               (std::string(type) + ".excludes").c_str(), out.excludes);
        !texts) {
        return texts;
    }
    out.locale = given.locale;
    out.excludeVcs = given.excludeVcs != 0;
    out.codePage = given.codePage;
    // Comes last, because the reading of the rules file is handed the selection with the caller's
    // own fields already in it. Read earlier, the assignments above would overwrite what the file
    // had set.
    if (given.rulesFile != nullptr) return quentar::readRulesFile(given.rulesFile, out);
    return {};
}

// Each line of a text of several, as a line of a report.
void addLines(std::vector<std::string>& lines, const std::string& text) {
    std::size_t from = 0;
    // The comparison is <= so that a text always gives at least one line: "" gives one empty line,
    // "a\nb" gives "a" and "b", and "a\n" gives "a" and an empty line. After the last piece `from`
    // is one past the size and the loop ends.
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
}

// Memory from malloc holding `bytes`, for the caller to free with quentar_free.
unsigned char* mallocCopy(const std::vector<std::uint8_t>& bytes) {
    // NULL means two things here, no bytes or no memory. The caller tells them apart by whether
    // the vector was empty.
    if (bytes.empty()) return nullptr;
    auto* copy = static_cast<unsigned char*>(std::malloc(bytes.size()));
    if (copy != nullptr) std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

}  // namespace

// ---- Versions and errors ----

const char* quentar_version(void) {
    return QUENTAR_VERSION_STRING;
}

int quentar_version_number(void) {
    return QUENTAR_VERSION_NUMBER;
}

// NULL stands for no error throughout these functions, so a program can ask for the code without
// testing the pointer first.
int quentar_error_code(const quentar_error* error) {
    return error != nullptr ? error->code : QUENTAR_OK;
}

const char* quentar_error_message(const quentar_error* error) {
    return error != nullptr ? error->message.c_str() : "";
}

void quentar_error_free(quentar_error* error) {
    // The shared object is static and was never allocated, so deleting it would be undefined
    // behaviour. Deleting NULL does nothing, so a cleared error may be passed as well.
    if (error != &outOfMemory) delete error;
}

const char* quentar_code_text(int code) {
    return quentar::errorCodeText(static_cast<ErrorCode>(code));
}

// Memory handed out by this library has to come back through this call: the program may be linked
// to a different C runtime, whose free does not know blocks from this one's malloc.
void quentar_free(void* memory) {
    std::free(memory);
}

void quentar_install_interrupt_handlers(void) {
    quentar::platform::installInterruptHandlers();
}

// ---- Reading ----

int quentar_archive_open(const char* path, const quentar_open_options* options,
                         quentar_archive** archive, quentar_error** error) {
    // The place for the result is checked before the other parameters, so it can be set to NULL
    // first. Any later failure then leaves the caller with NULL and not with an uninitialized
    // pointer.
    if (archive == nullptr) return missing(error, "quentar_archive_open", "archive");
    *archive = nullptr;
    if (path == nullptr) return missing(error, "quentar_archive_open", "path");
    quentar_open_options given = QUENTAR_OPEN_OPTIONS_INIT;
    if (Status read = readOptions(options, given, "quentar_open_options"); !read) {
        return failWith(error, read);
    }
    quentar::OpenOptions open;
    if (Status texts = textsOf(given.listfiles, given.listfile_count,
                               "quentar_open_options.listfiles", open.listfiles);
        !texts) {
        return failWith(error, texts);
    }
    open.acceptCutShort = given.accept_cut_short != 0;
    // Zero, the value of a field the caller left alone, keeps the waiting time OpenOptions has by
    // default. It cannot be used to ask for no waiting.
    if (given.wait_milliseconds != 0) open.waitMilliseconds = given.wait_milliseconds;
    Result<quentar::Archive> opened = quentar::Archive::open(path, open);
    if (!opened) return failWith(error, opened.status());
    *archive = new (std::nothrow) quentar_archive(std::move(*opened));
    if (*archive == nullptr) return noMemory(error, "quentar_archive_open");
    return succeed(error);
}

// Ends the life of every name and mode text handed out through entries of this archive, including
// the spellings kept for finds. Open readers are not affected, since they hold the state
// themselves.
void quentar_archive_close(quentar_archive* archive) {
    delete archive;
}

size_t quentar_archive_entry_count(const quentar_archive* archive) {
    return archive != nullptr ? archive->entries.size() : 0;
}

int quentar_archive_entry(const quentar_archive* archive, size_t index, quentar_entry* entry,
                          quentar_error** error) {
    if (archive == nullptr) return missing(error, "quentar_archive_entry", "archive");
    if (entry == nullptr) return missing(error, "quentar_archive_entry", "entry");
    // Valid indices run from 0 to the count less one: with 3 entries, index 3 is refused. The
    // order is that of entries(), so a loop over the indices meets the sorted names first and the
    // unnamed entries after them.
    if (index >= archive->entries.size()) {
        return fail(error, ErrorCode::InvalidArgument,
                    "quentar_archive_entry: index " + std::to_string(index) + " is past the " +
                        std::to_string(archive->entries.size()) + " entries of " +
                        archive->archive.path());
    }
    // A reference to the stored record and not a copy, because the entry filled in below points
    // into its strings.
    const Entry& found = archive->entries[index];
    describe(found, textOrNull(found.name), *entry);
    return succeed(error);
}

int quentar_archive_find(const quentar_archive* archive, const char* name, uint32_t locale,
                         quentar_entry* entry, quentar_error** error) {
    if (archive == nullptr) return missing(error, "quentar_archive_find", "archive");
    if (name == nullptr) return missing(error, "quentar_archive_find", "name");
    if (entry == nullptr) return missing(error, "quentar_archive_find", "entry");
    Result<Entry> found = archive->archive.find(name, locale);
    if (!found) return failWith(error, found.status());
    // Goes from the entry just found to the handle's own record with the same ref. `found` is
    // local and its texts end with this call, so only the numbers and the locale could be taken
    // from it.
    const auto at = archive->byRef.find(found->ref);
    if (at == archive->byRef.end()) {
        // Every entry a lookup reaches is one of entries(); anything else is a fault here.
        return fail(error, ErrorCode::InvalidArchive,
                    quentar::printableName(name) + ": found in " + archive->archive.path() +
                        " outside its entries");
    }
    const Entry& own = archive->entries[at->second];
    const char* text = textOrNull(own.name);
    // The names differ when the archive has no name for the slot and the lookup gave it the
    // spelling that matched. Where a listfile does name it, both hold that spelling and the caller
    // gets the stored text without any lock.
    if (found->name != own.name) {
        // The name as found for an entry no listfile names: kept until the archive is closed.
        const std::lock_guard<std::mutex> lock(archive->spellingsLock);
        text = archive->spellings.insert(found->name).first->c_str();
    }
    describe(own, text, *entry);
    return succeed(error);
}

int quentar_archive_read(const quentar_archive* archive, const quentar_entry* entry,
                         unsigned char** data, size_t* size, quentar_error** error) {
    // Both results are cleared before the first check, so that they read as NULL and 0 after any
    // failure, even when the other one is the parameter that is missing.
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    if (archive == nullptr) return missing(error, "quentar_archive_read", "archive");
    if (entry == nullptr) return missing(error, "quentar_archive_read", "entry");
    if (data == nullptr) return missing(error, "quentar_archive_read", "data");
    if (size == nullptr) return missing(error, "quentar_archive_read", "size");
    Result<Entry> own = entryOf(*archive, *entry);
    if (!own) return failWith(error, own.status());
    // Entry sizes have 64 bits. Where size_t has 32, an entry of 4 GiB or more is refused here,
    // before the size is narrowed; with a 64-bit size_t this is never true.
    if (own->size > SIZE_MAX) {
        return fail(error, ErrorCode::TooLarge,
                    quentar::printableName(own->name) + ": " + std::to_string(own->size) +
                        " bytes do not fit in this process's memory");
    }
    // Local on purpose: if the read fails half way, its destructor frees the bytes that have
    // arrived.
    MallocBuffer buffer;
    // At least a byte, so that an empty entry too is handed out as memory to free.
    if (!buffer.reserve(static_cast<std::size_t>(
            std::max<std::uint64_t>(1, std::min(own->size, MOST_RESERVED_BYTES))))) {
        return noMemory(error, "quentar_archive_read");
    }
    // A sink that returns false stops the read and makes it fail too. This flag remembers that the
    // reason was memory, so it must be looked at before the status of the read, which would give
    // another cause.
    bool exhausted = false;
    const quentar::ByteSink sink = [&buffer, &exhausted](const unsigned char* bytes,
                                                         std::size_t count) {
        exhausted = !buffer.append(bytes, count);
        return !exhausted;
    };
    const Status read = archive->archive.readTo(*own, sink);
    if (exhausted) {
        return fail(error, ErrorCode::OutOfMemory,
                    quentar::printableName(own->name) + ": no memory for its " +
                        std::to_string(own->size) + " bytes");
    }
    // The caller's two results are set only past this point, so a damaged entry never hands out
    // partial data.
    if (!read) return failWith(error, read);
    *size = buffer.size;
    *data = buffer.release();
    return succeed(error);
}

int quentar_archive_extract(const quentar_archive* archive, const quentar_entry* entry,
                            const char* out_path, quentar_error** error) {
    if (archive == nullptr) return missing(error, "quentar_archive_extract", "archive");
    if (entry == nullptr) return missing(error, "quentar_archive_extract", "entry");
    if (out_path == nullptr) return missing(error, "quentar_archive_extract", "out_path");
    // The caller's struct is only used to find the archive's own record; sizes, flags and the
    // block come from that record and not from fields the program may have changed.
    Result<Entry> own = entryOf(*archive, *entry);
    if (!own) return failWith(error, own.status());
    return outcomeOf(error, quentar::extractEntry(archive->archive, *own, out_path));
}

namespace {

// Shared by both extracting calls that take options. The locale is returned apart from the
// ExtractOptions because it serves to choose entries, which extract_all does before it extracts.
Status extractOptionsOf(const quentar_extract_options* options, quentar::ExtractOptions& out,
                        std::uint32_t& locale) {
    quentar_extract_options given = QUENTAR_EXTRACT_OPTIONS_INIT;
    if (Status read = readOptions(options, given, "quentar_extract_options"); !read) return read;
    out.threads = given.threads;
    out.codePage = given.code_page;
    out.intoFolder = given.into_folder != 0;
    out.flush = given.flush != 0;
    locale = given.locale;
    return {};
}

}  // namespace

int quentar_archive_extract_with(const quentar_archive* archive, const quentar_entry* entry,
                                 const char* out_path, const quentar_extract_options* options,
                                 quentar_error** error) {
    if (archive == nullptr) return missing(error, "quentar_archive_extract_with", "archive");
    if (entry == nullptr) return missing(error, "quentar_archive_extract_with", "entry");
    if (out_path == nullptr) return missing(error, "quentar_archive_extract_with", "out_path");
    quentar::ExtractOptions extract;
    std::uint32_t locale = 0;
    if (Status read = extractOptionsOf(options, extract, locale); !read) {
        return failWith(error, read);
    }
    Result<Entry> own = entryOf(*archive, *entry);
    if (!own) return failWith(error, own.status());
    return outcomeOf(error, quentar::extractEntry(archive->archive, *own, out_path, extract));
}

int quentar_archive_extract_all(const quentar_archive* archive, const char* folder,
                                const quentar_extract_options* options,
                                quentar_extract_counts* counts, quentar_report** report,
                                quentar_error** error) {
    if (report != nullptr) *report = nullptr;
    if (archive == nullptr) return missing(error, "quentar_archive_extract_all", "archive");
    if (folder == nullptr) return missing(error, "quentar_archive_extract_all", "folder");
    quentar::ExtractOptions extract;
    std::uint32_t locale = 0;
    if (Status read = extractOptionsOf(options, extract, locale); !read) {
        return failWith(error, read);
    }
    std::vector<std::string> told;
    // The lambda refers to the local `told`, so `extract` must not be used after this call
    // returns. The lines are collected whether a report was asked for or not.
    extract.told = [&told](const std::string& line) { told.push_back(line); };
    std::uint32_t skipped = 0;
    std::uint32_t unnamed = 0;
    // Chooses the entries before anything is written. `skipped` and `unnamed` count what was left
    // out of the list, and they are carried into the counts as they are, since the extraction
    // itself never sees those entries.
    const std::vector<Entry> entries = archive->archive.treeEntries(locale, skipped, unnamed);
    Result<quentar::ExtractAllReport> done =
        quentar::extractAll(archive->archive, folder, entries, extract);
    if (!done) return failWith(error, done.status());
    // Single files that were refused or failed do not make the call fail: it still returns
    // QUENTAR_OK. A program has to look at these counts, or at the report's ok, to learn whether
    // everything was extracted.
    if (counts != nullptr) {
        counts->extracted = done->extracted;
        counts->refused = done->refused;
        counts->failed = done->failed;
        counts->skipped = skipped;
        counts->unnamed = unnamed;
        counts->interrupted = done->interrupted ? 1 : 0;
    }
    // Made after the extraction, so when there is no memory for the report the files are already
    // written and the counts already filled. `ok` asks for no refusal, no failure and no
    // interruption; skipped and unnamed entries do not spoil it.
    if (report != nullptr) {
        *report = new (std::nothrow) quentar_report;
        if (*report == nullptr) return noMemory(error, "quentar_archive_extract_all");
        for (const std::string& line : told) addLines((*report)->lines, line);
        (*report)->ok = done->refused == 0 && done->failed == 0 && !done->interrupted;
    }
    return succeed(error);
}

int quentar_archive_sector_types(const quentar_archive* archive, const quentar_entry* entry,
                                 unsigned char** types, size_t* count, quentar_error** error) {
    if (types != nullptr) *types = nullptr;
    if (count != nullptr) *count = 0;
    if (archive == nullptr) return missing(error, "quentar_archive_sector_types", "archive");
    if (entry == nullptr) return missing(error, "quentar_archive_sector_types", "entry");
    if (types == nullptr) return missing(error, "quentar_archive_sector_types", "types");
    if (count == nullptr) return missing(error, "quentar_archive_sector_types", "count");
    Result<Entry> own = entryOf(*archive, *entry);
    if (!own) return failWith(error, own.status());
    Result<std::vector<std::uint8_t>> found = archive->archive.sectorTypes(*own);
    if (!found) return failWith(error, found.status());
    unsigned char* copy = mallocCopy(*found);
    // An empty list is a success with NULL and a count of 0, as for an entry that is not
    // compressed. Only a NULL for a list that has elements means the allocation failed.
    if (copy == nullptr && !found->empty()) return noMemory(error, "quentar_archive_sector_types");
    *types = copy;
    *count = found->size();
    return succeed(error);
}

int quentar_reader_open(const quentar_archive* archive, const quentar_entry* entry,
                        quentar_reader** reader, quentar_error** error) {
    if (reader == nullptr) return missing(error, "quentar_reader_open", "reader");
    *reader = nullptr;
    if (archive == nullptr) return missing(error, "quentar_reader_open", "archive");
    if (entry == nullptr) return missing(error, "quentar_reader_open", "entry");
    // The entry struct is needed only during this call; what the reader requires is taken from the
    // archive's record and held by the reader itself.
    Result<Entry> own = entryOf(*archive, *entry);
    if (!own) return failWith(error, own.status());
    Result<quentar::EntryReader> opened = archive->archive.reader(*own);
    if (!opened) return failWith(error, opened.status());
    *reader = new (std::nothrow) quentar_reader(std::move(*opened));
    if (*reader == nullptr) return noMemory(error, "quentar_reader_open");
    return succeed(error);
}

int quentar_reader_read(quentar_reader* reader, void* buffer, size_t capacity, size_t* got,
                        quentar_error** error) {
    if (got != nullptr) *got = 0;
    if (reader == nullptr) return missing(error, "quentar_reader_read", "reader");
    if (got == nullptr) return missing(error, "quentar_reader_read", "got");
    // A NULL buffer is accepted when the capacity is 0; such a read succeeds with 0 bytes.
    if (buffer == nullptr && capacity != 0) return missing(error, "quentar_reader_read", "buffer");
    // The count may be below the capacity only at the end of the data. QUENTAR_OK with 0 bytes for
    // a capacity above 0 is therefore the end, and a loop can stop there.
    Result<std::size_t> read = reader->reader.read(
        std::span<unsigned char>(static_cast<unsigned char*>(buffer), capacity));
    if (!read) return failWith(error, read.status());
    *got = *read;
    return succeed(error);
}

void quentar_reader_close(quentar_reader* reader) {
    delete reader;
}

// ---- Reports ----

size_t quentar_report_line_count(const quentar_report* report) {
    return report != nullptr ? report->lines.size() : 0;
}

const char* quentar_report_line(const quentar_report* report, size_t index) {
    // An index past the end gives NULL and no error, so a program may also walk the lines until
    // NULL comes. The text belongs to the report and lives until quentar_report_free.
    if (report == nullptr || index >= report->lines.size()) return nullptr;
    return report->lines[index].c_str();
}

int quentar_report_ok(const quentar_report* report) {
    // No report counts as not ok, so a program that passes the NULL left by a failed call does not
    // take it for a success.
    return report != nullptr && report->ok ? 1 : 0;
}

size_t quentar_report_unreadable_count(const quentar_report* report) {
    return report != nullptr ? report->unreadable.size() : 0;
}

const char* quentar_report_unreadable(const quentar_report* report, size_t index) {
    if (report == nullptr || index >= report->unreadable.size()) return nullptr;
    return report->unreadable[index].c_str();
}

void quentar_report_free(quentar_report* report) {
    delete report;
}

// ---- Writing ----

struct quentar_edit {
    // Takes over the begun edit. The handle has to be freed with quentar_edit_free in any case, as
    // a commit marks it spent but does not delete it.
    explicit quentar_edit(quentar::Edit begun) : edit(std::move(begun)) {}
    quentar::Edit edit;
    bool spent = false;  // committed, whatever the outcome
};

namespace {

// The add, remove, rename and commit calls test `spent` after their NULL checks and answer with
// this, so the Edit underneath is not touched again once a commit was tried.
int spentEdit(quentar_error** error, const char* function) {
    return fail(error, ErrorCode::InvalidArgument,
                std::string(function) + ": the edit is committed already");
}

// The words end with a space because the name is put right behind them. A value outside the
// enumeration gives an empty word, and the report line is then the bare name.
const char* changeWord(quentar::SyncChange::Kind kind) {
    switch (kind) {
        case quentar::SyncChange::Kind::Add:
            return "add ";
        case quentar::SyncChange::Kind::Replace:
            return "replace ";
        case quentar::SyncChange::Kind::Remove:
            return "remove ";
        case quentar::SyncChange::Kind::Rename:
            return "rename ";
    }
    return "";
}

// Translates case by case rather than by a cast, so the order of the C++ enumeration is free to
// differ from the C numbers. The switch has no default, which lets a compiler warn about a new way
// that is not handled here.
int wayOf(quentar::SyncReport::Way way) {
    switch (way) {
        case quentar::SyncReport::Way::Nothing:
            return QUENTAR_SYNC_NOTHING;
        case quentar::SyncReport::Way::InPlace:
            return QUENTAR_SYNC_IN_PLACE;
        case quentar::SyncReport::Way::Rewrite:
            return QUENTAR_SYNC_REWRITE;
        case quentar::SyncReport::Way::Make:
            return QUENTAR_SYNC_MADE;
    }
    return QUENTAR_SYNC_NOTHING;
}

}  // namespace

int quentar_create(const char* path, uint32_t entries, uint32_t sector_shift, uint32_t offset,
                   quentar_error** error) {
    if (path == nullptr) return missing(error, "quentar_create", "path");
    quentar::NewArchive shape;
    // Zero entries keeps the number NewArchive starts with. The sector shift and the offset have
    // no such rule and are passed on as given, zero included.
    if (entries != 0) shape.entries = entries;
    shape.sectorShift = sector_shift;
    shape.offset = offset;
    return outcomeOf(error, quentar::createArchive(path, shape));
}

int quentar_edit_begin(const char* path, const quentar_edit_options* options, quentar_edit** edit,
                       quentar_error** error) {
    if (edit == nullptr) return missing(error, "quentar_edit_begin", "edit");
    *edit = nullptr;
    if (path == nullptr) return missing(error, "quentar_edit_begin", "path");
    quentar_edit_options given = QUENTAR_EDIT_OPTIONS_INIT;
    if (Status read = readOptions(options, given, "quentar_edit_options"); !read) {
        return failWith(error, read);
    }
    quentar::EditOptions editOptions;
    if (Status texts = textsOf(given.listfiles, given.listfile_count,
                               "quentar_edit_options.listfiles", editOptions.listfiles);
        !texts) {
        return failWith(error, texts);
    }
    editOptions.threads = given.threads;
    // The C field is the negative of the C++ one, so that a struct filled with zeros keeps the
    // listfile.
    editOptions.keepListfile = given.no_listfile == 0;
    Result<quentar::Edit> begun = quentar::Edit::begin(path, editOptions);
    if (!begun) return failWith(error, begun.status());
    *edit = new (std::nothrow) quentar_edit(std::move(*begun));
    if (*edit == nullptr) return noMemory(error, "quentar_edit_begin");
    return succeed(error);
}

int quentar_edit_add_file(quentar_edit* edit, const char* name, const char* path, uint32_t mode,
                          uint32_t locale, quentar_error** error) {
    if (edit == nullptr) return missing(error, "quentar_edit_add_file", "edit");
    if (name == nullptr) return missing(error, "quentar_edit_add_file", "name");
    if (path == nullptr) return missing(error, "quentar_edit_add_file", "path");
    if (edit->spent) return spentEdit(error, "quentar_edit_add_file");
    // The std::string chooses the overload of add that takes the path of a file;
    // quentar_edit_add_data passes a span to reach the one that takes bytes.
    return outcomeOf(error, edit->edit.add(name, std::string(path),
                                           quentar::AddOptions{.mode = mode, .locale = locale}));
}

int quentar_edit_add_data(quentar_edit* edit, const char* name, const void* data, size_t size,
                          uint32_t mode, uint32_t locale, quentar_error** error) {
    if (edit == nullptr) return missing(error, "quentar_edit_add_data", "edit");
    if (name == nullptr) return missing(error, "quentar_edit_add_data", "name");
    if (data == nullptr && size != 0) return missing(error, "quentar_edit_add_data", "data");
    if (edit->spent) return spentEdit(error, "quentar_edit_add_data");
    // A view of the caller's bytes, not a copy. NULL with a size of 0 is allowed and makes an
    // empty span, so an empty file can be added.
    const std::span<const unsigned char> bytes(static_cast<const unsigned char*>(data), size);
    return outcomeOf(
        error, edit->edit.add(name, bytes, quentar::AddOptions{.mode = mode, .locale = locale}));
}

int quentar_edit_remove(quentar_edit* edit, const char* name, uint32_t locale,
                        quentar_error** error) {
    if (edit == nullptr) return missing(error, "quentar_edit_remove", "edit");
    if (name == nullptr) return missing(error, "quentar_edit_remove", "name");
    if (edit->spent) return spentEdit(error, "quentar_edit_remove");
    return outcomeOf(error, edit->edit.remove(name, locale));
}

int quentar_edit_rename(quentar_edit* edit, const char* old_name, const char* new_name,
                        uint32_t locale, quentar_error** error) {
    if (edit == nullptr) return missing(error, "quentar_edit_rename", "edit");
    if (old_name == nullptr) return missing(error, "quentar_edit_rename", "old_name");
    if (new_name == nullptr) return missing(error, "quentar_edit_rename", "new_name");
    if (edit->spent) return spentEdit(error, "quentar_edit_rename");
    // The rename report is dropped; this call tells only whether it worked.
    return outcomeOf(error, edit->edit.rename(old_name, new_name, locale).status());
}

int quentar_edit_rename_folder(quentar_edit* edit, const char* old_folder, const char* new_folder,
                               uint32_t locale, size_t* renamed, quentar_error** error) {
    // Cleared first, so the count reads 0 after a failure. Unlike the results of the reading calls
    // it is optional, and NULL simply means the caller does not want it.
    if (renamed != nullptr) *renamed = 0;
    if (edit == nullptr) return missing(error, "quentar_edit_rename_folder", "edit");
    if (old_folder == nullptr) return missing(error, "quentar_edit_rename_folder", "old_folder");
    if (new_folder == nullptr) return missing(error, "quentar_edit_rename_folder", "new_folder");
    if (edit->spent) return spentEdit(error, "quentar_edit_rename_folder");
    Result<std::vector<quentar::RenameReport>> done =
        edit->edit.renameFolder(old_folder, new_folder, locale);
    if (!done) return failWith(error, done.status());
    if (renamed != nullptr) *renamed = done->size();
    return succeed(error);
}

int quentar_edit_commit(quentar_edit* edit, quentar_error** error) {
    if (edit == nullptr) return missing(error, "quentar_edit_commit", "edit");
    if (edit->spent) return spentEdit(error, "quentar_edit_commit");
    // Set before the commit runs, so a commit that fails also ends the edit. Trying again needs a
    // new quentar_edit_begin.
    edit->spent = true;
    Result<quentar::CommitReport> committed = edit->edit.commit();
    return outcomeOf(error, committed.status());
}

void quentar_edit_free(quentar_edit* edit) {
    delete edit;
}

int quentar_sync(const char* archive, const char* tree, const quentar_sync_options* options,
                 quentar_sync_counts* counts, quentar_report** report, quentar_error** error) {
    if (report != nullptr) *report = nullptr;
    if (archive == nullptr) return missing(error, "quentar_sync", "archive");
    if (tree == nullptr) return missing(error, "quentar_sync", "tree");
    quentar_sync_options given = QUENTAR_SYNC_OPTIONS_INIT;
    // The only call that passes a first size: the struct has grown since its first header, and a
    // caller built with that one gives a struct_size ending after listfile_count. The full size as
    // the minimum would refuse such programs.
    if (Status read = readOptions(options, given, "quentar_sync_options", SYNC_OPTIONS_FIRST_SIZE);
        !read) {
        return failWith(error, read);
    }
    quentar::SyncOptions sync;
    // The braces fill SelectionFields by position and must follow its order exactly. A rules file
    // named in the options is read here, so its errors are reported before the archive is opened.
    if (Status selection = selectionOf(
            {given.mode, given.rules, given.rule_count, given.excludes, given.exclude_count,
             given.locale, given.rules_file, given.exclude_vcs, given.code_page},
            "quentar_sync", "quentar_sync_options", sync.selection);
        !selection) {
        return failWith(error, selection);
    }
    if (Status texts = textsOf(given.listfiles, given.listfile_count,
                               "quentar_sync_options.listfiles", sync.listfiles);
        !texts) {
        return failWith(error, texts);
    }
    sync.entries = given.entries;
    sync.threads = given.threads;
    sync.dryRun = given.dry_run != 0;
    sync.attributes = given.attributes;
    sync.checksum = given.checksum != 0;
    std::vector<std::string> told;
    // Keeps the messages in the order they come, for the report below. The lambda refers to a
    // local vector, so `sync` must not be used beyond this call.
    sync.told = [&told](const std::string& line) { told.push_back(line); };
    Result<quentar::SyncReport> synced = quentar::sync(archive, tree, sync);
    if (!synced) return failWith(error, synced.status());
    // Written before the report is made, so the counts are complete even if there is no memory for
    // the report. They are left untouched when the sync itself fails, so the code has to be looked
    // at first.
    if (counts != nullptr) {
        counts->added = synced->added;
        counts->replaced = synced->replaced;
        counts->removed = synced->removed;
        counts->kept = static_cast<std::uint32_t>(synced->kept.size());
        counts->unnamed = synced->unnamed;
        counts->way = wayOf(synced->way);
    }
    // The report holds the messages first and then one line for each change. Its `ok` is true only
    // when there was nothing to do, so a sync that changed the archive succeeds with QUENTAR_OK
    // and still has ok at 0.
    if (report != nullptr) {
        *report = new (std::nothrow) quentar_report;
        if (*report == nullptr) return noMemory(error, "quentar_sync");
        for (const std::string& line : told) addLines((*report)->lines, line);
        // A rename from a.txt to b.txt reads "rename a.txt to b.txt"; a change with an empty
        // `from` has just the word and the name, as in "add c.txt".
        for (const quentar::SyncChange& change : synced->changes) {
            (*report)->lines.push_back(changeWord(change.kind) +
                                       (change.from.empty() ? "" : change.from + " to ") +
                                       change.name);
        }
        (*report)->ok = synced->way == quentar::SyncReport::Way::Nothing;
    }
    return succeed(error);
}

int quentar_compact(const char* archive, uint32_t entries, quentar_error** error) {
    if (archive == nullptr) return missing(error, "quentar_compact", "archive");
    quentar::CompactOptions compact;
    // Passed on as it is, zero included, so what zero asks for is decided by the compacting and
    // not here.
    compact.entries = entries;
    Result<quentar::CompactReport> compacted = quentar::compact(archive, compact);
    return outcomeOf(error, compacted.status());
}

namespace {

// Both callers have checked that `report` is not NULL and have cleared it, and this function
// relies on that when it stores the result.
int verifyWith(const char* function, const char* archive, const quentar::VerifyOptions& verify,
               quentar_report** report, quentar_error** error) {
    Result<quentar::VerifyReport> verified = quentar::verify(archive, verify);
    // A failure here means the verification could not be carried out. An archive found to be
    // faulty is no failure of the call: it returns QUENTAR_OK with a report whose ok is 0.
    if (!verified) return failWith(error, verified.status());
    *report = new (std::nothrow) quentar_report;
    if (*report == nullptr) return noMemory(error, function);
    // Exactly what VerifyReport::ok() looks at, so that the lines are none for a sound archive.
    std::vector<std::string>& lines = (*report)->lines;
    // The order is fixed: problems of the archive, of the listfiles, a cut-short text, then
    // differences and refusals. Most go through addLines because one text may hold several lines,
    // and a report line should be a single one.
    for (const std::string& problem : verified->problems) addLines(lines, problem);
    for (const std::string& problem : verified->listfileProblems) addLines(lines, problem);
    if (!verified->cutShort.empty()) addLines(lines, verified->cutShort);
    for (const std::string& line : verified->differences.lines) lines.push_back(line);
    for (const std::string& refusal : verified->differences.refusals) addLines(lines, refusal);
    // Kept in a list of their own, apart from the problem lines, and read through the
    // quentar_report_unreadable functions.
    for (const std::string& line : verified->unreadable) addLines((*report)->unreadable, line);
    (*report)->ok = verified->ok();
    return succeed(error);
}

}  // namespace

int quentar_verify(const char* archive, const char* against, uint32_t threads,
                   quentar_report** report, quentar_error** error) {
    if (report == nullptr) return missing(error, "quentar_verify", "report");
    *report = nullptr;
    if (archive == nullptr) return missing(error, "quentar_verify", "archive");
    quentar::VerifyOptions verify;
    // Without `against` the option keeps its default. std::string must not be given a NULL
    // pointer, so the test is needed and not just a shortcut.
    if (against != nullptr) verify.against = against;
    verify.threads = threads;
    return verifyWith("quentar_verify", archive, verify, report, error);
}

int quentar_verify_with(const char* archive, const quentar_verify_options* options,
                        quentar_report** report, quentar_error** error) {
    if (report == nullptr) return missing(error, "quentar_verify_with", "report");
    *report = nullptr;
    // Checked after the report was cleared, so a missing archive also leaves the caller with a
    // NULL report.
    if (archive == nullptr) return missing(error, "quentar_verify_with", "archive");
    quentar_verify_options given = QUENTAR_VERIFY_OPTIONS_INIT;
    if (Status read = readOptions(options, given, "quentar_verify_options"); !read) {
        return failWith(error, read);
    }
    quentar::VerifyOptions verify;
    if (given.against != nullptr) verify.against = given.against;
    verify.threads = given.threads;
    verify.compareModes = given.compare_modes != 0;
    if (Status texts = textsOf(given.listfiles, given.listfile_count,
                               "quentar_verify_options.listfiles", verify.listfiles);
        !texts) {
        return failWith(error, texts);
    }
    // Filled by position in the order of SelectionFields, as in quentar_sync. The names passed
    // here are those of this call and its struct, so messages point at what the caller really
    // filled in.
    if (Status selection = selectionOf(
            {given.mode, given.rules, given.rule_count, given.excludes, given.exclude_count,
             given.locale, given.rules_file, given.exclude_vcs, given.code_page},
            "quentar_verify_with", "quentar_verify_options", verify.selection);
        !selection) {
        return failWith(error, selection);
    }
    return verifyWith("quentar_verify_with", archive, verify, report, error);
}

// ---- Copy ----

int quentar_copy(const char* source, const char* destination, const quentar_copy_options* options,
                 quentar_copy_counts* counts, quentar_report** report, quentar_error** error) {
    if (report != nullptr) *report = nullptr;
    if (source == nullptr) return missing(error, "quentar_copy", "source");
    if (destination == nullptr) return missing(error, "quentar_copy", "destination");
    quentar_copy_options given = QUENTAR_COPY_OPTIONS_INIT;
    if (Status read = readOptions(options, given, "quentar_copy_options"); !read) {
        return failWith(error, read);
    }
    quentar::CopyOptions copy;
    // The names may be left out: a count of 0 gives an empty list of words and no error, and what
    // that selects is up to copyEntries.
    if (Status texts =
            textsOf(given.names, given.name_count, "quentar_copy_options.names", copy.words);
        !texts) {
        return failWith(error, texts);
    }
    if (Status texts = textsOf(given.listfiles, given.listfile_count,
                               "quentar_copy_options.listfiles", copy.listfiles);
        !texts) {
        return failWith(error, texts);
    }
    copy.locale = given.locale;
    copy.codePage = given.code_page;
    copy.dryRun = given.dry_run != 0;
    // As in quentar_archive_open, zero means that the default waiting time is kept.
    if (given.wait_milliseconds != 0) copy.waitMilliseconds = given.wait_milliseconds;
    Result<quentar::CopyReport> copied = quentar::copyEntries(source, destination, copy);
    if (!copied) return failWith(error, copied.status());
    if (counts != nullptr) {
        // The number of entries in the list of copied files, narrowed to the 32 bits of the C
        // field.
        counts->copied = static_cast<std::uint32_t>(copied->copied.size());
        counts->unnamed = copied->unnamed;
        counts->written = copied->written ? 1 : 0;
    }
    // Has one line for each copied entry, its name alone. `ok` repeats whether the destination was
    // written, so it can be 0 although the call returned QUENTAR_OK.
    if (report != nullptr) {
        *report = new (std::nothrow) quentar_report;
        if (*report == nullptr) return noMemory(error, "quentar_copy");
        for (const quentar::CommittedFile& file : copied->copied) {
            (*report)->lines.push_back(file.name);
        }
        (*report)->ok = copied->written;
    }
    return succeed(error);
}
