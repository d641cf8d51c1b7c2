// The C API as a program sees it, linked with libquentar.a alone: the entries and their texts,
// finds, reads whole and in pieces, extraction, the error objects and their codes, the option
// structs' struct_size, the threads rule; and the shared library's exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quentar/quentar.h"
#include "quentar/status.h"
#include "tests/api/api_archive.h"
#include "tests/support/child_process.h"
#include "tests/support/test_data.h"

namespace quentar::testing {
namespace {

using archive::Bytes;

// A fatal assertion needs a function that returns void, hence no result here. A failure ends only
// this helper and the calling test goes on, so what follows may then work on an incomplete file.
void writeFile(const std::string& path, const Bytes& bytes) {
    // Binary mode keeps the bytes as given on platforms that translate line ends. Opening also
    // empties a file already there, which tests use to write a second content to the same path.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened gives no bytes and no failure of its own, so it is the caller's
// comparison that shows the loss.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An error taken from a call, freed when the test is done with it.
struct Error {
    // The pointer is null when the last call succeeded, and quentar_error_free takes that.
    ~Error() { quentar_error_free(error); }
    // Where a call puts its error; what was there before is freed.
    quentar_error** out() {
        // Freeing and clearing before each call lets one Error serve a whole test: a failing call
        // that set no error shows up as an empty message, not as the text of the call before.
        quentar_error_free(error);
        error = nullptr;
        return &error;
    }
    // With no error held this gives QUENTAR_OK, and message() gives an empty text, so tests may
    // ask either after any call.
    int code() const { return quentar_error_code(error); }
    std::string message() const { return quentar_error_message(error); }
    // Owned by this struct. A copy of the struct would free the same error twice, so keep an Error
    // a local and hand it to calls through out().
    quentar_error* error = nullptr;
};

// Closes its archive when the scope ends, also when a fatal assertion returns early. A test that
// closes the archive by hand must set the pointer to null afterwards, or it is closed a second
// time here.
struct OpenArchive {
    ~OpenArchive() { quentar_archive_close(archive); }
    quentar_archive* archive = nullptr;
};

// GoogleTest makes a new fixture object for each test, so every test has a folder, an archive file
// and an open handle of its own and may overwrite or close them without touching another test.
class CApi : public ::testing::Test {
  protected:
    // The archive must be on disk before it can be opened by path. If an assertion here or in
    // writeFile fails fatally, GoogleTest skips the test's body, so the tests may take
    // opened.archive to be set.
    void SetUp() override {
        fixture = makeApiArchive();
        path = dir / "fixture.mpq";
        writeFile(path, fixture.bytes);
        Error error;
        ASSERT_EQ(quentar_archive_open(path.c_str(), nullptr, &opened.archive, error.out()),
                  QUENTAR_OK)
            << error.message();
        ASSERT_EQ(error.error, nullptr);
    }

    // Compares the exact spelling in the table, not the way the archive looks names up, so ask
    // with the fixture's own case and backslashes. The locale tells the two entries of one name
    // apart, as with locale 0 and 0x407 of Units\Footman.txt.
    const ApiFile& file(const std::string& name, std::uint32_t locale = 0) const {
        for (const ApiFile& file : fixture.files) {
            if (file.name == name && file.locale == locale) return file;
        }
        ADD_FAILURE() << name << " is not in the fixture";
        // The failure is already recorded, but a reference has to be returned. The first file
        // stands in for it, so later mismatches in the same test follow from the wrong name.
        return fixture.files.front();
    }

    // The table is in listing order, so the index found here is also the one quentar_archive_entry
    // takes. The locale is not looked at: for a name in two locales the first row wins.
    std::size_t indexOf(const std::string& name) const {
        for (std::size_t i = 0; i < fixture.files.size(); ++i) {
            if (fixture.files[i].name == name) return i;
        }
        ADD_FAILURE() << name << " is not in the fixture";
        return 0;
    }

    // The entry is returned by value, but its name and mode text still point into memory of the
    // open archive, so it must not be used for its texts after the archive is closed. An entry of
    // an unlisted file comes back with a null name.
    quentar_entry entryAt(std::size_t index) const {
        quentar_entry entry{};
        Error error;
        EXPECT_EQ(quentar_archive_entry(opened.archive, index, &entry, error.out()), QUENTAR_OK)
            << error.message();
        return entry;
    }

    // Unlike entryAt, this gives an unlisted entry a name, the one asked for, and that name is
    // what lets an encrypted entry be read. If the find fails, the test is marked failed and goes
    // on with a zeroed entry.
    quentar_entry found(const char* name, std::uint32_t locale = 0) const {
        quentar_entry entry{};
        Error error;
        EXPECT_EQ(quentar_archive_find(opened.archive, name, locale, &entry, error.out()),
                  QUENTAR_OK)
            << error.message();
        return entry;
    }

    // The entry's bytes as quentar_archive_read hands them out.
    Bytes readWhole(const quentar_entry& entry, int expectedCode = QUENTAR_OK) const {
        // Both outputs start with values no call would give: a non-null pointer and a size of
        // 12345. A failing read must therefore set them to null and 0 itself and cannot pass by
        // leaving them alone. The marker's address is only compared, never read through.
        unsigned char* data = reinterpret_cast<unsigned char*>(&marker);
        std::size_t size = 12345;
        Error error;
        EXPECT_EQ(quentar_archive_read(opened.archive, &entry, &data, &size, error.out()),
                  expectedCode)
            << error.message();
        if (expectedCode != QUENTAR_OK) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
            EXPECT_FALSE(error.message().empty());
            return {};
        }
        EXPECT_EQ(error.error, nullptr);
        EXPECT_NE(data, nullptr);  // an empty entry too is memory to free
        // The bytes are copied out first because the memory is the caller's to free, and it has to
        // go back through quentar_free, not through delete or the program's own free.
        Bytes bytes(data, data + size);
        quentar_free(data);
        return bytes;
    }

    // Members are destroyed in reverse order, so opened, declared after dir, closes the archive
    // before the folder's object goes. Keep dir above it.
    TempDir dir;
    ApiArchive fixture;
    std::string path;
    OpenArchive opened;
    // Lends its address as a non-null start value for output pointers. It is mutable because
    // readWhole is const and a reinterpret_cast cannot take const away.
    mutable int marker = 0;
};

// Sets the library's answers against the header's macros, so a header and a library of different
// versions do not pass. The string must also be the three numbers joined by dots: 1, 2 and 3 would
// have to give "1.2.3".
TEST(CApiVersion, IsTheHeaders) {
    EXPECT_STREQ(quentar_version(), QUENTAR_VERSION_STRING);
    EXPECT_EQ(quentar_version_number(), QUENTAR_VERSION_NUMBER);
    const std::string numbers = std::to_string(QUENTAR_VERSION_MAJOR) + "." +
                                std::to_string(QUENTAR_VERSION_MINOR) + "." +
                                std::to_string(QUENTAR_VERSION_PATCH);
    EXPECT_EQ(numbers, QUENTAR_VERSION_STRING);
}

TEST(CApiErrors, EveryCodeHasTheWordsOfItsCppCode) {
    std::set<std::string> texts;
    // The loop and the cast to ErrorCode both need the C codes to run without gaps and to have the
    // numbers of the C++ ones. A code added after QUENTAR_E_OUT_OF_MEMORY is not checked until
    // this bound is moved.
    for (int code = QUENTAR_OK; code <= QUENTAR_E_OUT_OF_MEMORY; ++code) {
        const std::string text = quentar_code_text(code);
        EXPECT_EQ(text, errorCodeText(static_cast<ErrorCode>(code))) << code;
        EXPECT_NE(text, "unknown") << code;
        texts.insert(text);
    }
    // The set drops repeats, so its size falls short when two codes share a text. The count is
    // right because the codes start at 0: with a last code of 4 there would have to be 5 texts.
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(QUENTAR_E_OUT_OF_MEMORY + 1));
    EXPECT_STREQ(quentar_code_text(QUENTAR_E_NOT_FOUND), "not found");
    EXPECT_STREQ(quentar_code_text(-1), "unknown");
    // No error: no code, no message, nothing to free.
    EXPECT_EQ(quentar_error_code(nullptr), QUENTAR_OK);
    EXPECT_STREQ(quentar_error_message(nullptr), "");
    // Every one of these takes null and does nothing. The destructors of Error and OpenArchive
    // rest on that, as they call them without a check.
    quentar_error_free(nullptr);
    quentar_free(nullptr);
    quentar_archive_close(nullptr);
    quentar_reader_close(nullptr);
    quentar_edit_free(nullptr);
    quentar_report_free(nullptr);
}

TEST_F(CApi, ListsEveryEntryInOrderWithHowItIsStored) {
    ASSERT_EQ(quentar_archive_entry_count(opened.archive), fixture.files.size());
    std::set<std::uint32_t> refs;
    // Compares by position, so this tests the order of the listing as well as the fields: an entry
    // in the wrong place differs from its row in name, hashes or content size.
    for (std::size_t i = 0; i < fixture.files.size(); ++i) {
        const ApiFile& want = fixture.files[i];
        const quentar_entry entry = entryAt(i);
        SCOPED_TRACE(want.name);
        if (want.listed) {
            ASSERT_NE(entry.name, nullptr);
            EXPECT_STREQ(entry.name, want.name.c_str());
        } else {
            // An entry no listfile names has a null name, not an empty text or a made-up one, so a
            // program has to check before it prints the name.
            EXPECT_EQ(entry.name, nullptr);
        }
        EXPECT_EQ(entry.locale, want.locale);
        // Holds for the empty file too: has_data tells whether the entry has a block, not whether
        // its size is above 0.
        EXPECT_EQ(entry.has_data, 1);
        EXPECT_EQ(entry.size, want.content.size());
        EXPECT_EQ(entry.stored_size, want.storedSize);
        EXPECT_EQ(entry.flags, want.flags);
        EXPECT_EQ(entry.mode, want.mode);
        ASSERT_NE(entry.mode_text, nullptr);
        EXPECT_STREQ(entry.mode_text, want.modeText.c_str());
        EXPECT_EQ(entry.hash_a, want.hashA);
        EXPECT_EQ(entry.hash_b, want.hashB);
        refs.insert(entry.ref);
    }
    // The set drops repeats, so equal sizes mean that no two entries share a ref, not even the two
    // locales of one name.
    EXPECT_EQ(refs.size(), fixture.files.size());

    // Past the end: refused, the entry count named.
    quentar_entry entry{};
    Error error;
    // The last valid index is the count less one, so the count itself is the smallest index that
    // must be refused. For 8 files, index 7 is good and index 8 must fail with a message holding
    // "8 entries".
    EXPECT_EQ(quentar_archive_entry(opened.archive, fixture.files.size(), &entry, error.out()),
              QUENTAR_E_INVALID_ARGUMENT);
    EXPECT_NE(error.message().find(std::to_string(fixture.files.size()) + " entries"),
              std::string::npos)
        << error.message();
}

TEST_F(CApi, TheTextsStayUntilTheArchiveIsClosed) {
    // Entry 1 has to be a listed one in locale 0: the name must not be null, and found() below
    // looks in locale 0 and must come back to this same entry.
    const quentar_entry first = entryAt(1);
    const char* name = first.name;
    const char* modeText = first.mode_text;
    ASSERT_NE(name, nullptr);
    // Other calls hand out the same texts, not copies that come and go.
    const quentar_entry again = found(name);
    // On plain char pointers EXPECT_EQ compares addresses, not letters, which is the point here:
    // the second call must hand out the very same memory. EXPECT_STREQ would pass for a fresh copy
    // as well.
    EXPECT_EQ(again.name, name);
    EXPECT_EQ(again.mode_text, modeText);
    // Reading every listed entry gives the archive occasion to move or drop what it holds. The
    // texts are then compared through the old pointers.
    for (std::size_t i = 0; i < fixture.files.size(); ++i) {
        if (fixture.files[i].listed) (void)readWhole(entryAt(i));
    }
    EXPECT_STREQ(name, fixture.files[1].name.c_str());
    EXPECT_STREQ(modeText, fixture.files[1].modeText.c_str());
}

TEST_F(CApi, EveryEntryReadsBackWholeButTheOneOnlyItsNameUnlocks) {
    for (std::size_t i = 0; i < fixture.files.size(); ++i) {
        const ApiFile& want = fixture.files[i];
        SCOPED_TRACE(want.name);
        // Entries are taken by index, so an unlisted one has no name to make a key from. That
        // matters only when it is encrypted: an unlisted plain file must read, while an unlisted
        // encrypted one must fail with QUENTAR_E_UNSUPPORTED rather than give wrong bytes.
        const bool keyed = want.listed || (want.flags & archive::BLOCK_ENCRYPTED) == 0;
        const Bytes got = readWhole(entryAt(i), keyed ? QUENTAR_OK : QUENTAR_E_UNSUPPORTED);
        if (keyed) {
            EXPECT_EQ(got, want.content);
        }
    }
}

TEST_F(CApi, FindGoesByTheNamesHashesInOneLocale) {
    struct Case {
        const char* typed;
        std::uint32_t locale;
        const char* listed;  // the entry found, as the listfile spells it
    };
    // Case and the kind of separator must not matter, but the locale must match. The third row
    // varies all of it at once: units/footman.txt in 0x407 has to reach the entry listed as
    // Units\Footman.txt in that locale.
    const Case cases[] = {
        {"Units\\Footman.txt", 0, "Units\\Footman.txt"},
        {"UNITS\\FOOTMAN.TXT", 0, "Units\\Footman.txt"},
        {"units/footman.txt", 0x407, "Units\\Footman.txt"},
        {"docs\\empty.txt", 0, "Docs\\Empty.txt"},
        {"(listfile)", 0, "(listfile)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const quentar_entry entry = found(c.typed, c.locale);
        ASSERT_NE(entry.name, nullptr);
        EXPECT_STREQ(entry.name, c.listed);
        EXPECT_EQ(entry.locale, c.locale);
        // The name alone cannot tell the two footmen apart, as both are spelled the same.
        // Comparing the content with the row for that locale shows that the right block was
        // reached.
        EXPECT_EQ(readWhole(entry), file(c.listed, c.locale).content);
    }
    struct Missing {
        const char* typed;
        std::uint32_t locale;
    };
    // Three ways to miss: a name in no locale, a name present only in other locales than the one
    // asked for, and a name present in locale 0 but asked for in 0x407. The last two show that
    // find does not fall back to another locale.
    for (const Missing& m : {Missing{"Units\\Peasant.txt", 0}, Missing{"Units\\Footman.txt", 0x409},
                             Missing{"Docs\\ReadMe.txt", 0x407}}) {
        SCOPED_TRACE(m.typed);
        quentar_entry entry{};
        Error error;
        EXPECT_EQ(quentar_archive_find(opened.archive, m.typed, m.locale, &entry, error.out()),
                  QUENTAR_E_NOT_FOUND);
        EXPECT_EQ(error.code(), QUENTAR_E_NOT_FOUND);
        // The message must hold the name in the form storedName gives it, so the expected text is
        // passed through the same function instead of being spelled out.
        EXPECT_NE(error.message().find(archive::storedName(m.typed)), std::string::npos)
            << error.message();
    }
}

TEST_F(CApi, AnEntryNoListfileNamesReadsByTheNameFound) {
    const ApiFile& locked = file("Secret\\Locked.dat");
    // Typed with the other separator: found by the spelling that reaches it, and read under it.
    const quentar_entry entry = found("secret/locked.dat");
    ASSERT_NE(entry.name, nullptr);
    // The separator is turned to a backslash but the case stays as typed, since no listfile is
    // there to give another spelling.
    EXPECT_STREQ(entry.name, "secret\\locked.dat");
    EXPECT_EQ(entry.hash_a, locked.hashA);
    EXPECT_EQ(readWhole(entry), locked.content);
    // Two more finds follow, one for another unlisted name and one for the same entry spelled
    // differently. Neither may move or overwrite the text handed out first, or this pointer would
    // be left dangling.
    const char* kept = entry.name;
    (void)found("Secret\\Hidden.dat");
    (void)found("Secret\\Locked.dat");
    EXPECT_STREQ(kept, "secret\\locked.dat");

    // A listfile given names it for the listing too.
    const std::string names = dir / "names.txt";
    writeFile(names, archive::listfileBytes({"Secret\\Locked.dat"}));
    // The options hold only pointers, so this array and the string it points into must both live
    // until the open call has returned.
    const char* listfiles[] = {names.c_str()};
    quentar_open_options options = QUENTAR_OPEN_OPTIONS_INIT;
    options.listfiles = listfiles;
    options.listfile_count = 1;
    OpenArchive named;
    Error error;
    ASSERT_EQ(quentar_archive_open(path.c_str(), &options, &named.archive, error.out()), QUENTAR_OK)
        << error.message();
    bool listed = false;
    for (std::size_t i = 0; i < quentar_archive_entry_count(named.archive); ++i) {
        quentar_entry one{};
        ASSERT_EQ(quentar_archive_entry(named.archive, i, &one, error.out()), QUENTAR_OK);
        // The exact comparison matters: the name must come as the given listfile spells it, not as
        // an earlier find typed it. The name may be null, as the archive's other unlisted file
        // stays unnamed here.
        if (one.name != nullptr && std::strcmp(one.name, "Secret\\Locked.dat") == 0) {
            listed = true;
            // No find comes before this read: the listing's own name must be enough to unlock the
            // encrypted entry.
            unsigned char* data = nullptr;
            std::size_t size = 0;
            ASSERT_EQ(quentar_archive_read(named.archive, &one, &data, &size, error.out()),
                      QUENTAR_OK)
                << error.message();
            EXPECT_EQ(Bytes(data, data + size), locked.content);
            quentar_free(data);
        }
    }
    EXPECT_TRUE(listed);
}

// A quentar_entry is a plain struct that a program can copy and change. Each case alters one thing
// in a genuine entry, and read, reader and extract must all refuse it with the same code, so none
// of them may trust a ref by itself.
TEST_F(CApi, OnlyEntriesTheArchiveHandedOutAreRead) {
    const quentar_entry readme = found("Docs\\ReadMe.txt");
    struct Case {
        const char* what;
        quentar_entry entry;
    };
    std::vector<Case> cases;
    quentar_entry past = readme;
    // 1 << 20 is 1048576, far more slots than this small archive's table has.
    past.ref = 1u << 20;
    cases.push_back({"a ref past the table", past});
    quentar_entry otherHashes = readme;
    // Flipping one bit gives a value that differs from the real hash whatever that is, while the
    // ref still points at a true entry. Only a comparison of the two can notice it.
    otherHashes.hash_a ^= 1;
    cases.push_back({"hashes of another entry", otherHashes});
    quentar_entry otherLocale = readme;
    otherLocale.locale = 0x407;
    cases.push_back({"another locale", otherLocale});
    // An unnamed entry under a name that does not reach it would be read under a wrong key.
    quentar_entry misnamed = entryAt(fixture.files.size() - 1);
    ASSERT_EQ(misnamed.name, nullptr);
    misnamed.name = "Secret\\Other.dat";
    cases.push_back({"a name that reaches another entry", misnamed});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)readWhole(c.entry, QUENTAR_E_INVALID_ARGUMENT);
        // Starts non-null so that the refused call has to clear it.
        quentar_reader* reader = reinterpret_cast<quentar_reader*>(&marker);
        Error error;
        EXPECT_EQ(quentar_reader_open(opened.archive, &c.entry, &reader, error.out()),
                  QUENTAR_E_INVALID_ARGUMENT);
        EXPECT_EQ(reader, nullptr);
        EXPECT_EQ(
            quentar_archive_extract(opened.archive, &c.entry, (dir / "out").c_str(), error.out()),
            QUENTAR_E_INVALID_ARGUMENT);
        // Looks at the message of the extract call, the last one to fill the error; out() has
        // freed the one before. It must name the archive's path.
        EXPECT_NE(error.message().find(path), std::string::npos) << error.message();
    }
}

TEST_F(CApi, AReaderPullsPiecesAndOutlivesItsArchive) {
    const ApiFile& footman = file("Units\\Footman.txt");
    quentar_reader* reader = nullptr;
    Error error;
    const quentar_entry entry = found("Units\\Footman.txt");
    ASSERT_EQ(quentar_reader_open(opened.archive, &entry, &reader, error.out()), QUENTAR_OK)
        << error.message();
    // The entry's texts go with the archive, so the entry is not used from here on; the reader
    // must hold on its own whatever it needs to go on reading.
    quentar_archive_close(opened.archive);
    // Keeps the fixture's destructor from closing the archive again.
    opened.archive = nullptr;
    Bytes got;
    unsigned char buffer[1000];
    // A count of 0 with QUENTAR_OK is the end, and a count below the buffer's size is allowed
    // before it. Content of 2500 bytes could come as 1000, 1000, 500 and then 0.
    for (;;) {
        // Larger than the buffer, so a call that succeeds without setting the count is caught by
        // the check below before the count is used as a length.
        std::size_t count = 99999;
        ASSERT_EQ(quentar_reader_read(reader, buffer, sizeof buffer, &count, error.out()),
                  QUENTAR_OK)
            << error.message();
        ASSERT_LE(count, sizeof buffer);
        if (count == 0) break;
        got.insert(got.end(), buffer, buffer + count);
    }
    EXPECT_EQ(got, footman.content);
    // At the end it stays at the end; a read of nothing needs no buffer.
    std::size_t count = 1;
    EXPECT_EQ(quentar_reader_read(reader, buffer, sizeof buffer, &count, error.out()), QUENTAR_OK);
    EXPECT_EQ(count, 0u);
    // A null buffer is accepted only together with a size of 0; the next call asks for a single
    // byte and must be refused.
    EXPECT_EQ(quentar_reader_read(reader, nullptr, 0, &count, error.out()), QUENTAR_OK);
    EXPECT_EQ(quentar_reader_read(reader, nullptr, 1, &count, error.out()),
              QUENTAR_E_INVALID_ARGUMENT);
    quentar_reader_close(reader);
}

TEST_F(CApi, ExtractWritesTheEntryOrRefusesItsPlace) {
    const ApiFile& map = file("Maps\\One.w3m");
    const quentar_entry entry = found("Maps\\One.w3m");
    const std::string out = dir / "one.w3m";
    // The old content is there to be replaced: extract overwrites a plain file. It is also shorter
    // than most content would be, so a write that failed to happen shows in the comparison.
    writeFile(out, archive::Bytes{'o', 'l', 'd'});
    Error error;
    ASSERT_EQ(quentar_archive_extract(opened.archive, &entry, out.c_str(), error.out()), QUENTAR_OK)
        << error.message();
    EXPECT_EQ(error.error, nullptr);
    EXPECT_EQ(readFile(out), map.content);

    struct Refused {
        std::string path;
        int code;
    };
    // The first two places exist but must not be written over: a folder, and the file of the very
    // archive being read. The third lies in folders that do not exist, which extract does not
    // make, so it counts as a failed write and not as a refusal.
    for (const Refused& refused :
         {Refused{dir.path, QUENTAR_E_REFUSED}, Refused{path, QUENTAR_E_REFUSED},
          Refused{dir / "no/such/folder/one.w3m", QUENTAR_E_WRITE_FAILED}}) {
        SCOPED_TRACE(refused.path);
        EXPECT_EQ(
            quentar_archive_extract(opened.archive, &entry, refused.path.c_str(), error.out()),
            refused.code)
            << error.message();
        // Only the leading part, the test's own folder, is looked for. That leaves the message
        // free in how much of the rest of the path it names.
        EXPECT_NE(error.message().find(refused.path.substr(0, dir.path.size())), std::string::npos)
            << error.message();
    }
    // The refusal must come before anything is written: the archive's file has to be the same byte
    // for byte.
    EXPECT_EQ(readFile(path), fixture.bytes);

    // A damaged entry leaves the file there as it was.
    const quentar_entry locked = entryAt(indexOf("Secret\\Locked.dat"));
    EXPECT_EQ(quentar_archive_extract(opened.archive, &locked, out.c_str(), error.out()),
              QUENTAR_E_UNSUPPORTED);
    EXPECT_EQ(readFile(out), map.content);
}

TEST_F(CApi, OneArchiveIsReadOnSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    // One counter for each thread, so they need no lock. The threads only count, and the assertion
    // is made after all of them are joined.
    std::vector<int> wrong(4, 0);
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        // t is copied because the loop changes it while the threads run. The counters are held by
        // reference, so the vector must keep its size and outlive the joins below.
        threads.emplace_back([this, t, &wrong] {
            for (int round = 0; round < 10; ++round) {
                for (const ApiFile& want : fixture.files) {
                    quentar_entry entry{};
                    unsigned char* data = nullptr;
                    std::size_t size = 0;
                    // The conditions run in order and stop at the first that holds, so nothing is
                    // read after a failed find. The data pointer is then still null, which
                    // quentar_free takes. Finding by name also gives the unlisted encrypted file
                    // its key, so every file must match here.
                    if (quentar_archive_find(opened.archive, want.name.c_str(), want.locale, &entry,
                                             nullptr) != QUENTAR_OK ||
                        quentar_archive_read(opened.archive, &entry, &data, &size, nullptr) !=
                            QUENTAR_OK ||
                        Bytes(data, data + size) != want.content) {
                        // Each round adds at most one per file, so a counter of 0 means that all
                        // 10 rounds over all files were right.
                        ++wrong[t];
                    }
                    quentar_free(data);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(CApi, ADamagedEntryFailsWithoutData) {
    archive::ArchiveRecipe recipe;
    archive::FileRecipe broken = archive::fileOf("Broken.txt", Bytes(3000, 'b'));
    // The block claims 3000 bytes at offset 0x10000, which is 65536 and beyond the end of so small
    // an archive. The tables themselves stay whole.
    broken.blockOverride = archive::BlockEntry{0x10000, 3000, 3000, archive::BLOCK_EXISTS};
    recipe.files = {archive::fileOf("(listfile)", archive::listfileBytes({"Broken.txt"})), broken};
    const std::string brokenPath = dir / "broken.mpq";
    writeFile(brokenPath, archive::buildArchive(recipe).bytes);
    OpenArchive damaged;
    Error error;
    // Opening and finding must succeed: a single bad block is no reason to refuse the archive, and
    // shows only when its entry is read.
    ASSERT_EQ(quentar_archive_open(brokenPath.c_str(), nullptr, &damaged.archive, error.out()),
              QUENTAR_OK)
        << error.message();
    quentar_entry entry{};
    ASSERT_EQ(quentar_archive_find(damaged.archive, "Broken.txt", 0, &entry, error.out()),
              QUENTAR_OK);
    // Non-null and 1 at the start, so the failing read has to clear both.
    unsigned char* data = reinterpret_cast<unsigned char*>(&marker);
    std::size_t size = 1;
    EXPECT_EQ(quentar_archive_read(damaged.archive, &entry, &data, &size, error.out()),
              QUENTAR_E_DAMAGED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(error.message().empty());
}

TEST(CApiOpen, FailuresCarryTheirCodesAndNameTheFile) {
    TempDir dir;
    const ApiArchive fixture = makeApiArchive();
    const std::string text = dir / "notes.txt";
    writeFile(text, Bytes(2000, 'x'));
    // The tables reach past the end of a copy cut short.
    const std::string cut = dir / "cut.mpq";
    writeFile(cut, Bytes(fixture.bytes.begin(), fixture.bytes.end() - 100));
    const std::string sound = dir / "sound.mpq";
    writeFile(sound, fixture.bytes);
    const std::string missingListfile = dir / "no-such-names.txt";
    const char* listfiles[] = {missingListfile.c_str()};
    quentar_open_options withListfile = QUENTAR_OPEN_OPTIONS_INIT;
    withListfile.listfiles = listfiles;
    withListfile.listfile_count = 1;

    struct Case {
        std::string path;
        const quentar_open_options* options;
        int code;
        std::string named;  // what the message must name
    };
    // The same kind of loss has different codes by what is missing: an archive that is not there
    // gives QUENTAR_E_NOT_FOUND, a listfile that is not there gives QUENTAR_E_READ_FAILED. In the
    // last row the message must name the listfile, as the archive itself is fine.
    const Case cases[] = {
        {dir / "missing.mpq", nullptr, QUENTAR_E_NOT_FOUND, dir / "missing.mpq"},
        {text, nullptr, QUENTAR_E_NOT_AN_ARCHIVE, text},
        {cut, nullptr, QUENTAR_E_CUT_SHORT, cut},
        {sound, &withListfile, QUENTAR_E_READ_FAILED, missingListfile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Any non-null address will do here: the failing open must replace it with null, so that a
        // program closing the handle regardless does no harm.
        quentar_archive* archive = reinterpret_cast<quentar_archive*>(&dir);
        quentar_error* error = nullptr;
        EXPECT_EQ(quentar_archive_open(c.path.c_str(), c.options, &archive, &error), c.code);
        EXPECT_EQ(archive, nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(quentar_error_code(error), c.code);
        EXPECT_NE(std::string(quentar_error_message(error)).find(c.named), std::string::npos)
            << quentar_error_message(error);
        quentar_error_free(error);
        // Without an error object the code is all there is.
        EXPECT_EQ(quentar_archive_open(c.path.c_str(), c.options, &archive, nullptr), c.code);
    }

    // A copy cut short opens as far as it goes where that is asked for: here the block table
    // lacks the last file's block.
    archive::ArchiveRecipe recipe;
    // Three files make three blocks. A block entry takes 16 bytes, so the table has 48, and
    // cutting 16 off the end leaves the blocks of the listfile and A.txt and loses that of B.txt,
    // the last one.
    recipe.files = {archive::fileOf("(listfile)", archive::listfileBytes({"A.txt", "B.txt"})),
                    archive::fileOf("A.txt", textBytes("a")),
                    archive::fileOf("B.txt", textBytes("b"))};
    const Bytes whole = archive::buildArchive(recipe).bytes;
    writeFile(cut, Bytes(whole.begin(), whole.end() - 16));
    quentar_open_options accept = QUENTAR_OPEN_OPTIONS_INIT;
    accept.accept_cut_short = 1;
    quentar_archive* archive = nullptr;
    // A pointer that is no error object: the call must overwrite the output without freeing or
    // reading what it finds there.
    quentar_error* error = reinterpret_cast<quentar_error*>(&dir);
    EXPECT_EQ(quentar_archive_open(cut.c_str(), nullptr, &archive, &error), QUENTAR_E_CUT_SHORT);
    quentar_error_free(error);
    // The same file as in the call before; only accept_cut_short differs. The freed error's
    // address is still in the variable, so a success that failed to set it to null is caught
    // below.
    ASSERT_EQ(quentar_archive_open(cut.c_str(), &accept, &archive, &error), QUENTAR_OK)
        << quentar_error_message(error);
    EXPECT_EQ(error, nullptr);  // set to none on success
    // The entry whose block is lost is still counted and listed. It comes with its name but with
    // has_data 0 and size 0, so a program must look at has_data before it reads.
    ASSERT_EQ(quentar_archive_entry_count(archive), 3u);
    quentar_entry entry{};
    ASSERT_EQ(quentar_archive_entry(archive, 2, &entry, &error), QUENTAR_OK);
    EXPECT_STREQ(entry.name, "B.txt");
    EXPECT_EQ(entry.has_data, 0);
    EXPECT_EQ(entry.size, 0u);
    quentar_archive_close(archive);
}

TEST(CApiOpen, ArgumentsAndOptionStructsAreChecked) {
    TempDir dir;
    const std::string path = dir / "a.mpq";
    writeFile(path, makeApiArchive().bytes);
    struct Case {
        const char* what;
        quentar_open_options options;
        std::size_t tail;    // bytes past the struct, as a newer header's struct has them
        unsigned char fill;  // the value of those bytes
        int code;
    };
    // Value initialisation leaves every field 0, struct_size included. This is what a program has
    // that forgets the INIT macro.
    quentar_open_options none{};
    quentar_open_options defaults = QUENTAR_OPEN_OPTIONS_INIT;
    quentar_open_options shorter = defaults;
    shorter.struct_size = sizeof(quentar_open_options) - 1;
    quentar_open_options garbage = defaults;
    // One gibibyte, while the buffer given to the call is only a few bytes longer than the struct.
    // The size has to be refused before the bytes it claims are looked at.
    garbage.struct_size = 1u << 30;
    quentar_open_options countWithoutList = defaults;
    countWithoutList.listfile_count = 2;
    const char* nullName[] = {nullptr};
    quentar_open_options nullInList = defaults;
    nullInList.listfiles = nullName;
    nullInList.listfile_count = 1;
    // The two rows with a tail of 16 are the rule for newer headers: fields this library does not
    // know are accepted while they are zero, since nothing is asked by them, and refused as
    // unsupported once one is set.
    const Case cases[] = {
        {"the defaults", defaults, 0, 0, QUENTAR_OK},
        {"a struct_size never set", none, 0, 0, QUENTAR_E_INVALID_ARGUMENT},
        {"a struct_size too small", shorter, 0, 0, QUENTAR_E_INVALID_ARGUMENT},
        {"a struct_size far too large", garbage, 0, 0, QUENTAR_E_INVALID_ARGUMENT},
        {"a newer struct's fields left zero", defaults, 16, 0, QUENTAR_OK},
        {"a newer struct's fields set", defaults, 16, 1, QUENTAR_E_UNSUPPORTED},
        {"listfiles NULL with a count", countWithoutList, 0, 0, QUENTAR_E_INVALID_ARGUMENT},
        {"a NULL listfile", nullInList, 0, 0, QUENTAR_E_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Holds the struct, the tail and 8 bytes more that struct_size does not cover. The fill
        // value is what the tail holds once the struct is copied over the front.
        std::vector<unsigned char> bytes(sizeof(quentar_open_options) + c.tail + 8, c.fill);
        quentar_open_options options = c.options;
        // Only rows with a tail get a matching size. The others keep the size they came with,
        // since in three of them the wrong size is what is tested.
        if (c.tail != 0) options.struct_size = sizeof(quentar_open_options) + c.tail;
        std::memcpy(bytes.data(), &options, sizeof options);
        quentar_open_options* given = reinterpret_cast<quentar_open_options*>(bytes.data());
        quentar_archive* archive = nullptr;
        quentar_error* error = nullptr;
        EXPECT_EQ(quentar_archive_open(path.c_str(), given, &archive, &error), c.code)
            << quentar_error_message(error);
        // Says both halves at once: an archive exactly when the code is QUENTAR_OK, and null
        // otherwise.
        EXPECT_EQ(archive == nullptr, c.code != QUENTAR_OK);
        if (c.code != QUENTAR_OK) {
            // A program may pass several kinds of option struct, so the message has to say which
            // one was wrong.
            EXPECT_NE(std::string(quentar_error_message(error)).find("quentar_open_options"),
                      std::string::npos)
                << quentar_error_message(error);
        }
        quentar_error_free(error);
        quentar_archive_close(archive);
    }

    // NULL where a call needs a value.
    quentar_archive* archive = nullptr;
    quentar_error* error = nullptr;
    EXPECT_EQ(quentar_archive_open(nullptr, nullptr, &archive, &error), QUENTAR_E_INVALID_ARGUMENT);
    EXPECT_NE(std::string(quentar_error_message(error)).find("path"), std::string::npos);
    quentar_error_free(error);
    EXPECT_EQ(quentar_archive_open(path.c_str(), nullptr, nullptr, nullptr),
              QUENTAR_E_INVALID_ARGUMENT);
    // A good archive and, further down, a good entry are needed so that in each call the null
    // argument is the only thing wrong with it.
    ASSERT_EQ(quentar_archive_open(path.c_str(), nullptr, &archive, nullptr), QUENTAR_OK);
    quentar_entry entry{};
    unsigned char* data = nullptr;
    std::size_t size = 0;
    // This call has no way to report an error, so a null archive simply counts no entries.
    EXPECT_EQ(quentar_archive_entry_count(nullptr), 0u);
    EXPECT_EQ(quentar_archive_entry(archive, 0, nullptr, nullptr), QUENTAR_E_INVALID_ARGUMENT);
    EXPECT_EQ(quentar_archive_find(archive, nullptr, 0, &entry, nullptr),
              QUENTAR_E_INVALID_ARGUMENT);
    EXPECT_EQ(quentar_archive_read(archive, nullptr, &data, &size, nullptr),
              QUENTAR_E_INVALID_ARGUMENT);
    ASSERT_EQ(quentar_archive_entry(archive, 0, &entry, nullptr), QUENTAR_OK);
    EXPECT_EQ(quentar_archive_read(archive, &entry, nullptr, &size, nullptr),
              QUENTAR_E_INVALID_ARGUMENT);
    EXPECT_EQ(quentar_archive_extract(archive, &entry, nullptr, nullptr),
              QUENTAR_E_INVALID_ARGUMENT);
    EXPECT_EQ(quentar_reader_open(archive, &entry, nullptr, nullptr), QUENTAR_E_INVALID_ARGUMENT);
    EXPECT_EQ(quentar_reader_read(nullptr, &data, 1, &size, nullptr), QUENTAR_E_INVALID_ARGUMENT);
    quentar_archive_close(archive);
}

// The writing calls over the C++ API: an archive made, edited, synced, compacted and verified.
TEST(CApiWrites, AnArchiveMadeEditedAndVerified) {
    TempDir dir;
    const std::string path = dir / "made.mpq";
    Error error;
    ASSERT_EQ(quentar_create(path.c_str(), 0, 3, 0, error.out()), QUENTAR_OK) << error.message();
    // Creating never replaces an archive that is there. The first one stays and is edited below.
    EXPECT_EQ(quentar_create(path.c_str(), 0, 3, 0, error.out()), QUENTAR_E_ALREADY_EXISTS);
    quentar_edit* edit = nullptr;
    ASSERT_EQ(quentar_edit_begin(path.c_str(), nullptr, &edit, error.out()), QUENTAR_OK)
        << error.message();
    const Bytes content = makeContent(Content::Compressible, 10000);
    // content lives until after the commit, so the test does not depend on whether adding copies
    // the bytes or keeps the pointer.
    ASSERT_EQ(quentar_edit_add_data(edit, "Units\\Footman.txt", content.data(), content.size(),
                                    QUENTAR_MODE_COMPRESS | QUENTAR_MODE_ENCRYPT_ADJUSTED, 0,
                                    error.out()),
              QUENTAR_OK)
        << error.message();
    ASSERT_EQ(quentar_edit_commit(edit, error.out()), QUENTAR_OK) << error.message();
    // An edit can be committed once. The object stays valid after that, refuses further work with
    // an error and still has to be freed.
    EXPECT_EQ(quentar_edit_commit(edit, error.out()), QUENTAR_E_INVALID_ARGUMENT);
    quentar_edit_free(edit);

    OpenArchive opened;
    ASSERT_EQ(quentar_archive_open(path.c_str(), nullptr, &opened.archive, error.out()),
              QUENTAR_OK);
    quentar_entry entry{};
    ASSERT_EQ(quentar_archive_find(opened.archive, "units\\footman.txt", 0, &entry, error.out()),
              QUENTAR_OK);
    // The name was looked up in lower case, so this spelling can only come from the archive, which
    // shows that the edit put the new name in its listfile.
    EXPECT_STREQ(entry.name, "Units\\Footman.txt");
    unsigned char* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(quentar_archive_read(opened.archive, &entry, &data, &size, error.out()), QUENTAR_OK);
    EXPECT_EQ(Bytes(data, data + size), content);
    quentar_free(data);

    quentar_report* report = nullptr;
    // With nothing to compare against, verify looks at the archive alone. A whole one gives ok as
    // 1 and no lines.
    ASSERT_EQ(quentar_verify(path.c_str(), nullptr, 0, &report, error.out()), QUENTAR_OK);
    EXPECT_EQ(quentar_report_ok(report), 1);
    EXPECT_EQ(quentar_report_line_count(report), 0u);
    quentar_report_free(report);
    // A reader shares the archive; compacting takes it whole.
    quentar_archive_close(opened.archive);
    opened.archive = nullptr;
    // This needs the archive closed first, hence the close above. The pointer was set to null so
    // that opened does not close it again at the end.
    EXPECT_EQ(quentar_compact(path.c_str(), 0, error.out()), QUENTAR_OK) << error.message();
}

TEST(CApiWrites, ASyncReportsItsChanges) {
    TempDir dir;
    std::filesystem::create_directories(dir / "tree/Units");
    writeFile(dir / "tree/Units/Footman.txt", makeContent(Content::Compressible, 3000));
    const std::string path = dir / "synced.mpq";
    quentar_sync_counts counts{};
    quentar_report* report = nullptr;
    Error error;
    // There is no archive at the path yet, so the sync makes one and says so in counts.way. The
    // null options mean the defaults.
    ASSERT_EQ(
        quentar_sync(path.c_str(), (dir / "tree").c_str(), nullptr, &counts, &report, error.out()),
        QUENTAR_OK)
        << error.message();
    EXPECT_EQ(counts.added, 1u);
    EXPECT_EQ(counts.way, QUENTAR_SYNC_MADE);
    ASSERT_GE(quentar_report_line_count(report), 1u);
    // The entry's name is the path below the tree with its slashes turned to backslashes:
    // Units/Footman.txt becomes Units\Footman.txt.
    EXPECT_STREQ(quentar_report_line(report, 0), "add Units\\Footman.txt");
    // For a sync, ok means that the archive already matched the tree. A run that changed something
    // gives 0 even though it succeeded, so do not read it as a failure.
    EXPECT_EQ(quentar_report_ok(report), 0);
    quentar_report_free(report);
    // The same tree again: the one file is kept and nothing is written. This fails if a sync
    // cannot recognise its own earlier work.
    ASSERT_EQ(
        quentar_sync(path.c_str(), (dir / "tree").c_str(), nullptr, &counts, &report, error.out()),
        QUENTAR_OK);
    EXPECT_EQ(counts.way, QUENTAR_SYNC_NOTHING);
    EXPECT_EQ(counts.kept, 1u);
    EXPECT_EQ(quentar_report_ok(report), 1);
    quentar_report_free(report);
}

// ---- The calls added over the rest of the C++ API ----

// Texts written to a file, for trees and build files.
void writeText(const std::string& path, const std::string& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

// The names a report holds, in its order.
std::vector<std::string> linesOf(const quentar_report* report) {
    // The lines are copied into strings because the report owns its texts, and callers free the
    // report while they still use the result.
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < quentar_report_line_count(report); ++i) {
        lines.emplace_back(quentar_report_line(report, i));
    }
    return lines;
}

// An archive at `path` holding `names`, each with its own name as its bytes.
void makeArchiveOf(const std::string& path, const std::vector<std::string>& names) {
    // Makes an empty archive and adds everything in one edit. The assertions are fatal but end
    // only this helper, so a caller then goes on with an archive that lacks names. The names must
    // differ from each other.
    Error error;
    ASSERT_EQ(quentar_create(path.c_str(), 0, 3, 0, error.out()), QUENTAR_OK) << error.message();
    quentar_edit* edit = nullptr;
    ASSERT_EQ(quentar_edit_begin(path.c_str(), nullptr, &edit, error.out()), QUENTAR_OK);
    for (const std::string& name : names) {
        ASSERT_EQ(quentar_edit_add_data(edit, name.c_str(), name.data(), name.size(),
                                        QUENTAR_MODE_COMPRESS, 0, error.out()),
                  QUENTAR_OK)
            << error.message();
    }
    ASSERT_EQ(quentar_edit_commit(edit, error.out()), QUENTAR_OK) << error.message();
    quentar_edit_free(edit);
}

// The names of an archive's entries (its listfile among them).
std::vector<std::string> namesIn(const std::string& path) {
    OpenArchive opened;
    Error error;
    EXPECT_EQ(quentar_archive_open(path.c_str(), nullptr, &opened.archive, error.out()), QUENTAR_OK)
        << error.message();
    // Copied before opened closes the archive at the end of the function, since the entries' names
    // go with it. An unnamed entry gives an empty text, so the number of names is the number of
    // entries.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < quentar_archive_entry_count(opened.archive); ++i) {
        quentar_entry entry{};
        EXPECT_EQ(quentar_archive_entry(opened.archive, i, &entry, nullptr), QUENTAR_OK);
        names.emplace_back(entry.name != nullptr ? entry.name : "");
    }
    return names;
}

TEST(CApiSelection, ASyncTakesItsBuildFileVcsExcludeAndCodePage) {
    TempDir dir;
    std::filesystem::create_directories(dir / "tree/Units");
    std::filesystem::create_directories(dir / "tree/Sounds");
    std::filesystem::create_directories(dir / "tree/.git");
    writeText(dir / "tree/Units/Footman.txt", "footman");
    writeText(dir / "tree/Units/Scratch.tmp", "scratch");
    writeText(dir / "tree/Sounds/Horn.wav", "horn");
    writeText(dir / "tree/.git/config", "[core]");
    // One comment line, one pattern to leave out and one mode rule. The rule gives .wav files mode
    // 0 whatever mode the options name.
    writeText(dir / "build.txt", "# the mod's build file\nexclude *.tmp\nrule *.wav=0\n");
    writeText(dir / "bad.txt", "exclude *.tmp\nloudness 11\n");
    // The paths are kept in named strings because the option structs store only the pointers from
    // c_str(), which must stay valid through the later calls.
    const std::string tree = dir / "tree";
    const std::string build = dir / "build.txt";
    const std::string bad = dir / "bad.txt";
    const std::string none = dir / "none.txt";

    quentar_sync_options options = QUENTAR_SYNC_OPTIONS_INIT;
    options.mode = QUENTAR_MODE_COMPRESS;
    options.rules_file = build.c_str();
    options.exclude_vcs = 1;
    options.code_page = 1252;
    const std::string path = dir / "mod.mpq";
    quentar_sync_counts counts{};
    quentar_report* report = nullptr;
    Error error;
    ASSERT_EQ(quentar_sync(path.c_str(), tree.c_str(), &options, &counts, &report, error.out()),
              QUENTAR_OK)
        << error.message();
    // Of four files two are left: Scratch.tmp is dropped by the build file's exclude and
    // .git/config by exclude_vcs. The comparison also fixes the order of the report.
    EXPECT_EQ(linesOf(report),
              (std::vector<std::string>{"add Sounds\\Horn.wav", "add Units\\Footman.txt"}));
    quentar_report_free(report);
    OpenArchive opened;
    ASSERT_EQ(quentar_archive_open(path.c_str(), nullptr, &opened.archive, error.out()),
              QUENTAR_OK);
    quentar_entry entry{};
    ASSERT_EQ(quentar_archive_find(opened.archive, "Sounds\\Horn.wav", 0, &entry, error.out()),
              QUENTAR_OK);
    // The options ask for QUENTAR_MODE_COMPRESS, so a 0 here shows that a rule in the build file
    // wins over the struct's mode.
    EXPECT_EQ(entry.mode, 0u);  // the build file's rule
    ASSERT_EQ(quentar_archive_find(opened.archive, "Units\\Footman.txt", 0, &entry, error.out()),
              QUENTAR_OK);
    EXPECT_EQ(entry.mode, QUENTAR_MODE_COMPRESS);  // the struct's mode, the file naming none

    // A program built against the first header knows none of the three: its struct_size stops
    // before them, and the bytes behind are not read.
    quentar_sync_options older = options;
    // Computes the size up to and including listfile_count, the last field of the older struct.
    // The new fields are still set in memory, so the call passes this test only if it goes by
    // struct_size and not by its own sizeof.
    older.struct_size = offsetof(quentar_sync_options, listfile_count) + sizeof(size_t);
    // Counts the changes without making them, so the archive stays as the first sync left it.
    older.dry_run = 1;
    ASSERT_EQ(quentar_sync(path.c_str(), tree.c_str(), &older, &counts, &report, error.out()),
              QUENTAR_OK)
        << error.message();
    // Without the build file and exclude_vcs the two files left out before are new to the archive;
    // the other two are already in it.
    EXPECT_EQ(counts.added, 2u);  // .git's config and the .tmp file
    quentar_report_free(report);

    struct Case {
        const char* what;
        const char* rulesFile;
        std::uint32_t codePage;
        int code;
        std::string named;  // in the message
    };
    const Case cases[] = {
        {"a build file that is not there", none.c_str(), 0, QUENTAR_E_READ_FAILED, none},
        {"a line it cannot hold", bad.c_str(), 0, QUENTAR_E_INVALID_ARGUMENT, bad + ":2"},
        {"a code page not known", nullptr, 12345, QUENTAR_E_INVALID_ARGUMENT, "12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quentar_sync_options failing = QUENTAR_SYNC_OPTIONS_INIT;
        failing.rules_file = c.rulesFile;
        failing.code_page = c.codePage;
        // Counts and report are optional outputs: null for both is allowed, and here leaves the
        // code and the error as the only results.
        EXPECT_EQ(quentar_sync(path.c_str(), tree.c_str(), &failing, nullptr, nullptr, error.out()),
                  c.code)
            << error.message();
        EXPECT_NE(error.message().find(c.named), std::string::npos) << error.message();
    }
}

TEST(CApiSelection, VerifyComparesModesUnderItsSelection) {
    TempDir dir;
    std::filesystem::create_directories(dir / "tree/Sounds");
    writeText(dir / "tree/Sounds/Horn.wav", std::string(3000, 'h'));
    writeText(dir / "tree/ReadMe.txt", std::string(3000, 'r'));
    writeText(dir / "build.txt", "rule *.wav=0\n");
    const std::string tree = dir / "tree";
    const std::string build = dir / "build.txt";
    const std::string path = dir / "mod.mpq";
    // The archive is made with Horn.wav in mode 0 by the rule and ReadMe.txt in the struct's mode.
    // The cases below verify it under the same and under other choices.
    quentar_sync_options sync = QUENTAR_SYNC_OPTIONS_INIT;
    sync.mode = QUENTAR_MODE_COMPRESS;
    sync.rules_file = build.c_str();
    Error error;
    ASSERT_EQ(quentar_sync(path.c_str(), tree.c_str(), &sync, nullptr, nullptr, error.out()),
              QUENTAR_OK)
        << error.message();

    struct Case {
        const char* what;
        const char* rulesFile;
        int compareModes;
        int ok;
        std::vector<std::string> lines;
    };
    // The content matches the tree in every row, so only modes can differ. Without the build file
    // Horn.wav is expected in QUENTAR_MODE_COMPRESS but has mode 0, which gives the one line of
    // the last row, and only when compare_modes is set.
    const Case cases[] = {
        {"the selection that made it", build.c_str(), 1, 1, {}},
        {"modes not compared", nullptr, 0, 1, {}},
        {"another selection", nullptr, 1, 0, {"other mode: Sounds\\Horn.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quentar_verify_options options = QUENTAR_VERIFY_OPTIONS_INIT;
        options.against = tree.c_str();
        options.compare_modes = c.compareModes;
        options.mode = QUENTAR_MODE_COMPRESS;
        options.rules_file = c.rulesFile;
        quentar_report* report = nullptr;
        ASSERT_EQ(quentar_verify_with(path.c_str(), &options, &report, error.out()), QUENTAR_OK)
            << error.message();
        EXPECT_EQ(quentar_report_ok(report), c.ok);
        std::vector<std::string> lines = linesOf(report);
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // rfind with position 0 can match only at the start, so this asks whether the line
            // begins with the expected text. What the report adds after the name is left open.
            EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
        }
        quentar_report_free(report);
    }

    quentar_verify_options missingFile = QUENTAR_VERIFY_OPTIONS_INIT;
    missingFile.against = tree.c_str();
    const std::string none = dir / "none.txt";
    missingFile.rules_file = none.c_str();
    quentar_report* report = nullptr;
    // A report with ok at 0 means that verify ran and found differences. Here it could not run at
    // all, so the call itself fails and the report must be null.
    EXPECT_EQ(quentar_verify_with(path.c_str(), &missingFile, &report, error.out()),
              QUENTAR_E_READ_FAILED);
    EXPECT_EQ(report, nullptr);
    // struct_size is 0, as when the INIT macro is forgotten; the message must name the struct.
    quentar_verify_options unset{};
    EXPECT_EQ(quentar_verify_with(path.c_str(), &unset, &report, error.out()),
              QUENTAR_E_INVALID_ARGUMENT);
    EXPECT_NE(error.message().find("quentar_verify_options"), std::string::npos);
}

// A sector whose type byte is no kind read here: its type is told, and verify names it apart
// from the problems.
TEST(CApiSelection, SectorTypesAndUnreadableBlocksAreTold) {
    TempDir dir;
    archive::ArchiveRecipe recipe;
    recipe.files.push_back(archive::fileOf(
        "(listfile)", archive::listfileBytes({"Sounds\\Odd.wav", "Units\\Plain.txt"})));
    archive::FileRecipe odd = archive::fileOf("Sounds\\Odd.wav", Bytes(300, 'o'),
                                              archive::BLOCK_EXISTS | archive::BLOCK_COMPRESSED);
    // 100 stored bytes stand for 300 bytes of content, so the sector counts as compressed and its
    // first byte is taken as the type. That byte is set to 0x41 and the rest is filler that is
    // never unpacked.
    Bytes sector(100, 'x');
    sector[0] = 0x41;
    odd.storedSectors = {sector};
    recipe.files.push_back(odd);
    recipe.files.push_back(archive::fileOf("Units\\Plain.txt", Bytes(50, 'p')));
    const std::string path = dir / "odd.mpq";
    writeFile(path, archive::buildArchive(recipe).bytes);

    OpenArchive opened;
    Error error;
    ASSERT_EQ(quentar_archive_open(path.c_str(), nullptr, &opened.archive, error.out()), QUENTAR_OK)
        << error.message();
    struct Case {
        const char* name;
        std::vector<unsigned char> types;
    };
    // The second file is stored without the compressed flag, so its sectors have no type byte and
    // the list must be empty.
    for (const Case& c : {Case{"Sounds\\Odd.wav", {0x41}}, Case{"Units\\Plain.txt", {}}}) {
        SCOPED_TRACE(c.name);
        quentar_entry entry{};
        ASSERT_EQ(quentar_archive_find(opened.archive, c.name, 0, &entry, error.out()), QUENTAR_OK);
        // A non-null start value, so that the call has to set null itself for the entry without
        // types.
        unsigned char* types = reinterpret_cast<unsigned char*>(&entry);
        std::size_t count = 99;
        ASSERT_EQ(quentar_archive_sector_types(opened.archive, &entry, &types, &count, error.out()),
                  QUENTAR_OK)
            << error.message();
        EXPECT_EQ(std::vector<unsigned char>(types, types + count), c.types);
        // With no types there is no memory: the pointer is null, while quentar_archive_read gives
        // a non-null pointer even for an empty entry. Programs should go by the count.
        EXPECT_EQ(types == nullptr, c.types.empty());
        quentar_free(types);
    }
    // A made-up entry with a ref the small table does not reach; it must be refused just as in
    // reading.
    quentar_entry stranger{};
    stranger.ref = 12345;
    unsigned char* types = nullptr;
    std::size_t count = 0;
    EXPECT_EQ(quentar_archive_sector_types(opened.archive, &stranger, &types, &count, error.out()),
              QUENTAR_E_INVALID_ARGUMENT);
    EXPECT_EQ(quentar_archive_sector_types(opened.archive, &stranger, nullptr, &count, nullptr),
              QUENTAR_E_INVALID_ARGUMENT);

    quentar_report* report = nullptr;
    ASSERT_EQ(quentar_verify(path.c_str(), nullptr, 0, &report, error.out()), QUENTAR_OK)
        << error.message();
    // An unknown sector type does not make the archive faulty, so ok stays 1 and the ordinary
    // lines do not speak of it. The entry stands in the separate list of unreadable ones.
    EXPECT_EQ(quentar_report_ok(report), 1) << quentar_report_line(report, 0);
    ASSERT_EQ(quentar_report_unreadable_count(report), 1u);
    const std::string line = quentar_report_unreadable(report, 0);
    EXPECT_NE(line.find("Sounds\\Odd.wav"), std::string::npos) << line;
    EXPECT_NE(line.find("0x41"), std::string::npos) << line;
    // One past the end gives null and no error, so a program may also loop until null.
    EXPECT_EQ(quentar_report_unreadable(report, 1), nullptr);
    EXPECT_EQ(quentar_report_unreadable_count(nullptr), 0u);
    quentar_report_free(report);
}

TEST(CApiEdit, AFolderIsRenamedWholeOrNotAtAll) {
    TempDir dir;
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        int code;
        std::size_t renamed;
        std::vector<std::string> names;  // afterwards, as entries() sorts them
    };
    // The folder is matched as a whole part of the path, so UnitsMore.txt stays. In the last row
    // Units\B.txt would be free to move, but A.txt collides with Maps\A.txt and neither is
    // renamed. In the sorted names UnitsMore.txt comes before Units\A.txt because M (0x4D) is
    // below the backslash (0x5C).
    const Case cases[] = {
        {"a folder",
         "Units\\",
         "Army/",
         QUENTAR_OK,
         2,
         {"(listfile)", "Army\\A.txt", "Army\\B.txt", "Maps\\A.txt", "UnitsMore.txt"}},
        {"no entry below it",
         "Sounds\\",
         "Noises\\",
         QUENTAR_E_NOT_FOUND,
         0,
         {"(listfile)", "Maps\\A.txt", "UnitsMore.txt", "Units\\A.txt", "Units\\B.txt"}},
        {"a new name another entry's",
         "Units\\",
         "Maps\\",
         QUENTAR_E_ALREADY_EXISTS,
         0,
         {"(listfile)", "Maps\\A.txt", "UnitsMore.txt", "Units\\A.txt", "Units\\B.txt"}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A separate file for each case, since quentar_create refuses a path that is taken.
        const std::string path = dir / ("folders" + std::to_string(run++) + ".mpq");
        makeArchiveOf(path, {"Units\\A.txt", "Units\\B.txt", "UnitsMore.txt", "Maps\\A.txt"});
        quentar_edit* edit = nullptr;
        Error error;
        ASSERT_EQ(quentar_edit_begin(path.c_str(), nullptr, &edit, error.out()), QUENTAR_OK);
        // Must be overwritten on failure too: the refused cases expect 0, not 99.
        std::size_t renamed = 99;
        EXPECT_EQ(quentar_edit_rename_folder(edit, c.from, c.to, 0, &renamed, error.out()), c.code)
            << error.message();
        EXPECT_EQ(renamed, c.renamed);
        if (c.code != QUENTAR_OK) {
            // Leaves off the last character, the separator, so "Units\" is looked for as "Units"
            // and the message may name the folder with or without it.
            EXPECT_NE(error.message().find(std::string(c.from, std::strlen(c.from) - 1)),
                      std::string::npos)
                << error.message();
        }
        // A refused rename must leave the edit usable. Committing it and listing the names
        // afterwards shows that no half of the rename was kept.
        ASSERT_EQ(quentar_edit_commit(edit, error.out()), QUENTAR_OK) << error.message();
        // The edit is already committed, so a rename that would be valid by itself is refused. The
        // count may be null.
        EXPECT_EQ(quentar_edit_rename_folder(edit, "Maps\\", "M\\", 0, nullptr, error.out()),
                  QUENTAR_E_INVALID_ARGUMENT);
        quentar_edit_free(edit);
        EXPECT_EQ(namesIn(path), c.names);
    }
    EXPECT_EQ(quentar_edit_rename_folder(nullptr, "A\\", "B\\", 0, nullptr, nullptr),
              QUENTAR_E_INVALID_ARGUMENT);
}

TEST(CApiCopy, EntriesGoAcrossAsStored) {
    TempDir dir;
    const std::string source = dir / "source.mpq";
    const std::string target = dir / "target.mpq";
    makeArchiveOf(source, {"Units\\A.txt", "Units\\B.txt", "Maps\\A.txt"});
    makeArchiveOf(target, {"Other.txt"});
    // A pattern in lower case must match names in mixed case. It takes the two files in Units and
    // leaves Maps\A.txt, although that ends in .txt as well.
    const char* some[] = {"units\\*.txt"};
    quentar_copy_options options = QUENTAR_COPY_OPTIONS_INIT;
    options.names = some;
    options.name_count = 1;
    quentar_copy_counts counts{};
    quentar_report* report = nullptr;
    Error error;
    ASSERT_EQ(quentar_copy(source.c_str(), target.c_str(), &options, &counts, &report, error.out()),
              QUENTAR_OK)
        << error.message();
    EXPECT_EQ(counts.copied, 2u);
    // written tells whether the target was changed, 1 or 0; it is not a number of entries. The dry
    // run below has 3 copied and written 0.
    EXPECT_EQ(counts.written, 1);
    EXPECT_EQ(quentar_report_ok(report), 1);
    EXPECT_EQ(linesOf(report), (std::vector<std::string>{"Units\\A.txt", "Units\\B.txt"}));
    quentar_report_free(report);
    EXPECT_EQ(namesIn(target), (std::vector<std::string>{"(listfile)", "Other.txt", "Units\\A.txt",
                                                         "Units\\B.txt"}));
    OpenArchive opened;
    ASSERT_EQ(quentar_archive_open(target.c_str(), nullptr, &opened.archive, error.out()),
              QUENTAR_OK);
    quentar_entry entry{};
    ASSERT_EQ(quentar_archive_find(opened.archive, "Units\\B.txt", 0, &entry, error.out()),
              QUENTAR_OK);
    unsigned char* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(quentar_archive_read(opened.archive, &entry, &data, &size, error.out()), QUENTAR_OK);
    // makeArchiveOf gives each file its own name as content, so this shows that the data belongs
    // to the right entry and not just that the name was carried over.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "Units\\B.txt");
    quentar_free(data);
    // Closes the target before it is used by further copies, and the null keeps the destructor
    // from closing it twice.
    quentar_archive_close(opened.archive);
    opened.archive = nullptr;

    // None named: every named entry but the listfile; a dry run writes nothing.
    quentar_copy_options every = QUENTAR_COPY_OPTIONS_INIT;
    every.dry_run = 1;
    ASSERT_EQ(quentar_copy(source.c_str(), target.c_str(), &every, &counts, nullptr, error.out()),
              QUENTAR_OK)
        << error.message();
    EXPECT_EQ(counts.copied, 3u);
    EXPECT_EQ(counts.written, 0);
    EXPECT_EQ(namesIn(target).size(), 4u);

    const char* absent[] = {"Sounds\\Horn.wav"};
    quentar_copy_options missingName = QUENTAR_COPY_OPTIONS_INIT;
    missingName.names = absent;
    missingName.name_count = 1;
    struct Case {
        const char* what;
        std::string from;
        const quentar_copy_options* options;
        int code;
        std::string named;
    };
    quentar_copy_options unset{};
    // The second row gives the target as its own source, which must be refused and not treated as
    // nothing to do. Its options are null, so the refusal comes from the paths alone.
    const Case cases[] = {
        {"a name that reaches nothing", source, &missingName, QUENTAR_E_NOT_FOUND,
         "Sounds\\Horn.wav"},
        {"the same archive as both", target, nullptr, QUENTAR_E_REFUSED, target},
        {"a struct_size never set", source, &unset, QUENTAR_E_INVALID_ARGUMENT,
         "quentar_copy_options"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            quentar_copy(c.from.c_str(), target.c_str(), c.options, &counts, &report, error.out()),
            c.code)
            << error.message();
        // The variable still holds the address of the report freed above, so each failing call has
        // to set it to null.
        EXPECT_EQ(report, nullptr);
        EXPECT_NE(error.message().find(c.named), std::string::npos) << error.message();
    }
    EXPECT_EQ(namesIn(target).size(), 4u);
}

TEST_F(CApi, ExtractAllWritesEveryNamedEntryBelowTheFolder) {
    const std::string out = dir / "out";
    quentar_extract_counts counts{};
    quentar_report* report = nullptr;
    Error error;
    ASSERT_EQ(quentar_archive_extract_all(opened.archive, out.c_str(), nullptr, &counts, &report,
                                          error.out()),
              QUENTAR_OK)
        << error.message();
    EXPECT_EQ(quentar_report_ok(report), 1);
    EXPECT_EQ(quentar_report_line_count(report), 0u);
    quentar_report_free(report);
    std::size_t named = 0;
    std::size_t unnamed = 0;
    // Works out the expected counts from the table, so a file added there is covered without a
    // change here. Each entry is either unnamed, the listfile, in another locale, or expected on
    // disk.
    for (const ApiFile& f : fixture.files) {
        if (!f.listed) {
            ++unnamed;
            continue;
        }
        // The listfile is neither extracted nor counted. The entry in another locale would land on
        // the same path as the neutral one, so it is left out and counted as skipped.
        if (f.name == "(listfile)" || f.locale != 0) continue;
        ++named;
        std::string relative = f.name;
        // An entry's folders become real folders: Docs\Empty.txt is looked for as Docs/Empty.txt
        // below the target.
        std::replace(relative.begin(), relative.end(), '\\', '/');
        EXPECT_EQ(readFile(out + "/" + relative), f.content) << f.name;
    }
    EXPECT_EQ(counts.extracted, named);
    EXPECT_EQ(counts.refused + counts.failed, 0u);
    EXPECT_EQ(counts.skipped, 1u);  // the German footman
    EXPECT_EQ(counts.unnamed, unnamed);
    EXPECT_EQ(counts.interrupted, 0);

    // The German one by its locale.
    quentar_extract_options german = QUENTAR_EXTRACT_OPTIONS_INIT;
    german.locale = 0x407;
    // A folder of its own, because the German file has the same relative path as the neutral one
    // extracted above.
    const std::string germanOut = dir / "de";
    ASSERT_EQ(quentar_archive_extract_all(opened.archive, germanOut.c_str(), &german, &counts,
                                          nullptr, error.out()),
              QUENTAR_OK)
        << error.message();
    EXPECT_EQ(readFile(germanOut + "/Units/Footman.txt"),
              file("Units\\Footman.txt", 0x407).content);

    // A folder that cannot be made: nothing begun.
    const std::string blocked = dir / "blocked";
    writeText(blocked, "a file");
    // The path is taken by a plain file. Only failure is asked for, not a certain code, but the
    // message must name the path and the report must be null.
    EXPECT_NE(quentar_archive_extract_all(opened.archive, blocked.c_str(), nullptr, &counts,
                                          &report, error.out()),
              QUENTAR_OK);
    EXPECT_EQ(report, nullptr);
    EXPECT_NE(error.message().find(blocked), std::string::npos) << error.message();
    EXPECT_EQ(quentar_archive_extract_all(opened.archive, nullptr, nullptr, nullptr, nullptr,
                                          error.out()),
              QUENTAR_E_INVALID_ARGUMENT);
}

TEST_F(CApi, ExtractIntoAFolderTakesTheNamesLastPart) {
    const quentar_entry entry = found("Maps\\One.w3m");
    Error error;
    struct Case {
        const char* what;
        int intoFolder;
        int code;
    };
    for (const Case& c : {Case{"a folder without into_folder", 0, QUENTAR_E_REFUSED},
                          Case{"into the folder", 1, QUENTAR_OK}}) {
        SCOPED_TRACE(c.what);
        // Clears what an earlier round left, so that the check for the file speaks of this round
        // alone. Removing a file that is not there is no error.
        std::filesystem::remove(dir / "One.w3m");
        quentar_extract_options options = QUENTAR_EXTRACT_OPTIONS_INIT;
        options.into_folder = c.intoFolder;
        // The target is an existing folder in both rounds. Without into_folder it is taken as the
        // file's own path and refused; with it, the part after the last separator is added, so
        // Maps\One.w3m is written as One.w3m and no Maps folder is made.
        EXPECT_EQ(quentar_archive_extract_with(opened.archive, &entry, dir.path.c_str(), &options,
                                               error.out()),
                  c.code)
            << error.message();
        EXPECT_EQ(std::filesystem::exists(dir / "One.w3m"), c.code == QUENTAR_OK);
    }
    EXPECT_EQ(readFile(dir / "One.w3m"), file("Maps\\One.w3m").content);
}

#ifdef QUENTAR_SHARED_LIBRARY

// The C functions quentar.h declares, by name.
std::set<std::string> declaredFunctions() {
    std::ifstream in(QUENTAR_C_HEADER);
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    std::set<std::string> names;
    // For each QUENTAR_API mark, takes the next opening bracket and walks back over letters,
    // digits and underscores to the start of the word. From "QUENTAR_API void quentar_free(void*
    // data);" this gives quentar_free, whatever the return type is. A declaration without the mark
    // is not seen.
    for (std::size_t at = header.find("QUENTAR_API "); at != std::string::npos;
         at = header.find("QUENTAR_API ", at + 1)) {
        const std::size_t open = header.find('(', at);
        std::size_t start = open;
        while (start > 0 && (std::isalnum(static_cast<unsigned char>(header[start - 1])) != 0 ||
                             header[start - 1] == '_')) {
            --start;
        }
        const std::string name = header.substr(start, open - start);
        // Keeps out words that are no API function, such as those found after the lines that
        // define the macro itself.
        if (name.rfind("quentar_", 0) == 0) names.insert(name);
    }
    return names;
}

TEST(CApiSharedLibrary, ExportsTheCApiAndNothingElse) {
    const std::set<std::string> declared = declaredFunctions();
    // Guards the comparison below against a header that was not found or not understood, which
    // would give an empty or short set.
    ASSERT_GE(declared.size(), 30u);  // the header read as it is
    TempDir dir;
    // -D lists the dynamic symbols, those other programs can link against, and --defined-only
    // leaves out what the library itself takes from others.
    const ChildResult nm =
        runChild({QUENTAR_NM, "-D", "--defined-only", QUENTAR_SHARED_LIBRARY}, dir.path);
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    std::set<std::string> exported;
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);) {
        // The name is the last column of a line, after the address and the kind, so everything
        // behind the last space is taken.
        const std::size_t name = line.find_last_of(' ');
        exported.insert(line.substr(name + 1));
    }
    // Sets must be equal, so this fails both ways: for a declared function that is not exported
    // and for an internal symbol that is. A new API function needs its mark in the header and a
    // definition in the library.
    EXPECT_EQ(exported, declared);

    const ChildResult readelf = runChild({QUENTAR_READELF, "-d", QUENTAR_SHARED_LIBRARY}, dir.path);
    ASSERT_EQ(readelf.exitCode, 0) << readelf.err;
    // The soname holds the major version only, as programs linked with the library look for that
    // name at run time. A major version of 2 would have to give [libquentar.so.2].
    EXPECT_NE(readelf.out.find("Library soname: [libquentar.so." +
                               std::to_string(QUENTAR_VERSION_MAJOR) + "]"),
              std::string::npos)
        << readelf.out;
}

#endif

}  // namespace
}  // namespace quentar::testing
