// The public Archive and EntryReader over the reading part.
#include "quentar/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "archive/api/archive_state.h"
#include "archive/format/hash_table.h"
#include "archive/format/name_pattern.h"
#include "archive/format/names.h"
#include "archive/format/storage_mode.h"
#include "archive/format/text_format.h"
#include "archive/read/archive_attributes.h"
#include "archive/read/block_reading.h"
#include "archive/read/key_recovery.h"
#include "archive/read/listfile.h"
#include "archive/read/name_selection.h"
#include "archive/read/tree_entries.h"
#include "platform/path_text.h"

namespace quentar {
namespace archive {

// Opens an archive from a path or from memory into one shared state, then answers lookups,
// selections and reads from it. Opening decodes the tables, fills the info and names the hash
// slots, in that order, and the queries build on these results. Entries made here carry their hash
// slot as `ref` and their block index, so a later read goes to the block once its key is found.
// Whole reads all pass through one batch path, while a stepwise reader pulls decoded units from a
// cursor and holds the state itself. The remaining functions translate names, code pages and
// attribute words.
std::uint32_t threadsOf(std::uint32_t asked) {
    return asked == 0 ? defaultReadingThreads() : asked;
}

// The name is settled in order: the one passed in, then the one a listfile gave this slot, then
// empty. `ref` is the slot number, and treeEntries later uses it to index the hash table and the
// slot names, so it must not be renumbered when entries are sorted.
Entry entryOfSlot(const ArchiveState& state, std::uint32_t slot, const std::string& name) {
    const Archive& archive = state.archive;
    const HashEntry& hash = archive.hashTable[slot];
    Entry entry;
    entry.name = !name.empty() ? name : slot < state.slotNames.size() ? state.slotNames[slot] : "";
    entry.locale = hash.locale;
    entry.hashA = hash.hashA;
    entry.hashB = hash.hashB;
    entry.block = hash.blockIndex;
    entry.ref = slot;
    // The block index comes from the archive's own hash table and may point past the block table.
    // With 10 blocks, index 9 fills in size, flags and mode, while index 10 leaves them alone and
    // gives the text "block 10 is not in the block table".
    if (hash.blockIndex < archive.blockTable.size()) {
        const BlockEntry& block = archive.blockTable[hash.blockIndex];
        entry.hasData = true;
        entry.size = block.fileSize;
        entry.storedSize = block.compressedSize;
        entry.flags = block.flags;
        entry.mode = modeOfBlockFlags(block.flags);
        entry.modeText = storageWords(block.flags);
        entry.deletionMarker = isDeletionMarker(block.flags);
    } else {
        entry.modeText = "block " + decimal(hash.blockIndex) + " is not in the block table";
    }
    return entry;
}

// A name wins whenever there is one, because the key is computed from it. Without a name the
// answer depends on the block: key 0 if it is not encrypted, a recovered key if that works, and
// otherwise false with `problem` filled in.
bool findEntryKey(const ArchiveState& state, const Entry& entry, std::uint32_t& key,
                  std::string& problem) {
    const Archive& archive = state.archive;
    if (!entry.name.empty()) {
        key = entryKeyOf(archive, entry.block, entry.name);
        return true;
    }
    key = 0;
    // An entry with no block, or whose block lacks the encryption flag, needs no key, so a missing
    // name is no failure here and 0 is handed back.
    if (!entry.hasData || (entry.flags & BLOCK_ENCRYPTED) == 0) return true;
    if (recoverFileKey(archive, entry.block, key)) return true;
    problem = "block " + decimal(entry.block) +
              ": encrypted under a key that follows from a name no listfile gives";
    return false;
}

Status deletionMarkerStatus(const Entry& entry) {
    if (!entry.deletionMarker) return {};
    return Status(ErrorCode::NotFound,
                  printableName(entry.name.empty() ? "block " + decimal(entry.block) : entry.name) +
                      " is a deletion marker: it holds no file");
}

// Both name fields are filled before the problems are looked at, since the slot names are worked
// out from the known names. With `namesMayFail` the problems become the archive's notes and the
// open goes on; without it they make the open fail.
Status nameSlots(ArchiveState& state, const OpenOptions& options) {
    std::vector<std::string> problems;
    state.known = readKnownNames(state.archive, options.listfiles, problems);
    state.slotNames = namesOfSlots(state.archive, state.known);
    if (problems.empty()) return {};
    if (options.namesMayFail) {
        state.notes = std::move(problems);
        return {};
    }
    std::string message;
    // Joins the problems with a line break between them and none at the end: "a" and "b" become
    // "a\nb". Callers that want single lines have to split the message again.
    for (const std::string& line : problems) message += (message.empty() ? "" : "\n") + line;
    return Status(ErrorCode::ReadFailed, std::move(message));
}

namespace {

// Copies the header fields and the derived sizes once, so info() can return a reference into the
// state. It has to run after the tables are read, because `tablesComplete` holds only when neither
// of the two tables was cut short.
ArchiveInfo infoOf(const Archive& archive) {
    const ArchiveHeader& h = archive.header;
    ArchiveInfo info;
    info.fileSize = archive.source.size;
    info.archiveStart = archive.archiveStart;
    info.headerSize = h.headerSize;
    info.archiveSize = h.archiveSize;
    info.formatVersion = h.formatVersion;
    info.sectorShift = h.sectorShift;
    info.sectorSize = archive.sectorSize;
    info.hashTablePos = h.hashTablePos;
    info.blockTablePos = h.blockTablePos;
    info.hashTableEntries = h.hashTableEntries;
    info.blockTableEntries = h.blockTableEntries;
    info.tablesComplete = archive.hashTableComplete && archive.blockTableComplete;
    return info;
}

// The sink holds a reference to `out`, so the vector must outlive the read. It returns true each
// time, which means this sink never asks the read to stop.
ByteSink appendingTo(std::vector<unsigned char>& out) {
    return [&out](const unsigned char* bytes, std::size_t count) {
        out.insert(out.end(), bytes, bytes + count);
        return true;
    };
}

}  // namespace
}  // namespace archive

Archive::Archive(std::shared_ptr<ArchiveState> state) : state_(std::move(state)) {}
Archive Archive::fromState(std::shared_ptr<ArchiveState> state) {
    return Archive(std::move(state));
}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

// Each step needs the one before: the info and the slot names are both taken from the opened
// archive. On a failure the state is dropped with its shared pointer, so no partly opened Archive
// reaches the caller.
Result<Archive> Archive::open(const std::string& path, const OpenOptions& options) {
    auto state = std::make_shared<ArchiveState>();
    state->path = path;
    const archive::CutShortTables cutShort = options.acceptCutShort
                                                 ? archive::CutShortTables::Kept
                                                 : archive::CutShortTables::Refused;
    if (Status opened = archive::openArchiveFile(path.c_str(), state->archive,
                                                 {cutShort, options.waitMilliseconds});
        !opened) {
        return opened;
    }
    state->info = archive::infoOf(state->archive);
    if (Status named = archive::nameSlots(*state, options); !named) return named;
    return Archive(std::move(state));
}

// The bytes are moved in, so the archive owns them and the caller keeps no copy. There is no file
// to name, so "(memory)" stands as the path in later messages. Tables cut short are looked for
// after the open here, whereas open() hands that choice to openArchiveFile.
Result<Archive> Archive::openBytes(std::vector<unsigned char> bytes, const OpenOptions& options) {
    auto state = std::make_shared<ArchiveState>();
    state->path = "(memory)";
    if (!archive::openArchive(std::move(bytes), state->archive)) {
        return Status(ErrorCode::NotAnArchive, "no archive header on a 256-byte boundary");
    }
    if (!options.acceptCutShort) {
        std::string cutShort = archive::cutShortText(state->path.c_str(), state->archive);
        if (!cutShort.empty()) return Status(ErrorCode::CutShort, std::move(cutShort));
    }
    state->info = archive::infoOf(state->archive);
    if (Status named = archive::nameSlots(*state, options); !named) return named;
    return Archive(std::move(state));
}

const ArchiveInfo& Archive::info() const { return state_->info; }
const std::string& Archive::path() const { return state_->path; }
const std::vector<std::string>& Archive::notes() const { return state_->notes; }

// Walks the hash table in slot order and keeps the used slots. Named entries are sorted and come
// first; unnamed ones follow in slot order, as there is no name to sort them by.
std::vector<Entry> Archive::entries() const {
    const ArchiveState& state = *state_;
    const auto& table = state.archive.hashTable;
    std::vector<Entry> named;
    std::vector<Entry> unnamed;
    for (std::uint32_t slot = 0; slot < table.size(); ++slot) {
        if (!isUsedSlot(table[slot])) continue;
        Entry entry = archive::entryOfSlot(state, slot);
        (entry.name.empty() ? unnamed : named).push_back(std::move(entry));
    }
    sortByName(named);
    for (Entry& entry : unnamed) named.push_back(std::move(entry));
    return named;
}

// Sorts a list of indices rather than the entries, with each comparison key computed once up front
// instead of again in every comparison. Equal names are ordered by locale and then by `ref`, which
// makes the result the same on each run although std::sort is not stable.
void sortByName(std::vector<Entry>& entries) {
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const Entry& entry : entries) keys.push_back(archive::comparedName(entry.name));
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (keys[a] != keys[b]) return keys[a] < keys[b];
        if (entries[a].locale != entries[b].locale) return entries[a].locale < entries[b].locale;
        return entries[a].ref < entries[b].ref;
    });
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    // Entries are moved out only after the sort is done, because the comparison still reads their
    // locale and ref. Each index occurs once in `order`, so no entry is moved twice.
    for (const std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

// Tries the possible spellings in the order spellingsOf gives them, and the first that reaches a
// slot wins. A negative slot means that spelling is not there; when none is found, the message
// names the text as the caller typed it.
Result<Entry> Archive::find(std::string_view name, std::uint32_t locale) const {
    const ArchiveState& state = *state_;
    for (const std::string& spelling : archive::spellingsOf(std::string(name))) {
        const std::int64_t slot = archive::findFileSlot(state.archive, spelling.c_str(), locale);
        if (slot >= 0) {
            const auto at = static_cast<std::uint32_t>(slot);
            // The listfile's spelling where it names the entry, else the name as found.
            return archive::entryOfSlot(state, at, state.slotNames[at].empty() ? spelling : "");
        }
    }
    return Status(ErrorCode::NotFound, archive::notInArchiveText(std::string(name).c_str(), locale));
}

// The outer result has one list per list the reading part returns, in the same order. A slot that
// a listfile names keeps that spelling; otherwise the name it was found under is used, so that an
// entry reached by name can still have its key worked out.
std::vector<std::vector<Entry>> Archive::select(const std::vector<std::string>& words,
                                                const NameScope& scope) const {
    const ArchiveState& state = *state_;
    std::vector<archive::NameWord> nameWords;
    for (const std::string& word : words) {
        nameWords.push_back(archive::NameWord{word, archive::isNamePattern(word)});
    }
    archive::EntryScope entryScope;
    entryScope.codePage = scope.codePage;
    entryScope.everyLocale = scope.everyLocale;
    entryScope.locale = scope.locale;
    entryScope.patternsReachListfile = scope.patternsReachListfile;
    const std::vector<std::vector<archive::NamedEntry>> reached =
        archive::entriesOfWords(state.archive, nameWords, state.slotNames, entryScope);
    std::vector<std::vector<Entry>> selected(reached.size());
    for (std::size_t w = 0; w < reached.size(); ++w) {
        for (const archive::NamedEntry& found : reached[w]) {
            selected[w].push_back(archive::entryOfSlot(
                state, found.slot, state.slotNames[found.slot].empty() ? found.name : ""));
        }
    }
    return selected;
}

std::vector<Entry> Archive::treeEntries(std::uint32_t locale, std::uint32_t& skipped,
                                        std::uint32_t& unnamed,
                                        const std::vector<Entry>* only) const {
    const ArchiveState& state = *state_;
    // A copy, because names from `only` may be added to it below while the shared state stays
    // unchanged.
    std::vector<std::string> names = state.slotNames;
    std::vector<bool> selected;
    if (only != nullptr) {
        selected.assign(state.archive.hashTable.size(), false);
        for (const Entry& entry : *only) {
            // A ref past the hash table cannot belong to this archive's slots and is passed over,
            // which also keeps the two index operations below in range. A name carried by the
            // entry fills in only where the listfiles gave none.
            if (entry.ref >= selected.size()) continue;
            selected[entry.ref] = true;
            if (names[entry.ref].empty()) names[entry.ref] = entry.name;
        }
    }
    const std::vector<archive::NamedSlot> chosen = archive::treeEntries(
        state.archive, names, locale, only != nullptr ? &selected : nullptr, unnamed, skipped);
    std::vector<Entry> entries;
    entries.reserve(chosen.size());
    for (const archive::NamedSlot& slot : chosen) {
        entries.push_back(archive::entryOfSlot(state, slot.slot, *slot.name));
    }
    return entries;
}

// Returns a plain value instead of a Result: a missing or unreadable (attributes) is told through
// `present`, `readable` and `problem`, so callers must look at those before using the values.
ArchiveAttributes Archive::attributes() const {
    const archive::RecordedAttributes recorded = archive::readRecordedAttributes(state_->archive);
    ArchiveAttributes attributes;
    attributes.present = recorded.present;
    attributes.readable = recorded.readable;
    attributes.problem = recorded.problem;
    attributes.flags = recorded.read.flags;
    for (const archive::AttributeValues& values : recorded.read.values) {
        attributes.values.push_back(
            ArchiveAttributes::Values{values.crc32, values.fileTime, values.md5});
    }
    return attributes;
}

// Takes words separated by commas and ORs their flags, so "crc32,md5" gives ATTRIBUTES_CRC32 |
// ATTRIBUTES_MD5 and a repeated word changes nothing. Words must match exactly, without spaces or
// capitals.
Result<std::uint32_t> attributeFlagsNamed(std::string_view text) {
    std::uint32_t flags = 0;
    std::size_t start = 0;
    for (;;) {
        // A missing comma makes the end the end of the text. For "time," the second round starts
        // at 5, the size of the text, and finds an empty word, so a trailing comma is refused, as
        // is an empty text.
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string_view word = text.substr(start, end - start);
        if (word == "crc32") {
            flags |= ATTRIBUTES_CRC32;
        } else if (word == "time") {
            flags |= ATTRIBUTES_TIME;
        } else if (word == "md5") {
            flags |= ATTRIBUTES_MD5;
        } else {
            std::string message(word);
            message += ": no value of (attributes) (crc32, time, md5)";
            return Status(ErrorCode::InvalidArgument, std::move(message));
        }
        if (end == text.size()) return flags;
        start = end + 1;
    }
}

// Unlike entries(), this also lists deleted slots and every block, whether a slot reaches it or
// not. Slots and blocks carry their table index, since empty slots are left out and positions in
// the list are not slot numbers.
Layout Archive::layout() const {
    const ArchiveState& state = *state_;
    const archive::Archive& archive = state.archive;
    Layout layout;
    for (std::uint32_t index = 0; index < archive.hashTable.size(); ++index) {
        const archive::HashEntry& e = archive.hashTable[index];
        if (e.blockIndex == archive::HASH_ENTRY_EMPTY) continue;
        Layout::Slot slot;
        slot.index = index;
        slot.deleted = e.blockIndex == archive::HASH_ENTRY_DELETED;
        // A deleted slot holds the marker in place of a block index, so its name, hashes, locale
        // and block stay at their defaults.
        if (!slot.deleted) {
            slot.name = state.slotNames[index];
            slot.hashA = e.hashA;
            slot.hashB = e.hashB;
            slot.locale = e.locale;
            slot.block = e.blockIndex;
        }
        layout.slots.push_back(std::move(slot));
    }
    const std::vector<bool> named = archive::reachedBlocks(archive);
    const std::vector<bool> reached = archive::reachedBlocks(archive, state.slotNames);
    for (std::uint32_t index = 0; index < archive.blockTable.size(); ++index) {
        const archive::BlockEntry& b = archive.blockTable[index];
        layout.blocks.push_back(Layout::Block{index, b.filePos, b.compressedSize, b.fileSize,
                                              b.flags, static_cast<bool>(named[index]),
                                              static_cast<bool>(reached[index])});
    }
    return layout;
}

// On a failure `out` is emptied again, so a caller never sees the bytes that arrived before the
// error.
Status Archive::read(const Entry& entry, std::vector<unsigned char>& out,
                     const ReadOptions& options) const {
    out.clear();
    Status status = readTo(entry, archive::appendingTo(out), options);
    if (!status) out.clear();
    return status;
}

// Wraps the one entry in a batch of one. The sink is passed by pointer, which is fine because
// readEach finishes before this returns.
Status Archive::readTo(const Entry& entry, const ByteSink& sink, const ReadOptions& options) const {
    EntryRead read{entry, &sink, {}};
    readEach(std::span<EntryRead>(&read, 1), options);
    return read.status;
}

// Reads the entries as one batch, with blocks[i] standing for reads[i] throughout. Failures are
// kept per entry in its status; one entry that cannot be read does not stop the call.
void Archive::readEach(std::span<EntryRead> reads, const ReadOptions& options) const {
    const ArchiveState& state = *state_;
    std::vector<archive::BlockRead> blocks(reads.size());
    // False marks an entry whose status was settled before reading. The last loop skips those, or
    // the outcome of the placeholder block would overwrite the real reason.
    std::vector<bool> keyed(reads.size(), true);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        std::string problem;
        blocks[i].blockIndex = reads[i].entry.block;
        blocks[i].sink = reads[i].sink;
        if (Status marker = archive::deletionMarkerStatus(reads[i].entry); !marker) {
            keyed[i] = false;
            reads[i].status = std::move(marker);
            blocks[i].blockIndex = UINT32_MAX;
        } else if (!archive::findEntryKey(state, reads[i].entry, blocks[i].key, problem)) {
            keyed[i] = false;
            reads[i].status = Status(ErrorCode::Unsupported, std::move(problem));
            // Read as a block of nothing: its place in the order stays.
            blocks[i].blockIndex = UINT32_MAX;
        }
    }
    archive::ReadingThreads reading;
    const std::uint32_t threads = archive::threadsOf(options.threads);
    // One thread needs no pool, and a pool that fails to start is no error either: in both cases
    // readBlocks gets a null pointer in place of the threads.
    const bool pooled = threads > 1 && archive::startReadingThreads(reading, threads);
    archive::readBlocks(state.archive, blocks.data(), blocks.size(), pooled ? &reading : nullptr,
                        {}, options.progress);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (!keyed[i]) continue;
        reads[i].status = blocks[i].done ? Status()
                                         : Status(blocks[i].unsupported ? ErrorCode::Unsupported
                                                                        : ErrorCode::Damaged,
                                                  std::move(blocks[i].error));
    }
}

// An entry without data, a deletion marker or a block not flagged as compressed gives an empty
// list and success, so an empty result is not a failure. The key is looked up only past that
// check.
Result<std::vector<std::uint8_t>> Archive::sectorTypes(const Entry& entry) const {
    std::vector<std::uint8_t> types;
    if (!entry.hasData || entry.deletionMarker || (entry.flags & BLOCK_COMPRESSED) == 0) {
        return types;
    }
    std::uint32_t key = 0;
    std::string problem;
    if (!archive::findEntryKey(*state_, entry, key, problem)) {
        return Status(ErrorCode::Unsupported, std::move(problem));
    }
    if (!archive::sectorTypesOf(state_->archive, entry.block, key, types, problem)) {
        return Status(ErrorCode::Damaged, std::move(problem));
    }
    return types;
}

// Adds up the unpacked sizes in 64 bits. An entry listed twice counts twice.
std::uint64_t Archive::bytesToRead(const std::vector<Entry>& entries) const {
    std::uint64_t bytes = 0;
    for (const Entry& entry : entries) bytes += entry.size;
    return bytes;
}

// ---- EntryReader ----

struct EntryReader::State {
    // Shared ownership keeps the archive's source and tables alive while the cursor works on them,
    // so a reader may outlive the Archive it came from.
    std::shared_ptr<const ArchiveState> archive;
    archive::BlockCursor cursor;
    std::vector<unsigned char> unit;
    std::size_t at = 0;
    std::uint64_t size = 0;
    std::uint64_t handed = 0;
};

EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

// A deletion marker is turned away before the key and the cursor are tried, so it is told as
// NotFound and not as an encrypted or damaged block.
Result<EntryReader> Archive::reader(const Entry& entry) const {
    auto state = std::make_unique<EntryReader::State>();
    state->archive = state_;
    std::uint32_t key = 0;
    std::string problem;
    if (Status marker = archive::deletionMarkerStatus(entry); !marker) return marker;
    if (!archive::findEntryKey(*state_, entry, key, problem)) {
        return Status(ErrorCode::Unsupported, std::move(problem));
    }
    if (!archive::openBlockCursor(state_->archive, entry.block, key, state->cursor, problem)) {
        return Status(ErrorCode::Damaged, std::move(problem));
    }
    state->size = archive::cursorSize(state->cursor);
    return EntryReader(std::move(state));
}

// Fills the buffer across unit borders. With 4096-byte units and a 1000-byte buffer, the first
// four calls take 4000 bytes; the fifth takes the last 96, loads the next unit and takes 904 from
// it. An empty buffer returns 0 without loading anything.
Result<std::size_t> EntryReader::read(std::span<unsigned char> buffer) {
    State& state = *state_;
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        if (state.at == state.unit.size()) {
            std::string error;
            bool unsupported = false;
            if (!archive::nextBlockUnit(state.cursor, state.unit, error, &unsupported)) {
                return Status(unsupported ? ErrorCode::Unsupported : ErrorCode::Damaged,
                              std::move(error));
            }
            state.at = 0;
            // An empty unit is how the cursor tells the end of the data, so a count below the
            // buffer's size means there is no more to come.
            if (state.unit.empty()) break;
        }
        const std::size_t step = std::min(buffer.size() - filled, state.unit.size() - state.at);
        std::memcpy(buffer.data() + filled, state.unit.data() + state.at, step);
        state.at += step;
        filled += step;
    }
    state.handed += filled;
    return filled;
}

std::uint64_t EntryReader::size() const { return state_->size; }
std::uint64_t EntryReader::remaining() const { return state_->size - state_->handed; }

// ---- Names ----

Result<std::uint32_t> codePageNamed(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::uint32_t number = 0;
    if (lower == "utf-8" || lower == "utf8") {
        number = CODE_PAGE_UTF8;
    } else {
        for (char c : lower) {
            // Testing the number before multiplying keeps it within 32 bits: at most 99999 * 10 +
            // 9 = 999999 is reached, and one more digit resets it to 0. "932" runs through 9, 93
            // and 932. Zero also stands for an empty or non-numeric text and is refused below.
            if (c < '0' || c > '9' || number > 99999) {
                number = 0;
                break;
            }
            number = number * 10 + static_cast<std::uint32_t>(c - '0');
        }
    }
    if (number == 0 || !platform::codePageKnown(number)) {
        return Status(ErrorCode::InvalidArgument,
                      "a code page such as 1252, 932, 936, 949, 950, 1250 to 1258, or utf-8");
    }
    return number;
}

Result<std::string> archiveNameOf(std::string_view typed, std::uint32_t codePage) {
    std::string name;
    const std::string text(typed);
    if (platform::archiveNameOf(text, name, codePage)) return name;
    return Status(ErrorCode::Refused, text + ": a name the archive's code page cannot spell");
}

std::string storageText(std::uint32_t flags, const std::vector<std::uint8_t>& sectorTypes) {
    return archive::storageWords(flags, sectorTypes);
}

bool isNamePattern(std::string_view word) { return archive::isNamePattern(word); }

// The copy into a std::string is needed because a string_view need not end in a null character,
// which the C string taken below does.
std::string storedName(std::string_view name) {
    return archive::storedName(std::string(name).c_str());
}

std::string printableName(std::string_view name, std::uint32_t codePage) {
    return archive::printableName(std::string(name), codePage);
}

std::string nameAsText(std::string_view name, std::uint32_t codePage) {
    return archive::textOfName(std::string(name), codePage);
}

}  // namespace quentar
