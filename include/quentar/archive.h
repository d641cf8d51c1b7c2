// An archive opened for reading: a handle that owns the open file and a snapshot of the
// archive's header and tables as they were read, its entries with the names the listfiles give
// them, and the reading of an entry's data, pulled in pieces, into memory, into a file, or many
// entries at once on every processor.
//
// The format in brief: an archive holds files ("entries") under names, each name in a locale.
// The names themselves are not stored, only two hashes of them; the archive's own file
// "(listfile)" (and any listfile a caller gives) names them. Entries no listfile names are still
// there and still read, but have no name to show.
//
// Ownership: an Archive owns everything it returns a view of; an Entry is a plain copy that
// stays valid after the Archive is gone (it is only of use with the Archive it came from). An
// EntryReader holds its Archive's snapshot alive by itself.
// Threads: one Archive may be read from several threads at once (the reads are by position);
// an EntryReader belongs to one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quentar/format.h"
#include "quentar/limits.h"
#include "quentar/mode.h"
#include "quentar/status.h"

namespace quentar {

// Code pages. The names an archive holds are bytes of a code page, which the archive does not
// record: a Windows code page number (1252, 932, 936, 949, 950, 1250 to 1258, CODE_PAGE_UTF8).
// CODE_PAGE_DEFAULT is the platform's: on Windows its ANSI code page, as the tool stores names,
// elsewhere 1252, so that the same tree gives the same archive on both. Texts (names typed,
// paths, what is printed) are the system's text form: UTF-8 on Linux.
inline constexpr std::uint32_t CODE_PAGE_DEFAULT = 0;
inline constexpr std::uint32_t CODE_PAGE_UTF8 = 65001;

struct OpenOptions {
    // Files of names besides the archive's own listfile: one name a line (CR LF, LF, CR and `;`
    // separate). Read as the archive is opened; one that cannot be read makes the open fail,
    // unless `namesMayFail`.
    std::vector<std::string> listfiles;
    bool namesMayFail = false;  // a listfile that cannot be read is a note (see notes())
    // Tables that reach past the end of the file are read as far as they go instead of refused
    // (for a check of what is there).
    bool acceptCutShort = false;
    std::uint32_t waitMilliseconds = DEFAULT_WAIT_MILLISECONDS;
};

// Where the archive lies and how its header reads: plain numbers, for showing.
struct ArchiveInfo {
    std::uint64_t fileSize = 0;
    std::uint32_t archiveStart = 0;  // the header's offset in the file
    std::uint32_t headerSize = 0;
    std::uint32_t archiveSize = 0;
    std::uint32_t formatVersion = 0;
    std::uint32_t sectorShift = 0;
    std::uint32_t sectorSize = 0;  // 0 when the shift gives no usable size
    std::uint32_t hashTablePos = 0;
    std::uint32_t blockTablePos = 0;
    std::uint32_t hashTableEntries = 0;
    std::uint32_t blockTableEntries = 0;
    bool tablesComplete = true;  // false only when opened with acceptCutShort
};

// One entry of the archive.
struct Entry {
    std::string name;  // as a listfile spells it; empty when none names it
    std::uint32_t locale = 0;
    bool hasData = false;  // its block is in the block table; the rest is 0 otherwise
    std::uint64_t size = 0;        // the file's size
    std::uint64_t storedSize = 0;  // the bytes its data takes in the archive
    std::uint32_t flags = 0;       // the block's flags word
    std::uint32_t mode = 0;        // the mode word that stores a file so
    std::string modeText;          // the storage in words: "compressed, encrypted (adjusted key)"
    // A deletion marker (BLOCK_DELETION_MARKER, as patch archives of other tools mark a file
    // deleted): an entry that is no file. It is never read: reading it is NotFound.
    bool deletionMarker = false;
    std::uint32_t hashA = 0;       // the name's two hashes, by which an unnamed entry is known
    std::uint32_t hashB = 0;
    std::uint32_t block = 0;  // the entry's block in the block table
    std::uint32_t ref = 0;    // identifies the entry within its Archive; opaque
};

// The archive's tables, slot by slot and block by block, for tools that show or check them.
// Most programs need entries() only.
struct Layout {
    struct Slot {
        std::uint32_t index = 0;
        bool deleted = false;  // a deleted slot; the fields below are then 0
        std::string name;      // empty when no listfile names it
        std::uint32_t hashA = 0;
        std::uint32_t hashB = 0;
        std::uint32_t locale = 0;
        std::uint32_t block = 0;
    };
    struct Block {
        std::uint32_t index = 0;
        std::uint32_t filePos = 0;
        std::uint32_t storedSize = 0;
        std::uint32_t size = 0;
        std::uint32_t flags = 0;
        bool named = false;    // a used slot names it
        bool reached = false;  // a lookup reaches it (where a listfile names the slots, a slot
                               // that another of the same name shadows reaches nothing)
    };
    std::vector<Slot> slots;  // the slots that are not empty, in order
    std::vector<Block> blocks;
};

// Which entries a word reaches. A word holding `*` or `?` is a pattern over the names the
// listfiles give: `*` any run of bytes (folder separators too), `?` one character of the code
// page; case is ignored
// (a to z) and `/` is read as `\`. Any other word is a plain name, found by its hashes whether
// or not a listfile names it (with `\` for `/` first, as typed only when that is not there).
struct NameScope {
    // The code page of the names: a pattern's `?` takes one of its characters.
    std::uint32_t codePage = CODE_PAGE_DEFAULT;
    bool everyLocale = true;
    std::uint32_t locale = 0;  // the only one, unless everyLocale
    // False where the archive's own (listfile) is its bookkeeping, not one of its files: a
    // pattern then passes over it (a plain name still reaches it).
    bool patternsReachListfile = true;
};

class EntryReader;

// Hands an entry's bytes on in order, piece by piece; false stops the reading.
using ByteSink = std::function<bool(const unsigned char* bytes, std::size_t count)>;

// Told on the calling thread how much more of the work is done (bytes, for reading).
using ProgressFn = std::function<void(std::uint64_t more)>;

struct ReadOptions {
    std::uint32_t threads = 0;  // 0: every processor this process may use
    const ProgressFn* progress = nullptr;
};

// One entry of readEach: its bytes to `sink`; the outcome in `status`.
struct EntryRead {
    Entry entry;
    const ByteSink* sink = nullptr;  // null: decoded and dropped (a check that it reads)
    Status status;
};

struct ArchiveState;

// The archive's (attributes) file as read: for each block-table entry it covers, in the
// table's order, the values its flags name (ATTRIBUTES_* of quentar/format.h). One that does not
// cover the whole block table is stale (another program added files since).
struct ArchiveAttributes {
    bool present = false;   // the archive holds an entry of that name in the neutral locale
    bool readable = false;  // it reads back as one; else `problem` says why
    std::string problem;
    std::uint32_t flags = 0;  // what it records
    struct Values {
        std::uint32_t crc32 = 0;     // of the entry's content, as zlib computes it
        std::uint64_t fileTime = 0;  // its file's modification time: 100 ns since 1601-01-01 UTC
        std::array<unsigned char, 16> md5{};
    };
    std::vector<Values> values;  // by block index, for the entries it covers
};

class Archive {
public:
    // Opens the archive at `path` for reading, shared with other readers (a program that writes
    // it is waited for), finds its header and reads both tables and the names.
    static Result<Archive> open(const std::string& path, const OpenOptions& options = {});
    // An archive in memory (a copy of its bytes is taken).
    static Result<Archive> openBytes(std::vector<unsigned char> bytes,
                                     const OpenOptions& options = {});

    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    const ArchiveInfo& info() const;
    // The path it was opened by, as given.
    const std::string& path() const;
    // What the open noted without failing: a listfile that could not be read (namesMayFail).
    const std::vector<std::string>& notes() const;

    // Every entry: the named ones sorted by name (case ignored, `/` as `\`), then locale; then
    // the entries no listfile names, in table order.
    std::vector<Entry> entries() const;
    // The entry of `name` in `locale` (a plain name, as typed), or NotFound.
    Result<Entry> find(std::string_view name, std::uint32_t locale = 0) const;
    // For each word, the entries it reaches in `scope`, in the order of their names, then of
    // their locales.
    std::vector<std::vector<Entry>> select(const std::vector<std::string>& words,
                                           const NameScope& scope = {}) const;
    // The entries that stand for a tree of files: one a name (in `locale`, else the neutral
    // one, else the name's lowest locale), the archive's own listfile left out. `skipped`
    // counts the other entries of names that have several, `unnamed` the entries no listfile
    // names. `only`, when given, limits them to those entries.
    std::vector<Entry> treeEntries(std::uint32_t locale, std::uint32_t& skipped,
                                   std::uint32_t& unnamed,
                                   const std::vector<Entry>* only = nullptr) const;
    Layout layout() const;
    // The archive's (attributes), read when asked.
    ArchiveAttributes attributes() const;

    // The entry's bytes, pulled in pieces.
    Result<EntryReader> reader(const Entry& entry) const;
    // The entry's bytes, whole.
    Status read(const Entry& entry, std::vector<unsigned char>& out,
                const ReadOptions& options = {}) const;
    // The entry's bytes handed to `sink` in order, its sectors decoded on every processor.
    Status readTo(const Entry& entry, const ByteSink& sink, const ReadOptions& options = {}) const;
    // Many entries at once, in the order given, the failure of one stopping none of the others.
    void readEach(std::span<EntryRead> reads, const ReadOptions& options = {}) const;
    // The bytes readEach decodes for `entries`, for a progress bar's total.
    std::uint64_t bytesToRead(const std::vector<Entry>& entries) const;
    // The type bytes of the entry's sectors stored compressed behind one (BLOCK_COMPRESSED),
    // each once in ascending order: SECTOR_TYPE_IMPLODE as written here, SECTOR_TYPE_ZLIB and
    // SECTOR_TYPE_BZIP2 of other tools, or a kind that cannot be read here. Empty for an entry
    // without type bytes. Reads its offset table and a word of each such sector.
    Result<std::vector<std::uint8_t>> sectorTypes(const Entry& entry) const;

    // Internal: the library's own parts make and reach the snapshot through these.
    static Archive fromState(std::shared_ptr<ArchiveState> state);
    const ArchiveState& state() const { return *state_; }

private:
    explicit Archive(std::shared_ptr<ArchiveState> state);
    std::shared_ptr<ArchiveState> state_;
    friend class EntryReader;
};

// An entry's bytes in order, read piece by piece as they are asked for: only the sector at hand
// is held.
class EntryReader {
public:
    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;
    ~EntryReader();

    // Up to buffer.size() bytes; 0 at the end.
    Result<std::size_t> read(std::span<unsigned char> buffer);
    std::uint64_t size() const;
    std::uint64_t remaining() const;

private:
    struct State;
    explicit EntryReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    friend class Archive;
};

// The code page a text names: a number such as "1252" or "932", or "utf-8"; InvalidArgument
// for one this system cannot turn names into and back.
Result<std::uint32_t> codePageNamed(std::string_view text);

// A name typed by a person (or passed by a program, in the system's text form) as the archive
// spells it in `codePage`; Refused, naming it, when the code page cannot spell it.
Result<std::string> archiveNameOf(std::string_view typed,
                                  std::uint32_t codePage = CODE_PAGE_DEFAULT);

// How a block of these flags is stored, in words, as Entry::modeText gives it: "uncompressed",
// "imploded" or "compressed", then ", single unit" and ", sector checksums" (other tools'
// layouts), ", encrypted" with " (adjusted key)" where the key follows the position; "deletion
// marker"; "no file" without BLOCK_EXISTS; flags the reader does not act on as a number. With
// the entry's sectorTypes, "compressed" names the kinds where they are not implode alone:
// "compressed (zlib)", "compressed (bzip2)", "compressed (implode, type 0x41)".
std::string storageText(std::uint32_t flags, const std::vector<std::uint8_t>& sectorTypes = {});

// `entries` sorted as entries() sorts the named ones: by name (case ignored, `/` as `\`), then
// by locale.
void sortByName(std::vector<Entry>& entries);

// Whether a word is a pattern (holds `*` or `?`) rather than a plain name.
bool isNamePattern(std::string_view word);

// The flags of (attributes) a text names: words of "crc32", "time" and "md5" joined by commas;
// InvalidArgument naming a word that is none.
Result<std::uint32_t> attributeFlagsNamed(std::string_view text);

// The name as the archive hashes it: a to z upper-cased, every other byte as it is.
std::string storedName(std::string_view name);

// A stored name as it can be shown: its text in `codePage`, each byte that is no text there and
// each control character as \xNN, so that every name shows and none can move a terminal.
std::string printableName(std::string_view name, std::uint32_t codePage = CODE_PAGE_DEFAULT);

// A stored name's text in `codePage`, each byte that is no text there as \xNN, control
// characters kept: the spelling extractAll gives its file, and a name for a document that
// escapes characters itself (JSON).
std::string nameAsText(std::string_view name, std::uint32_t codePage = CODE_PAGE_DEFAULT);

}  // namespace quentar
