// The C API of include/quentar/quentar.h over the C++ API: each handle owns the C++ object it
// stands for, each failure becomes an error object of its own, and option structs are read as
// far as their struct_size says the caller's header knew them. Nothing here throws: a call that
// cannot go on answers with a code and a message.
#include <algorithm>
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
#include "quentar/mode.h"
#include "quentar/quentar.h"
#include "quentar/status.h"
#include "quentar/compact.h"
#include "quentar/create.h"
#include "quentar/edit.h"
#include "quentar/extract.h"
#include "quentar/sync.h"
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
static_assert(QUENTAR_MODE_ENCRYPT == quentar::MODE_ENCRYPT);
static_assert(QUENTAR_MODE_ENCRYPT_ADJUSTED == quentar::MODE_ENCRYPT_ADJUSTED);
static_assert(QUENTAR_MODE_IMPLODE == quentar::MODE_IMPLODE);
static_assert(QUENTAR_MODE_COMPRESS == quentar::MODE_COMPRESS);

struct quentar_error {
    int code;
    std::string message;
};

struct quentar_archive {
    explicit quentar_archive(quentar::Archive opened)
        : archive(std::move(opened)), entries(archive.entries()) {
        byRef.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) byRef.emplace(entries[i].ref, i);
    }

    quentar::Archive archive;
    // In the order quentar_archive_entry counts them; their texts are the ones handed out.
    std::vector<Entry> entries;
    std::unordered_map<std::uint32_t, std::size_t> byRef;
    // The names quentar_archive_find was given for entries no listfile names, kept as long as
    // the entries' own texts; finds on several threads add to them.
    mutable std::mutex spellingsLock;
    mutable std::set<std::string, std::less<>> spellings;
};

struct quentar_reader {
    explicit quentar_reader(quentar::EntryReader opened) : reader(std::move(opened)) {}
    quentar::EntryReader reader;
};

struct quentar_report {
    std::vector<std::string> lines;
    bool ok = false;
};

namespace {

// Handed out when not even an error can be allocated; quentar_error_free passes over it.
quentar_error outOfMemory{QUENTAR_E_OUT_OF_MEMORY, "out of memory"};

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

int succeed(quentar_error** error) {
    if (error != nullptr) *error = nullptr;
    return QUENTAR_OK;
}

int outcomeOf(quentar_error** error, const Status& status) {
    return status ? succeed(error) : failWith(error, status);
}

int missing(quentar_error** error, const char* function, const char* parameter) {
    return fail(error, ErrorCode::InvalidArgument,
                std::string(function) + ": " + parameter + " is NULL");
}

int noMemory(quentar_error** error, const char* function) {
    return fail(error, ErrorCode::OutOfMemory, std::string(function) + ": out of memory");
}

// Reads the caller's option struct into `out`, which holds the defaults. `struct_size` tells
// how much of it the caller's header knew: every struct is still as the first header with the
// C API has it, so that is its least size; bytes past what this library knows (a newer
// header's fields) are taken only while they are zero, as then they ask for nothing.
template <typename Options>
Status readOptions(const Options* given, Options& out, const char* type) {
    if (given == nullptr) return {};
    const std::size_t size = given->struct_size;
    constexpr std::size_t firstSize = sizeof(Options);
    // Far past any struct: a struct_size never set.
    constexpr std::size_t mostSize = 4096;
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
    for (std::size_t at = sizeof(Options); at < size; ++at) {
        if (bytes[at] != 0) {
            return Status(ErrorCode::Unsupported, std::string(type) + ": fields past the " +
                                                      std::to_string(sizeof(Options)) +
                                                      " bytes quentar " + QUENTAR_VERSION_STRING +
                                                      " knows are set");
        }
    }
    std::memcpy(static_cast<void*>(&out), given, std::min(size, sizeof(Options)));
    return {};
}

// `count` texts from the caller's array.
Status textsOf(const char* const* texts, std::size_t count, const char* what,
               std::vector<std::string>& out) {
    out.clear();
    if (count == 0) return {};
    if (texts == nullptr) {
        return Status(ErrorCode::InvalidArgument,
                      std::string(what) + " is NULL with a count of " + std::to_string(count));
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (texts[i] == nullptr) {
            return Status(ErrorCode::InvalidArgument,
                          std::string(what) + "[" + std::to_string(i) + "] is NULL");
        }
        out.emplace_back(texts[i]);
    }
    return {};
}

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
    out.mode_text = entry.modeText.c_str();
    out.hash_a = entry.hashA;
    out.hash_b = entry.hashB;
    out.ref = entry.ref;
}

// The archive's record of the entry the caller hands back. Only what the archive handed out is
// trusted: the ref must be one of its entries, with the same hashes and locale, and a name the
// caller gives an entry no listfile names must reach that very entry (it gives the key).
Result<Entry> entryOf(const quentar_archive& archive, const quentar_entry& given) {
    const auto at = archive.byRef.find(given.ref);
    if (at == archive.byRef.end() || archive.entries[at->second].hashA != given.hash_a ||
        archive.entries[at->second].hashB != given.hash_b ||
        archive.entries[at->second].locale != given.locale) {
        return Status(ErrorCode::InvalidArgument, "the entry given (ref " +
                                                      std::to_string(given.ref) +
                                                      ") is not one of " + archive.archive.path());
    }
    Entry entry = archive.entries[at->second];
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
    ~MallocBuffer() { std::free(bytes); }
    bool reserve(std::size_t wanted) {
        if (wanted <= capacity) return true;
        void* grown = std::realloc(bytes, wanted);
        if (grown == nullptr) return false;
        bytes = static_cast<unsigned char*>(grown);
        capacity = wanted;
        return true;
    }
    bool append(const unsigned char* data, std::size_t count) {
        if (count > SIZE_MAX - size) return false;
        if (size + count > capacity &&
            !reserve(std::max(size + count, capacity > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity))) {
            return false;
        }
        std::memcpy(bytes + size, data, count);
        size += count;
        return true;
    }
    unsigned char* release() {
        unsigned char* handed = bytes;
        bytes = nullptr;
        return handed;
    }
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

constexpr std::uint64_t MOST_RESERVED_BYTES = 64u << 20;

}  // namespace

// ---- Versions and errors ----

const char* quentar_version(void) {
    return QUENTAR_VERSION_STRING;
}

int quentar_version_number(void) {
    return QUENTAR_VERSION_NUMBER;
}

int quentar_error_code(const quentar_error* error) {
    return error != nullptr ? error->code : QUENTAR_OK;
}

const char* quentar_error_message(const quentar_error* error) {
    return error != nullptr ? error->message.c_str() : "";
}

void quentar_error_free(quentar_error* error) {
    if (error != &outOfMemory) delete error;
}

const char* quentar_code_text(int code) {
    return quentar::errorCodeText(static_cast<ErrorCode>(code));
}

void quentar_free(void* memory) {
    std::free(memory);
}

void quentar_install_interrupt_handlers(void) {
    quentar::platform::installInterruptHandlers();
}

// ---- Reading ----

int quentar_archive_open(const char* path, const quentar_open_options* options,
                         quentar_archive** archive, quentar_error** error) {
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
    if (given.wait_milliseconds != 0) open.waitMilliseconds = given.wait_milliseconds;
    Result<quentar::Archive> opened = quentar::Archive::open(path, open);
    if (!opened) return failWith(error, opened.status());
    *archive = new (std::nothrow) quentar_archive(std::move(*opened));
    if (*archive == nullptr) return noMemory(error, "quentar_archive_open");
    return succeed(error);
}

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
    if (index >= archive->entries.size()) {
        return fail(error, ErrorCode::InvalidArgument,
                    "quentar_archive_entry: index " + std::to_string(index) + " is past the " +
                        std::to_string(archive->entries.size()) + " entries of " +
                        archive->archive.path());
    }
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
    const auto at = archive->byRef.find(found->ref);
    if (at == archive->byRef.end()) {
        // Every entry a lookup reaches is one of entries(); anything else is a fault here.
        return fail(error, ErrorCode::InvalidArchive,
                    quentar::printableName(name) + ": found in " + archive->archive.path() +
                        " outside its entries");
    }
    const Entry& own = archive->entries[at->second];
    const char* text = textOrNull(own.name);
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
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    if (archive == nullptr) return missing(error, "quentar_archive_read", "archive");
    if (entry == nullptr) return missing(error, "quentar_archive_read", "entry");
    if (data == nullptr) return missing(error, "quentar_archive_read", "data");
    if (size == nullptr) return missing(error, "quentar_archive_read", "size");
    Result<Entry> own = entryOf(*archive, *entry);
    if (!own) return failWith(error, own.status());
    if (own->size > SIZE_MAX) {
        return fail(error, ErrorCode::TooLarge,
                    quentar::printableName(own->name) + ": " + std::to_string(own->size) +
                        " bytes do not fit in this process's memory");
    }
    MallocBuffer buffer;
    // At least a byte, so that an empty entry too is handed out as memory to free.
    if (!buffer.reserve(static_cast<std::size_t>(
            std::max<std::uint64_t>(1, std::min(own->size, MOST_RESERVED_BYTES))))) {
        return noMemory(error, "quentar_archive_read");
    }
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
    Result<Entry> own = entryOf(*archive, *entry);
    if (!own) return failWith(error, own.status());
    return outcomeOf(error, quentar::extractEntry(archive->archive, *own, out_path));
}

int quentar_reader_open(const quentar_archive* archive, const quentar_entry* entry,
                        quentar_reader** reader, quentar_error** error) {
    if (reader == nullptr) return missing(error, "quentar_reader_open", "reader");
    *reader = nullptr;
    if (archive == nullptr) return missing(error, "quentar_reader_open", "archive");
    if (entry == nullptr) return missing(error, "quentar_reader_open", "entry");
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
    if (buffer == nullptr && capacity != 0) return missing(error, "quentar_reader_read", "buffer");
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
    if (report == nullptr || index >= report->lines.size()) return nullptr;
    return report->lines[index].c_str();
}

int quentar_report_ok(const quentar_report* report) {
    return report != nullptr && report->ok ? 1 : 0;
}

void quentar_report_free(quentar_report* report) {
    delete report;
}

// ---- Writing ----

struct quentar_edit {
    explicit quentar_edit(quentar::Edit begun) : edit(std::move(begun)) {}
    quentar::Edit edit;
    bool spent = false;  // committed, whatever the outcome
};

namespace {

int spentEdit(quentar_error** error, const char* function) {
    return fail(error, ErrorCode::InvalidArgument,
                std::string(function) + ": the edit is committed already");
}

// Each line of a text of several, as a line of a report.
void addLines(std::vector<std::string>& lines, const std::string& text) {
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
}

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
    return outcomeOf(error, edit->edit.add(name, std::string(path),
                                           quentar::AddOptions{.mode = mode, .locale = locale}));
}

int quentar_edit_add_data(quentar_edit* edit, const char* name, const void* data, size_t size,
                          uint32_t mode, uint32_t locale, quentar_error** error) {
    if (edit == nullptr) return missing(error, "quentar_edit_add_data", "edit");
    if (name == nullptr) return missing(error, "quentar_edit_add_data", "name");
    if (data == nullptr && size != 0) return missing(error, "quentar_edit_add_data", "data");
    if (edit->spent) return spentEdit(error, "quentar_edit_add_data");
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
    return outcomeOf(error, edit->edit.rename(old_name, new_name, locale).status());
}

int quentar_edit_commit(quentar_edit* edit, quentar_error** error) {
    if (edit == nullptr) return missing(error, "quentar_edit_commit", "edit");
    if (edit->spent) return spentEdit(error, "quentar_edit_commit");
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
    if (Status read = readOptions(options, given, "quentar_sync_options"); !read) {
        return failWith(error, read);
    }
    quentar::SyncOptions sync;
    sync.selection.mode = given.mode;
    if (given.rule_count != 0 && given.rules == nullptr) {
        return missing(error, "quentar_sync", "quentar_sync_options.rules");
    }
    for (std::size_t i = 0; i < given.rule_count; ++i) {
        if (given.rules[i].pattern == nullptr) {
            return fail(error, ErrorCode::InvalidArgument,
                        "quentar_sync: quentar_sync_options.rules[" + std::to_string(i) +
                            "].pattern is NULL");
        }
        sync.selection.rules.emplace_back(given.rules[i].pattern, given.rules[i].mode);
    }
    if (Status texts = textsOf(given.excludes, given.exclude_count, "quentar_sync_options.excludes",
                               sync.selection.excludes);
        !texts) {
        return failWith(error, texts);
    }
    if (Status texts = textsOf(given.listfiles, given.listfile_count,
                               "quentar_sync_options.listfiles", sync.listfiles);
        !texts) {
        return failWith(error, texts);
    }
    sync.selection.locale = given.locale;
    sync.entries = given.entries;
    sync.threads = given.threads;
    sync.dryRun = given.dry_run != 0;
    sync.attributes = given.attributes;
    sync.checksum = given.checksum != 0;
    std::vector<std::string> told;
    sync.told = [&told](const std::string& line) { told.push_back(line); };
    Result<quentar::SyncReport> synced = quentar::sync(archive, tree, sync);
    if (!synced) return failWith(error, synced.status());
    if (counts != nullptr) {
        counts->added = synced->added;
        counts->replaced = synced->replaced;
        counts->removed = synced->removed;
        counts->kept = static_cast<std::uint32_t>(synced->kept.size());
        counts->unnamed = synced->unnamed;
        counts->way = wayOf(synced->way);
    }
    if (report != nullptr) {
        *report = new (std::nothrow) quentar_report;
        if (*report == nullptr) return noMemory(error, "quentar_sync");
        for (const std::string& line : told) addLines((*report)->lines, line);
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
    compact.entries = entries;
    Result<quentar::CompactReport> compacted = quentar::compact(archive, compact);
    return outcomeOf(error, compacted.status());
}

int quentar_verify(const char* archive, const char* against, uint32_t threads,
                   quentar_report** report, quentar_error** error) {
    if (report == nullptr) return missing(error, "quentar_verify", "report");
    *report = nullptr;
    if (archive == nullptr) return missing(error, "quentar_verify", "archive");
    quentar::VerifyOptions verify;
    if (against != nullptr) verify.against = against;
    verify.threads = threads;
    Result<quentar::VerifyReport> verified = quentar::verify(archive, verify);
    if (!verified) return failWith(error, verified.status());
    *report = new (std::nothrow) quentar_report;
    if (*report == nullptr) return noMemory(error, "quentar_verify");
    // Exactly what VerifyReport::ok() looks at, so that the lines are none for a sound archive.
    std::vector<std::string>& lines = (*report)->lines;
    for (const std::string& problem : verified->problems) addLines(lines, problem);
    for (const std::string& problem : verified->listfileProblems) addLines(lines, problem);
    if (!verified->cutShort.empty()) addLines(lines, verified->cutShort);
    for (const std::string& line : verified->differences.lines) lines.push_back(line);
    for (const std::string& refusal : verified->differences.refusals) addLines(lines, refusal);
    (*report)->ok = verified->ok();
    return succeed(error);
}

