// One edit of an archive in place: files added (from a path or from memory), entries removed
// and renamed, then committed as one update that leaves, at every instant and whatever fails,
// stops or crashes, either the old archive or the whole new one; or dropped, writing nothing.
// The archive's listfile is kept exact in the same update: it names each named entry once,
// in the spelling the edit gave it.
//
// From begin to commit the edit holds the archive open for reading (shared); commit takes it
// exclusively, checks that nobody changed it meanwhile, and writes. A stop request (a signal)
// during the commit puts the archive back as it was and reports Interrupted.
//
// Ownership: the Edit owns every byte given to it (data is copied, paths are kept) until it is
// committed or dropped. Threads: an Edit belongs to one thread; its commit compresses on as
// many threads as asked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quentar/archive.h"
#include "quentar/status.h"
#include "quentar/tree.h"

namespace quentar {

struct EditOptions {
    std::uint32_t threads = 0;  // compression threads; 0: every processor this process may use
    // Keep the archive's (listfile) exact. Without it the archive is byte for byte the one the
    // files added one by one by the tool would leave.
    bool keepListfile = true;
    // The mode the listfile is stored in when the edit stores it anew: -1 keeps the mode it
    // has (or, for a new one, that of the first file added).
    std::int32_t listfileMode = -1;
    // Always store the listfile anew, even when it would not change (as `add` does).
    bool alwaysStoreListfile = false;
    std::vector<std::string> listfiles;  // more names, as OpenOptions::listfiles
    // Said behind the message of a listfile that cannot be read (what the caller may do about
    // it), such as "; give --no-listfile to add without it".
    std::string listfileAdvice;
    std::uint32_t waitMilliseconds = DEFAULT_WAIT_MILLISECONDS;
};

struct AddOptions {
    std::uint32_t mode = 0;
    std::uint32_t locale = 0;
};

// What the commit made of one file added.
struct CommittedFile {
    std::string name;  // as stored (upper-cased)
    std::uint64_t size = 0;
    std::uint64_t storedSize = 0;
};

struct CommitReport {
    bool written = false;              // false: nothing changed, nothing was written
    std::vector<CommittedFile> files;  // in the order added, the listfile last where stored
    // The entries removed, as the listfile spells them (else as given), in the order removed.
    std::vector<std::string> removed;
};

// What a rename did.
struct RenameReport {
    std::string oldName;  // as the listfile spells it, else as stored
    std::string newName;  // as given (`/` read as `\`), or as stored without a listfile
    bool encryptedAgain = false;  // its key follows its name: a copy is stored for the new one
    bool respelled = false;       // the same entry in another spelling: only the listfile changes
};

// Told as the commit writes: how many more sectors are written.
struct CommitProgress {
    std::function<void(std::uint64_t totalSectors)> started;
    ProgressFn advanced;
};

// Whether the archive's listfile can carry `name` (`/` read as `\`) so that it reads back as
// itself: Refused, naming it, for a name that holds a `;` or a line break.
Status checkListfileName(std::string_view name);

struct EditState;

class Edit {
public:
    static Result<Edit> begin(const std::string& archivePath, const EditOptions& options = {});

    Edit(Edit&&) noexcept;
    Edit& operator=(Edit&&) noexcept;
    ~Edit();  // drops what was not committed

    // The archive as the edit read it, before its own changes; valid until the commit or drop.
    const Archive& archive() const;

    // `name` as it is to be spelled in the listfile; stored upper-cased. A file of the same name
    // and locale is replaced. The file must not change until the commit.
    Status add(std::string_view name, const std::string& path, const AddOptions& options = {});
    Status add(std::string_view name, std::span<const unsigned char> data,
               const AddOptions& options = {});
    // Every file of a plan, in its order, under its name and mode.
    Status add(const TreePlan& plan);
    // The entry of another archive, under its name (as that archive's listfile spells it) and in
    // its locale, as it is stored there: its block's bytes copied as they stand, neither
    // decompressed nor compressed again, encrypted again only where its key follows its
    // position. Refused, naming it, where the two archives' sector sizes differ and the block
    // is compressed or encrypted (its sectors would not read back), or its data reach past the
    // end of `source`'s file; an entry of the same name and locale is replaced. `source` stays
    // open until the commit, which reads it.
    Status copy(const Archive& source, const Entry& entry);
    // The entry of `name` in `locale` released (once, however often it is named); NotFound when
    // there is none.
    Status remove(std::string_view name, std::uint32_t locale = 0);
    // The entry of `oldName` (found as a typed name is) given the name `newName` in its locale;
    // a file whose key follows its name is encrypted again for the new one. AlreadyExists when
    // another entry has `newName`. A `newName` that names the same entry (another case, `/` for
    // `\`) only respells it in the listfile.
    Result<RenameReport> rename(std::string_view oldName, std::string_view newName,
                                std::uint32_t locale = 0);
    // A folder renamed: `oldFolder` and `newFolder` end in `\` or `/`, and every entry of
    // `locale` whose name (as the listfiles give it) lies below `oldFolder` takes the same name
    // below `newFolder`, in the same commit: all of them or none. NotFound when no named entry
    // lies below it; AlreadyExists, naming both, where a new name is another entry's (nothing
    // renamed then). After any other failure some may be renamed: drop the edit.
    Result<std::vector<RenameReport>> renameFolder(std::string_view oldFolder,
                                                   std::string_view newFolder,
                                                   std::uint32_t locale = 0);

    // Writes everything as one update. The edit is spent afterwards, whatever the outcome, and
    // lets the archive go.
    Result<CommitReport> commit(const CommitProgress* progress = nullptr);
    // Ends the edit without writing anything.
    void drop();

    EditState& state() { return *state_; }

private:
    explicit Edit(std::unique_ptr<EditState> state);
    std::unique_ptr<EditState> state_;
};

}  // namespace quentar
