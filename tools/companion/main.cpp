// quentar-archive: makes, adds to, lists, extracts, verifies, edits and compacts archives. Every
// archive is read through a bounds-checked reader, so nothing an archive holds can crash it.
// A command is one row of the table below and one file of its own.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "platform/standard_streams.h"
#include "companion/commands.h"

#ifndef QUENTAR_ARCHIVE_VERSION
// A build that defines no version still compiles, and --version then prints this word.
#define QUENTAR_ARCHIVE_VERSION "unknown"
#endif

namespace {

using namespace quentar::companion;

// The order here is the order of the usage and of --help. A command with two forms has two rows
// under one name, as extract has; both rows must hold the same function, because findCommand stops
// at the first while printUsage shows both.
constexpr Command COMMANDS[] = {
    {"new", "ARCHIVE [--entries N] [--sector-shift S] [--offset K] [--attributes[=crc32,time,md5]]",
     "make an empty archive in a new file", runNew},
    {"add",
     "ARCHIVE [--mode M] [--rule PATTERN=M]... [--exclude PATTERN]... [--exclude-vcs] "
     "[--rules-from FILE] [--root DIR] [--locale L] [--files-from FILE [--null]] "
     "[--no-listfile] [--jobs N] [--quiet] PATH...",
     "add files and folders in one update, the archive's listfile kept exact", runAdd},
    {"sync",
     "ARCHIVE DIR [--mode M] [--rule PATTERN=M]... [--exclude PATTERN]... [--exclude-vcs] "
     "[--rules-from FILE] [--locale L] [--entries N] [--jobs N] [--dry-run] [--quiet] "
     "[--verbose] [--checksum] [--attributes[=crc32,time,md5]] [--listfile FILE]...",
     "make the archive hold exactly the files below DIR, unchanged ones left alone", runSync},
    {"list", "ARCHIVE [NAME|PATTERN]... [--listfile FILE]... [--slots | --json]",
     "show the named files by name (size, stored size, ratio, mode) with totals; --slots: "
     "every used slot",
     runList},
    {"extract", "ARCHIVE NAME|PATTERN [OUT|DIR] [--listfile FILE]... [--locale L] [--jobs N]",
     "write one file to OUT, into the folder DIR, or to standard output", runExtract},
    {"extract",
     "ARCHIVE --all DIR [NAME|PATTERN]... [--listfile FILE]... [--locale L] [--jobs N] [--sync]",
     "write every file a listfile names (or the names and patterns give) below DIR", runExtract},
    {"verify",
     "ARCHIVE [--listfile FILE]... [--against DIR [--mode M] [--rule PATTERN=M]... "
     "[--exclude PATTERN]... [--exclude-vcs] [--rules-from FILE] [--locale L]] [--jobs N]",
     "check the whole archive and tell what compacting would reclaim; --against: name every "
     "file that differs from what sync would make of DIR",
     runVerify},
    {"remove", "ARCHIVE NAME|PATTERN... [--listfile FILE]... [--locale L]",
     "release the names' entries in place; their data stays until compact", runRemove},
    {"rename", "ARCHIVE OLD NEW [--locale L]",
     "give an entry another name in place, its data encrypted again where its key needs it; "
     "OLD\\ NEW\\ move a folder",
     runRename},
    {"compact", "ARCHIVE [--entries N] [--listfile FILE]...",
     "write the archive anew with only what lookups reach, and put it in the old one's place",
     runCompact},
    {"copy", "SRC DEST [NAME|PATTERN]... [--locale L] [--listfile FILE]... [--dry-run] [--quiet]",
     "put entries of SRC into DEST as they are stored, in one update of DEST", runCopy},
};

// Prints the synopsis of every row, or with `only` just the rows of that name, which for extract
// are two lines. The stream is the caller's choice: standard output when help was asked for,
// standard error after a mistake.
void printUsage(std::FILE* stream, const char* only) {
    const char* lead = "usage:";
    for (const Command& command : COMMANDS) {
        if (only != nullptr && std::strcmp(command.name, only) != 0) continue;
        // "usage:" stands on the first printed line only. It is six characters long, so the empty
        // lead of the later lines is padded to the same width and the program's name lines up.
        std::fprintf(stream, "%-6s quentar-archive %s %s\n", lead, command.name, command.synopsis);
        lead = "";
    }
    if (only == nullptr) {
        // The seven blanks are the six of the lead and the one behind it, which keeps this line in
        // step with those above.
        std::fprintf(stream, "       quentar-archive --help | --version\n");
    }
}

void printHelp() {
    printUsage(stdout, nullptr);
    std::printf("\n");
    for (const Command& command : COMMANDS) {
        // Eight columns leave room for the longest names, extract and compact with seven letters.
        // A new command with a longer name than eight would push its summary out of line.
        std::printf("  %-8s %s\n", command.name, command.summary);
    }
    // The whole text is the format string of printf, with no arguments behind it: a percent sign
    // added here has to be written twice. The line breaks are set by hand and do not follow the
    // breaks of the source, so a changed sentence needs its \n moved too.
    std::printf(
        "\nA PATTERN holds * (any run of bytes, \\ and / included) or ? (one character of the "
        "code\npage) and matches the names the listfiles give; a NAME is found without them. "
        "Both ignore\ncase (a to z) and take / for \\. --rule and --exclude of add and sync match "
        "the names the\nfiles get so; --exclude also leaves out a folder or link whose own name "
        "it matches or\nevery name below which it does (units\\*), which is then neither walked "
        "nor judged;\n--exclude-vcs leaves out .git, .svn, .hg, .bzr, CVS, _darcs, .gitignore, "
        ".gitattributes\nand .gitmodules. --rules-from FILE reads such options from a build file, "
        "one a line\nwithout its dashes (mode 23, rule *.wav=0, exclude *.tmp, exclude-vcs, locale "
        "409),\n# comments; the command line's come after them. A walk passes over the archive "
        "itself;\nempty files are stored. A --listfile is read up to 64 MiB.\n"
        "\nsync keeps a file whose entry has its size and mode and reads back as its bytes; where"
        "\nthe archive's (attributes) records times, one of the same size, mode and time, unread"
        "\n(--checksum: every file's content, by the MD5 it records where it does). new and sync"
        "\n--attributes give an archive they make an (attributes) (crc32, time and md5 by default;"
        "\nwithout time the same tree gives the same bytes), which every writing command keeps"
        "\nexact and verify checks.\n"
        "\nNames are bytes of a code page: Windows-1252 by default (on Windows the ANSI code "
        "page);\n--codepage N (932, 936, 949, 950, 1250 to 1258, utf-8) on every command chooses "
        "another.\nNames are typed and printed as text; a byte that is no text there shows as "
        "\\xNN.\n"
        "\nExit status: 0 done, 1 refused or failed, 2 wrong usage.\n"
        "Reading commands wait a few seconds for a program that is writing the archive.\n"
        "add, sync, extract and verify work on N threads (--jobs; the processors by default), "
        "with\nthe same result for every N; add, extract and verify show a progress bar on a "
        "terminal\nfor runs over a second.\n");
}

// The name must match exactly, case included; an unknown one gives null, which the caller has to
// check before use.
const Command* findCommand(const char* name) {
    for (const Command& command : COMMANDS) {
        if (std::strcmp(command.name, name) == 0) return &command;
    }
    return nullptr;
}

bool isHelp(const char* word) {
    return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0;
}

// The command line with its words in the encoding of the platform's path texts.
int runCommandLine(int argc, char** argv) {
    // Nothing after the program's name is a mistake, so the usage goes to standard error with the
    // status for wrong usage, while a --help asked for goes to standard output and succeeds.
    if (argc < 2) {
        std::fprintf(stderr, "quentar-archive: no command given\n");
        printUsage(stderr, nullptr);
        return EXIT_USAGE;
    }
    if (isHelp(argv[1])) {
        printHelp();
        return EXIT_OK;
    }
    // Like the general help, this is recognised only in the place of a command; behind a command's
    // name the word is left to that command.
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("quentar-archive %s\n", QUENTAR_ARCHIVE_VERSION);
        return EXIT_OK;
    }
    const Command* command = findCommand(argv[1]);
    if (command == nullptr) {
        std::fprintf(stderr, "quentar-archive: unknown command %s\n", argv[1]);
        printUsage(stderr, nullptr);
        return EXIT_USAGE;
    }
    // Help is looked for before the command runs, so "add X --help" prints the usage of add and
    // leaves X untouched, whatever else is on the line. The search ends at "--", behind which a
    // file named -h can be given.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (isHelp(argv[i])) {
            printUsage(stdout, command->name);
            return EXIT_OK;
        }
    }
    // The command sees only what follows its name: for "list A B" argc is 4, so count is 2 and the
    // words start at A. With no words the count is 0.
    const int status = command->run(Arguments{argc - 2, argv + 2});
    // The command has already printed what is wrong; the usage follows it. Other failures end
    // without it.
    if (status == EXIT_USAGE) printUsage(stderr, command->name);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // No archive or file handle may ever be one of the standard streams.
    quentar::platform::protectStandardStreams();
    // Paths in Unicode where the system has another form for them (Windows).
    quentar::platform::usePathsInUtf8();
    // `texts` owns the characters that `words` points into, so it has to live until the command
    // returns and must not grow once the pointers are taken.
    std::vector<std::string> texts = quentar::platform::programArguments(argc, argv);
    std::vector<char*> words{argv[0]};
    for (std::string& text : texts) words.push_back(text.data());
    // The closing null keeps the shape of a usual argv. It is not counted below: two texts give
    // four elements in `words` and an argc of 3, the program's name included.
    words.push_back(nullptr);
    return runCommandLine(static_cast<int>(texts.size()) + 1, words.data());
}
