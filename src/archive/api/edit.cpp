// The public Edit over the edit part: one update in place, its listfile kept exact.
#include "quentar/edit.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/api/edit_state.h"
#include "archive/api/tree_state.h"
#include "archive/edit/attributes_upkeep.h"
#include "archive/format/attributes.h"
#include "archive/format/block_key.h"
#include "archive/format/name_pattern.h"
#include "archive/format/names.h"
#include "archive/format/text_format.h"
#include "archive/read/block_transfer.h"
#include "archive/read/listfile.h"
#include "archive/read/name_selection.h"
#include "archive/tree/tree_plan.h"

namespace quentar {
namespace archive {

// Gathers additions, copies, removals and renames in one EditState and commits them together,
// once. Calls that add or rename also record the caller's spelling, from which the commit brings
// the listfile up to date before it sees to (attributes) and writes. File sources hold bare
// pointers to names, paths and contents, so these are kept in the state, whose containers must not
// move them before the commit is done. Removing or renaming the listfile itself turns its upkeep
// off for the rest of the edit. The archive is released by drop(), which commit calls on success
// and failure alike.
const char* keptText(EditState& state, std::string text) {
    state.texts.push_back(std::move(text));
    return state.texts.back().c_str();
}

// The listfile is read at most once per edit. The status is kept with it, so after a failed read
// each later call returns the same failure without trying again.
const Status& readEditListfile(EditState& state) {
    if (!state.listfileRead) {
        state.listfileRead = true;
        state.listfileStatus =
            readListfiles(state.edit, state.options.listfiles, state.path.c_str(),
                          state.options.listfileAdvice, state.listfile);
    }
    return state.listfileStatus;
}

namespace {

std::string inLocale(std::uint32_t locale) {
    return locale == 0 ? "" : " in locale " + hex(locale);
}

// Whether the commit keeps the listfile exact: where the edit does, the listfile is not what it
// removes or moves, and there is one to keep or the caller adds files that it must name.
bool keepsListfile(const EditState& state) {
    if (!state.options.keepListfile || state.listfileTouched >= 0) return false;
    // An archive without a listfile gets one when the caller adds files or the options ask for it.
    // Removals alone do not create one there.
    return findEntry(state.edit, state.listfile.storedName.c_str(), 0) >= 0 ||
           state.callerFiles > 0 || state.options.alwaysStoreListfile;
}

// The refusals of a name the edit adds under: one its listfile could not carry, or its own.
Status checkAddedName(const EditState& state, const std::string& name, const std::string& shown) {
    if (name.empty()) return Status(ErrorCode::InvalidArgument, "an empty name");
    if (!state.options.keepListfile) return {};
    // Checked when the name is added, because at commit the listfile would have to hold it on a
    // line of its own.
    if (!listfileCanCarry(name)) {
        return Status(ErrorCode::Refused,
                      shown + ": a name the listfile cannot carry (it holds a ; or a line break)");
    }
    // Compared in stored form, so another spelling that is stored the same is refused too.
    if (storedName(name.c_str()) == state.listfile.storedName) {
        return Status(ErrorCode::Refused, shown + ": the name of the archive's own listfile");
    }
    // Every commit writes the archive's (attributes) itself.
    if (storedName(name.c_str()) == storedName(ATTRIBUTES_NAME)) {
        return Status(ErrorCode::Refused, shown + ": the name of the archive's own (attributes)");
    }
    return {};
}

// The common end of the add and copy calls. It counts the file as the caller's, which
// keepsListfile relies on, and records the name as spelled, since the source itself carries only
// the stored form.
void addSource(EditState& state, FileSource source, const std::string& spelled,
               const ContentOrigin& origin = {}) {
    addFile(state.edit, source, origin);
    ++state.callerFiles;
    state.spelled.push_back(spelled);
    state.changed = true;
}

}  // namespace

// Must run before commit tests state.changed. A rename that alters only the spelling leaves that
// flag false, and it is this function that sets it once the listfile turns out different.
Status keepListfileExact(EditState& state) {
    if (!keepsListfile(state)) return {};
    if (const Status& read = readEditListfile(state); !read) return read;
    ListfileUpkeep& listfile = state.listfile;
    if (Status made = makeExactListfile(state.edit, state.spelled, state.path.c_str(), listfile);
        !made) {
        return made;
    }
    // An unchanged listfile is not stored again, so an edit with no other change stays unchanged
    // and commit writes nothing.
    if (!state.options.alwaysStoreListfile && !listfileChanged(listfile)) return {};
    // A negative option means that the listfile keeps the mode it already has.
    const std::uint32_t mode = state.options.listfileMode >= 0
                                   ? static_cast<std::uint32_t>(state.options.listfileMode)
                                   : listfile.ownMode;
    storeListfile(state.edit, listfile, mode);
    state.changed = true;
    return {};
}

}  // namespace archive

// Separators are converted first, so the name is judged in the form that the listfile would
// receive. Edit::rename uses this for its new name.
Status checkListfileName(std::string_view name) {
    const std::string spelled = archive::withArchiveSeparators(name);
    if (archive::listfileCanCarry(spelled)) return {};
    return Status(ErrorCode::Refused,
                  archive::printableName(spelled) +
                      ": a name the listfile cannot carry (it holds a ; or a line break)");
}

Edit::Edit(std::unique_ptr<EditState> state) : state_(std::move(state)) {}
// The state lives on the heap, so moving an Edit leaves the state's address, and pointers into it,
// unchanged. A moved-from Edit has no state and may only be assigned to or destroyed.
Edit::Edit(Edit&&) noexcept = default;
Edit& Edit::operator=(Edit&&) noexcept = default;
Edit::~Edit() = default;

Result<Edit> Edit::begin(const std::string& archivePath, const EditOptions& options) {
    auto state = std::make_unique<EditState>();
    state->path = archivePath;
    state->options = options;
    // The path is taken from the state and not from the argument, so the text lasts as long as the
    // edit that is given the pointer.
    if (Status begun = archive::beginArchiveEdit(state->edit, state->path.c_str(),
                                                 archive::threadsOf(options.threads),
                                                 options.waitMilliseconds, state->reporter);
        !begun) {
        return begun;
    }
    return Edit(std::move(state));
}

// Built on the first call and then reused. The reference is valid until drop() or commit(), both
// of which destroy the view.
const Archive& Edit::archive() const {
    EditState& state = *state_;
    if (state.view == nullptr) {
        auto view = std::make_shared<ArchiveState>();
        const archive::Archive& read = archive::editView(state.edit);
        view->path = state.path;
        archive::ArchiveSource source;
        // The view is made on the edit's own handle instead of opening the path a second time.
        source.file = archive::OpenFile(read.source.file.handle, true);
        source.size = read.source.size;
        // The header and tables come from the edit's decoded copy in memory, so they are not read
        // from the file again.
        view->archive = archive::archiveOfDecodedTables(
            std::move(source), read.archiveStart, read.header, read.hashTable.data(),
            static_cast<std::uint32_t>(read.hashTable.size()), read.blockTable.data(),
            static_cast<std::uint32_t>(read.blockTable.size()));
        OpenOptions open;
        open.listfiles = state.options.listfiles;
        open.namesMayFail = true;
        // The names cannot fail here: what could not be read is a note.
        static_cast<void>(archive::nameSlots(*view, open));
        state.view = std::make_unique<Archive>(Archive::fromState(std::move(view)));
    }
    return *state.view;
}

Status Edit::add(std::string_view name, const std::string& path, const AddOptions& options) {
    EditState& state = *state_;
    const std::string spelled(name);
    if (Status checked = archive::checkAddedName(state, spelled, path); !checked) return checked;
    archive::FileSource source;
    platform::FileStamp archiveStamp{};
    // Lets the file to be added be compared with the archive under edit. If the archive cannot be
    // stamped, a null pointer is passed instead.
    const bool stamped = platform::fileStamp(state.edit.update.archive.readHandle, &archiveStamp);
    std::string refusal;
    // Cleared first, because the note outlives the call that made it. A stale one would make a
    // plain refusal below look like a failure to open the file.
    platform::noteOpenProblem(platform::OpenProblem::None);
    if (!archive::takeFileSize(path, stamped ? &archiveStamp : nullptr, source, refusal)) {
        // A file that cannot be opened says why; one that cannot be stored is refused.
        const platform::OpenProblem problem = platform::lastOpenProblem();
        return Status(problem == platform::OpenProblem::None ? ErrorCode::Refused
                                                             : archive::codeOfOpenProblem(problem),
                      std::move(refusal));
    }
    source.openPath = archive::keptText(state, path);
    // The archive gets the stored form of the name, while addSource receives the caller's spelling
    // for the listfile.
    source.name = archive::keptText(state, archive::storedName(spelled.c_str()));
    // Taken from the kept copy of the name, so that a pointer into that text outlasts this call.
    source.keyName = archive::fileNamePart(source.name);
    // Only the low byte of the mode is used: 0x102 becomes 0x02.
    source.mode = options.mode & 0xFF;
    source.locale = options.locale;
    archive::addSource(state, source, spelled);
    return {};
}

Status Edit::add(std::string_view name, std::span<const unsigned char> data,
                 const AddOptions& options) {
    EditState& state = *state_;
    const std::string spelled(name);
    if (Status checked = archive::checkAddedName(state, spelled, spelled); !checked) return checked;
    // The size is held in 32 bits below. 4294967295 bytes are accepted and 4294967296 are refused,
    // which keeps the cast exact.
    if (data.size() > UINT32_MAX) {
        return Status(ErrorCode::TooLarge, spelled + ": 4 GiB or more, too large for the archive");
    }
    // The data are copied, so the caller may release its buffer as soon as this returns.
    state.bytes.emplace_back(data.begin(), data.end());
    archive::FileSource source;
    source.name = archive::keptText(state, archive::storedName(spelled.c_str()));
    source.keyName = archive::fileNamePart(source.name);
    source.mode = options.mode & 0xFF;
    source.locale = options.locale;
    source.size = static_cast<std::uint32_t>(data.size());
    // An empty file has no bytes to point at, yet it is no file on disk.
    static const unsigned char kNoBytes = 0;
    source.content = data.empty() ? &kNoBytes : state.bytes.back().data();
    archive::addSource(state, source, spelled);
    return {};
}

Status Edit::add(const TreePlan& plan) {
    EditState& state = *state_;
    const archive::AddPlan& planned = plan.state().plan;
    // files and planned run in parallel: item i of one gives the source and item i of the other
    // the name as spelled.
    for (std::size_t i = 0; i < planned.files.size(); ++i) {
        archive::FileSource source = planned.files[i];
        // The plan owns these texts, so they are copied into the state and need not last in the
        // plan until the commit.
        source.openPath = archive::keptText(state, source.openPath);
        source.name = archive::keptText(state, source.name);
        source.keyName = archive::fileNamePart(source.name);
        archive::addSource(state, source, planned.planned[i].source.name);
    }
    return {};
}

namespace {

// The copied block's stored bytes at `dataStart`: read where they lie in their own archive and
// handed on as they are, or with every cipher stream encrypted again for the new place.
bool makeCopiedBlock(void* context, platform::FileHandle, std::uint32_t dataStart,
                     unsigned char* out) {
    // Called back with the CopiedBlock that Edit::copy prepared. The buffer must hold the block's
    // compressedSize bytes, since the copy keeps the stored length.
    const CopiedBlock& copied = *static_cast<const CopiedBlock*>(context);
    const archive::BlockEntry& block = copied.source->blockTable[copied.blockIndex];
    archive::BlockKeys keys;
    keys.rekey = copied.rekey;
    keys.from = copied.oldKey;
    // The new key can depend on where the data end up, which is known only now. That is why
    // Edit::copy prepares the old key but leaves this one to the callback.
    keys.to = archive::blockKeyOf(copied.keyName.c_str(), block.flags, dataStart, block.fileSize);
    std::uint32_t filled = 0;
    const archive::ByteSink sink = [&](const unsigned char* bytes, std::size_t count) {
        // Since filled never passes compressedSize, the subtraction cannot wrap. With 100 bytes
        // expected and 96 filled, a piece of 8 exceeds the remaining 4 and is refused before it
        // overruns the buffer.
        if (count > block.compressedSize - filled) return false;
        std::memcpy(out + filled, bytes, count);
        filled += static_cast<std::uint32_t>(count);
        return true;
    };
    // A transfer that ends early fails as well, so a block with an unfilled tail is not accepted.
    return archive::transferBlock(*copied.source, copied.blockIndex, keys, sink).ok() &&
           filled == block.compressedSize;
}

}  // namespace

// Checks the entry and queues its block; the bytes themselves are fetched later by
// makeCopiedBlock. The source archive must therefore stay alive and open until the edit is
// committed or dropped.
Status Edit::copy(const Archive& source, const Entry& entry) {
    EditState& state = *state_;
    const archive::Archive& from = source.state().archive;
    const std::string shown = archive::printableName(entry.name);
    if (Status checked = archive::checkAddedName(state, entry.name, shown); !checked) {
        return checked;
    }
    // The index must be tested before the block table is read with it just below.
    if (!entry.hasData || entry.block >= from.blockTable.size()) {
        return Status(ErrorCode::InvalidArchive,
                      shown + " names a block that " + source.path() + " does not have");
    }
    const archive::BlockEntry& block = from.blockTable[entry.block];
    if (!archive::blockWithinFile(from, block)) {
        return Status(ErrorCode::Damaged, "cannot copy " + shown + " from " + source.path() +
                                              ": its data reach past the end of the file");
    }
    // Sectors compressed or encrypted one by one read back only in sectors of their size; a
    // single unit has none.
    const std::uint32_t sectorSize = state.edit.update.archive.sectorSize;
    // With 4096-byte sectors in the source and 8192 in the destination, a compressed file in
    // sectors is refused. A file that is neither compressed nor encrypted, an empty one or a
    // single unit still goes through.
    if ((block.flags & (archive::COMPRESSION_FLAGS | BLOCK_ENCRYPTED)) != 0 &&
        (block.flags & BLOCK_SINGLE_UNIT) == 0 && block.fileSize != 0 &&
        from.sectorSize != sectorSize) {
        return Status(ErrorCode::Refused, "cannot copy " + shown + ": stored in sectors of " +
                                              decimal(from.sectorSize) + " bytes, and " +
                                              state.path + " has " + decimal(sectorSize) +
                                              "-byte sectors");
    }
    const std::string stored = archive::storedName(entry.name.c_str());
    // The maker keeps the address of this element, and the file source keeps the address of the
    // maker inside it. The element must stay in place until the commit.
    CopiedBlock& copied = state.copied.emplace_back();
    copied.source = &from;
    copied.blockIndex = entry.block;
    copied.keyName = archive::fileNamePart(stored.c_str());
    // New encryption is needed only where the key was adjusted. Other encrypted blocks keep their
    // bytes, because the copy has the same name and so the same key.
    copied.rekey = (block.flags & BLOCK_ENCRYPTED) != 0 &&
                   (block.flags & BLOCK_KEY_ADJUSTED) != 0 && block.compressedSize != 0;
    copied.oldKey = archive::blockKeyOf(copied.keyName.c_str(), block.flags,
                                        from.archiveStart + block.filePos, block.fileSize);
    if (copied.rekey && archive::blockHasOffsetTable(block.flags)) {
        // What can be checked before anything is written: the offset table reads back.
        std::vector<std::uint32_t> offsets;
        std::string problem;
        // Tested now because the same failure inside makeCopiedBlock would surface only during the
        // commit.
        if (!archive::readOffsetTable(from, entry.block, copied.oldKey, offsets, problem)) {
            // The record is half built and no file source refers to it yet, so it can simply be
            // taken back.
            state.copied.pop_back();
            return Status(ErrorCode::Damaged, "cannot copy " + shown + ": " + problem);
        }
    }
    // Length and flags are those of the source block, as the bytes are passed on without being
    // unpacked.
    copied.maker =
        archive::StoredBytesMaker{&copied, block.compressedSize, block.flags, makeCopiedBlock};
    archive::FileSource file;
    file.name = archive::keptText(state, stored);
    file.keyName = archive::fileNamePart(file.name);
    file.locale = entry.locale;
    file.size = block.fileSize;
    file.maker = &copied.maker;
    archive::addSource(state, file, entry.name,
                       archive::ContentOrigin{&from, entry.block, copied.oldKey});
    return {};
}

Status Edit::remove(std::string_view name, std::uint32_t locale) {
    EditState& state = *state_;
    // Found as a typed name is: with `\` for `/` first, as given only when that is not there.
    std::string given(name);
    std::string stored;
    std::int32_t slot = -1;
    for (const std::string& spelling : archive::spellingsOf(given)) {
        stored = archive::storedName(spelling.c_str());
        slot = archive::findEntry(state.edit, stored.c_str(), locale);
        if (slot >= 0) {
            given = spelling;
            break;
        }
        // Removing the same name and locale twice in one edit succeeds, and the second call adds
        // no record, so the report lists the name once. This is tested for each spelling before
        // the next is tried.
        for (const EditState::Removal& removal : state.removals) {
            if (removal.stored == stored && removal.locale == locale) return {};
        }
    }
    if (slot < 0) {
        return Status(ErrorCode::NotFound,
                      archive::printableName(archive::storedName(std::string(name).c_str())) +
                          " is not in " + state.path + archive::inLocale(locale));
    }
    // From here on keepsListfile is false, so the commit does not put back the listfile that the
    // caller removed. Only the one in locale 0 counts.
    if (stored == state.listfile.storedName && locale == 0) state.listfileTouched = slot;
    archive::removeEntry(state.edit, slot);
    // The slot lets commit look up the listfile's spelling of the name; the given text is the
    // fallback.
    state.removals.push_back(EditState::Removal{slot, stored, locale, given});
    state.changed = true;
    return {};
}

// Checks both names, then moves the entry to its new hash slot, or changes nothing but its
// spelling. Refusals for a bad, missing or occupied name come before the entry is touched.
Result<RenameReport> Edit::rename(std::string_view oldName, std::string_view newName,
                                  std::uint32_t locale) {
    EditState& state = *state_;
    const std::string path = state.path;
    // `/` is read as the archive's folder separator, as everywhere names are typed.
    const std::string spelled = archive::withArchiveSeparators(newName);
    const std::string newStored = archive::storedName(spelled.c_str());
    if (newStored.empty()) return Status(ErrorCode::InvalidArgument, "the new name is empty");
    if (Status carried = checkListfileName(spelled); !carried) return carried;
    // OLD is found as a typed name is.
    std::vector<std::string> oldSpellings;
    // The spellings are tried in order and the first one found wins. If none is found, the message
    // shows the first.
    for (const std::string& spelling : archive::spellingsOf(std::string(oldName))) {
        oldSpellings.push_back(archive::storedName(spelling.c_str()));
    }
    std::string oldStored;
    std::int32_t oldSlot = -1;
    for (const std::string& spelling : oldSpellings) {
        oldSlot = archive::findEntry(state.edit, spelling.c_str(), locale);
        if (oldSlot >= 0) {
            oldStored = spelling;
            break;
        }
    }
    if (oldSlot < 0) {
        return Status(ErrorCode::NotFound, archive::printableName(oldSpellings[0]) + " is not in " +
                                               path + archive::inLocale(locale));
    }
    // The listfile follows, unless the listfile itself is what moves; its spellings name the
    // entries in the report.
    const bool upkeep = state.options.keepListfile && state.listfileTouched < 0 &&
                        archive::findEntry(state.edit, state.listfile.storedName.c_str(), 0) >= 0 &&
                        oldStored != state.listfile.storedName;
    if (upkeep) {
        if (const Status& read = archive::readEditListfile(state); !read) return read;
    }
    // Indexed by hash slot, and empty without listfile upkeep, in which case shown falls back to
    // the stored name. It is filled before the move, while the old name still belongs to its slot.
    const std::vector<std::string> names =
        upkeep ? archive::namesOfSlots(archive::editView(state.edit), state.listfile.known)
               : std::vector<std::string>{};
    const auto shown = [&names](std::int32_t slot, const std::string& stored) {
        const auto at = static_cast<std::size_t>(slot);
        return at < names.size() && !names[at].empty() ? names[at] : stored;
    };
    RenameReport report;
    report.oldName = shown(oldSlot, oldStored);
    // The spelling is reported only where a listfile will keep it; otherwise the stored form is
    // all that survives.
    report.newName = upkeep ? spelled : newStored;
    const std::int32_t newSlot = archive::findEntry(state.edit, newStored.c_str(), locale);
    // NEW names OLD's own entry (another case, `/` for `\`): only its spelling changes, which
    // only the listfile keeps.
    report.respelled = newSlot == oldSlot;
    // The slot found may be the entry's own, which is a respelling and no clash.
    if (newSlot >= 0 && !report.respelled) {
        return Status(ErrorCode::AlreadyExists, archive::printableName(shown(newSlot, newStored)) +
                                                    " is in " + path + archive::inLocale(locale) +
                                                    " already; nothing was renamed");
    }
    // With no listfile to hold the new spelling, the rename would have no effect at all.
    if (report.respelled && !upkeep) {
        return Status(ErrorCode::Refused,
                      archive::printableName(report.oldName) + " and " +
                          archive::printableName(spelled) +
                          " name the same entry: only a listfile keeps a name's spelling, and " +
                          path + " has none for it; nothing was renamed");
    }
    // A respelling skips the move and leaves state.changed alone; the spelling pushed at the end
    // reaches the archive through keepListfileExact.
    if (!report.respelled) {
        if (oldStored == state.listfile.storedName) state.listfileTouched = oldSlot;
        switch (archive::moveEntry(state.edit, oldSlot, oldStored, newStored)) {
            case archive::MoveOutcome::BlockMissing:
                return Status(ErrorCode::InvalidArchive, archive::printableName(report.oldName) +
                                                             " names a block that " + path +
                                                             " does not have");
            case archive::MoveOutcome::BlockUnreadable:
                return Status(ErrorCode::Damaged, "cannot read " +
                                                      archive::printableName(report.oldName) +
                                                      ": " + state.edit.problem);
            case archive::MoveOutcome::NoFreeSlot:
                return Status(ErrorCode::TablesFull, path + " has no free hash slot for " +
                                                         archive::printableName(report.newName));
            // Here the data were encrypted again for the new name, which the report tells the
            // caller. In all else it is a move like the other.
            case archive::MoveOutcome::Copied:
                report.encryptedAgain = true;
                [[fallthrough]];
            case archive::MoveOutcome::Moved:
                state.changed = true;
                break;
        }
    }
    // Exactly one spelling is pushed for each successful rename and none for a refused one.
    // renameFolder counts on this.
    state.spelled.push_back(spelled);
    return report;
}

// Lists the entries below the old folder, checks all the new names against the archive, and then
// calls rename once per entry. Reports come back in the order of the listing, not in the order of
// the moves.
Result<std::vector<RenameReport>> Edit::renameFolder(std::string_view oldFolder,
                                                     std::string_view newFolder,
                                                     std::uint32_t locale) {
    EditState& state = *state_;
    const auto isFolder = [](std::string_view name) {
        return !name.empty() && (name.back() == '\\' || name.back() == '/');
    };
    if (!isFolder(oldFolder) || !isFolder(newFolder)) {
        return Status(ErrorCode::InvalidArgument, "a folder's name ends in \\ or /");
    }
    const std::string below = archive::comparedName(oldFolder);
    const std::string newPrefix = archive::withArchiveSeparators(newFolder);
    const std::string listfile = archive::storedName(LISTFILE_NAME);
    struct Move {
        std::string from;  // as the listfile spells it
        std::string to;
        std::uint32_t ref;
        std::size_t order;  // in the order of the names
    };
    std::vector<Move> moves;
    const Archive& view = archive();
    for (const Entry& entry : view.entries()) {
        if (entry.name.empty() || entry.locale != locale) continue;
        if (archive::storedName(entry.name.c_str()) == listfile) continue;
        if (archive::comparedName(entry.name).rfind(below, 0) != 0) continue;
        moves.push_back(
            Move{entry.name, newPrefix + entry.name.substr(below.size()), entry.ref, moves.size()});
    }
    if (moves.empty()) {
        return Status(ErrorCode::NotFound, "no file lies below " +
                                               archive::printableName(std::string(oldFolder)) +
                                               " in " + state.path + archive::inLocale(locale));
    }
    // Every clash before anything moves: a new name that is another entry's, not one of those
    // moving away.
    for (const Move& move : moves) {
        Result<Entry> there = view.find(move.to, locale);
        if (!there) continue;
        const bool moving = std::any_of(moves.begin(), moves.end(),
                                        [&](const Move& m) { return m.ref == there->ref; });
        if (moving) continue;
        return Status(ErrorCode::AlreadyExists,
                      archive::printableName(move.from) + " would become " +
                          archive::printableName(there->name.empty() ? move.to : there->name) +
                          ", which is in " + state.path + archive::inLocale(locale) +
                          " already; nothing was renamed");
    }
    // The deepest first: where the new folder lies below the old one, a name moves only onto a
    // place that the longer name there has left.
    std::stable_sort(moves.begin(), moves.end(),
                     [](const Move& a, const Move& b) { return a.from.size() > b.from.size(); });
    std::vector<RenameReport> reports(moves.size());
    // Earlier calls may have left spellings in the list; only those added from this point on are
    // reordered.
    const std::size_t spelledBefore = state.spelled.size();
    for (const Move& move : moves) {
        Result<RenameReport> renamed = rename(move.from, move.to, locale);
        // The renames before the one that failed remain part of the edit.
        if (!renamed) return renamed.status();
        reports[move.order] = std::move(*renamed);
    }
    // The listfile names them in the order of their names, as they were listed.
    std::vector<std::string> spelled(moves.size());
    // Each rename pushed one spelling, so the one at spelledBefore + i belongs to moves[i] in its
    // sorted place. Its order field puts it back where it was listed.
    for (std::size_t i = 0; i < moves.size(); ++i) {
        spelled[moves[i].order] = std::move(state.spelled[spelledBefore + i]);
    }
    std::move(spelled.begin(), spelled.end(),
              state.spelled.begin() + static_cast<std::ptrdiff_t>(spelledBefore));
    return reports;
}

// Settles the listfile, then (attributes), then writes, in that order, because each step can add
// to what the next must cover.
Result<CommitReport> Edit::commit(const CommitProgress* progress) {
    EditState& state = *state_;
    if (state.spent) return Status(ErrorCode::InvalidArgument, "the edit was committed already");
    // Set before anything can fail, so a commit that fails cannot be tried again; a new edit is
    // needed. After drop() the test above refuses as well.
    state.spent = true;
    if (Status kept = archive::keepListfileExact(state); !kept) {
        drop();
        return kept;
    }
    CommitReport report;
    // The removed entries as the listfile spells them, else as given.
    const bool named = state.listfileRead && state.listfileStatus.ok();
    const std::vector<std::string> names =
        named && !state.removals.empty()
            ? archive::namesOfSlots(archive::editView(state.edit), state.listfile.known)
            : std::vector<std::string>{};
    for (const EditState::Removal& removal : state.removals) {
        const auto at = static_cast<std::size_t>(removal.slot);
        report.removed.push_back(at < names.size() && !names[at].empty() ? names[at]
                                                                         : removal.given);
    }
    // Nothing to write is a success whose report has written unset. The test stands before the
    // attributes step, so an idle edit does not rewrite the archive merely for them.
    if (!state.changed) {
        drop();
        return report;
    }
    // (attributes) is among what is written.
    if (Status kept = archive::keepAttributesExact(state.edit); !kept) {
        drop();
        return kept;
    }
    if (progress != nullptr) {
        // The total is taken after the listfile and (attributes) are settled, so that it is worked
        // out from the final set of changes.
        if (progress->started) progress->started(archive::sectorsToWrite(state.edit));
        state.reporter.sectorsWritten = progress->advanced;
    }
    Status committed = archive::commitArchiveEdit(state.edit, state.reporter);
    if (committed) {
        report.written = true;
        for (std::size_t i = 0; i < state.edit.files.size(); ++i) {
            const archive::FileSource& file = state.edit.files[i];
            // Names are reported in stored form, and the index pairs each source with its block.
            // This must be read before the update is released below.
            report.files.push_back(CommittedFile{file.name, file.size,
                                                 archive::addedFile(state.edit, i).compressedSize});
        }
    }
    // Spent: the archive is let go for others at once.
    drop();
    if (!committed) return committed;
    return report;
}

// Ends the edit without writing and bars a later commit. The view goes first because it was made
// on the handle of the update that is released after it.
void Edit::drop() {
    state_->spent = true;
    state_->view.reset();
    archive::releaseUpdate(state_->edit.update);
}

}  // namespace quentar
