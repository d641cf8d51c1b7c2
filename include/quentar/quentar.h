/* The quentar library from C (C99): MPQ archives made, read, edited in place as one crash-safe
 * update, synced with a tree of files, compacted and verified.
 *
 * Conventions
 * - Every name is prefixed quentar_; every handle is opaque and freed by its own _free or
 *   _close function (NULL is accepted and ignored).
 * - Every call that can fail returns an int: QUENTAR_OK (0) or one of the QUENTAR_E_* codes.
 *   Its last parameter, `error`, may be NULL; when it is not and the call fails, *error receives
 *   a new quentar_error (its code and a message naming the file or entry concerned, one or more
 *   lines separated by '\n'), which the caller frees with quentar_error_free. On success *error
 *   is set to NULL.
 * - Texts are NUL-terminated; paths are in the system's form for the C library's own calls
 *   (UTF-8 on Windows). Names in an archive are as the archive spells them.
 * - Memory the library hands out (quentar_archive_read's data, quentar_archive_sector_types's
 *   types) is freed with quentar_free.
 * - Option structs start with `struct_size`: set it to sizeof the struct (QUENTAR_*_INIT does), so
 *   that a program built against an older header keeps working with a newer library. Passing
 *   NULL for options takes the defaults.
 *
 * Threads
 * - Functions on different handles may run on different threads at once.
 * - One quentar_archive may be read (entries, find, read, extract, reader_open) from several
 *   threads at once; a quentar_reader and a quentar_edit belong to one thread at a time.
 * - The library starts threads of its own for compression and decoding (`threads`, 0 for every
 *   processor) and ends them before the call returns.
 * - A stop request (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that arrives while an update is written
 *   makes it put the archive back and fail with QUENTAR_E_INTERRUPTED only where the program
 *   called quentar_install_interrupt_handlers; otherwise the signals keep their own handling.
 */
#ifndef QUENTAR_QUENTAR_H
#define QUENTAR_QUENTAR_H

#include <stddef.h>
#include <stdint.h>

#include "quentar/version.h"

#if defined(_WIN32)
#if defined(QUENTAR_BUILDING_SHARED)
#define QUENTAR_API __declspec(dllexport)
#elif defined(QUENTAR_USING_SHARED)
#define QUENTAR_API __declspec(dllimport)
#else
#define QUENTAR_API
#endif
#else
#define QUENTAR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Versions and errors ---- */

/* "1.3.0": the version of the library that runs, which may be newer than the header's. */
QUENTAR_API const char* quentar_version(void);
/* The same as QUENTAR_VERSION_NUMBER gives it. */
QUENTAR_API int quentar_version_number(void);

enum {
    QUENTAR_OK = 0,
    QUENTAR_E_INVALID_ARGUMENT = 1,
    QUENTAR_E_NOT_FOUND = 2,
    QUENTAR_E_NOT_AN_ARCHIVE = 3,
    QUENTAR_E_INVALID_ARCHIVE = 4,
    QUENTAR_E_CUT_SHORT = 5,
    QUENTAR_E_BUSY = 6,
    QUENTAR_E_PERMISSION_DENIED = 7,
    QUENTAR_E_ALREADY_EXISTS = 8,
    QUENTAR_E_TABLES_FULL = 9,
    QUENTAR_E_TOO_LARGE = 10,
    QUENTAR_E_CHANGED = 11,
    QUENTAR_E_READ_FAILED = 12,
    QUENTAR_E_WRITE_FAILED = 13,
    QUENTAR_E_DAMAGED = 14,
    QUENTAR_E_UNSUPPORTED = 15,
    QUENTAR_E_REFUSED = 16,
    QUENTAR_E_INTERRUPTED = 17,
    QUENTAR_E_OUT_OF_MEMORY = 18
};

typedef struct quentar_error quentar_error;

QUENTAR_API int quentar_error_code(const quentar_error* error);
QUENTAR_API const char* quentar_error_message(const quentar_error* error);
QUENTAR_API void quentar_error_free(quentar_error* error);
/* "ok", "not found", ...: a code in words. */
QUENTAR_API const char* quentar_code_text(int code);

QUENTAR_API void quentar_free(void* memory);

/* Makes the stop signals put an archive being written back and fail the call (see above). */
QUENTAR_API void quentar_install_interrupt_handlers(void);

/* The mode word's bits: how a file is stored. */
#define QUENTAR_MODE_ENCRYPT 0x01u
#define QUENTAR_MODE_ENCRYPT_ADJUSTED 0x02u
#define QUENTAR_MODE_IMPLODE 0x10u
#define QUENTAR_MODE_COMPRESS 0x20u

/* ---- A new archive ---- */

/* An empty archive at `path`, which must not exist (QUENTAR_E_ALREADY_EXISTS): `entries` hash
 * entries (a power of two; 0 for 1024), sectors of 512 << sector_shift bytes, `offset` zero
 * bytes (a multiple of 256) ahead of the header. */
QUENTAR_API int quentar_create(const char* path, uint32_t entries, uint32_t sector_shift,
                               uint32_t offset, quentar_error** error);

/* ---- Reading ---- */

typedef struct quentar_archive quentar_archive;

typedef struct quentar_open_options {
    size_t struct_size;
    const char* const* listfiles; /* files of more names, one a line */
    size_t listfile_count;
    int accept_cut_short; /* read tables that reach past the file's end as far as they go */
    uint32_t wait_milliseconds; /* for a program that writes the archive; 0: the default */
} quentar_open_options;
#define QUENTAR_OPEN_OPTIONS_INIT {sizeof(quentar_open_options), NULL, 0, 0, 0}

QUENTAR_API int quentar_archive_open(const char* path, const quentar_open_options* options,
                                     quentar_archive** archive, quentar_error** error);
QUENTAR_API void quentar_archive_close(quentar_archive* archive);

/* One entry. `name` is NULL where no listfile names it; the texts stay valid until the archive
 * is closed. */
typedef struct quentar_entry {
    const char* name;
    uint32_t locale;
    int has_data; /* its block is in the block table */
    uint64_t size;
    uint64_t stored_size;
    uint32_t flags; /* the block's flags word */
    uint32_t mode;  /* the mode word that stores a file so */
    const char* mode_text;
    uint32_t hash_a;
    uint32_t hash_b;
    uint32_t ref; /* identifies the entry within its archive */
} quentar_entry;

/* The entries: the named ones sorted by name, then the unnamed ones. */
QUENTAR_API size_t quentar_archive_entry_count(const quentar_archive* archive);
QUENTAR_API int quentar_archive_entry(const quentar_archive* archive, size_t index,
                                      quentar_entry* entry, quentar_error** error);
/* The entry of `name` in `locale`; QUENTAR_E_NOT_FOUND when there is none. */
QUENTAR_API int quentar_archive_find(const quentar_archive* archive, const char* name,
                                     uint32_t locale, quentar_entry* entry, quentar_error** error);
/* The entry's bytes, whole, in memory the caller frees with quentar_free. */
QUENTAR_API int quentar_archive_read(const quentar_archive* archive, const quentar_entry* entry,
                                     unsigned char** data, size_t* size, quentar_error** error);
/* The entry's bytes into the file `out_path` ("-": standard output), replaced only once whole. */
QUENTAR_API int quentar_archive_extract(const quentar_archive* archive, const quentar_entry* entry,
                                        const char* out_path, quentar_error** error);

typedef struct quentar_extract_options {
    size_t struct_size;
    uint32_t threads;   /* decoding and writing; 0: every processor */
    uint32_t code_page; /* of the names as file names; 0: the platform's default */
    int into_folder;    /* extract_with: a folder at `out_path` takes the name's last part */
    int flush;          /* extract_all: each file and its folder flushed before it is named */
    uint32_t locale;    /* extract_all: a name's entry in this locale, else the neutral one, else
                           its lowest */
} quentar_extract_options;
#define QUENTAR_EXTRACT_OPTIONS_INIT {sizeof(quentar_extract_options), 0, 0, 0, 0, 0}

/* quentar_archive_extract with options: with `into_folder`, a folder at `out_path` takes the
 * file under the last part of the entry's name, as cp copies into a folder. */
QUENTAR_API int quentar_archive_extract_with(const quentar_archive* archive,
                                             const quentar_entry* entry, const char* out_path,
                                             const quentar_extract_options* options,
                                             quentar_error** error);

/* Lines of text a call reports (a sync's changes, a verification's findings, ...), read and
 * freed with the quentar_report_ functions below. */
typedef struct quentar_report quentar_report;

typedef struct quentar_extract_counts {
    uint32_t extracted;
    uint32_t refused; /* names that would land outside the folder, or that it cannot hold */
    uint32_t failed;
    uint32_t skipped; /* entries of names in other locales */
    uint32_t unnamed; /* entries no listfile names: not extracted */
    int interrupted;  /* a stop request came: the files before it are there, whole */
} quentar_extract_counts;

/* Every named entry (one a name, the archive's listfile left out) as a file below `folder`,
 * made where it is missing, each under its name with `\` read as a folder separator. Fails only
 * where nothing can be begun; `counts` and `report` (a line for each entry refused or failed,
 * and for a stop; quentar_report_ok: none of these) may be NULL. */
QUENTAR_API int quentar_archive_extract_all(const quentar_archive* archive, const char* folder,
                                            const quentar_extract_options* options,
                                            quentar_extract_counts* counts, quentar_report** report,
                                            quentar_error** error);

/* The type bytes of the entry's compressed sectors, each once in ascending order (0x08 implode,
 * 0x02 zlib, 0x10 bzip2 of other tools, or a kind not read here), in memory the caller frees
 * with quentar_free (NULL with a count of 0 for an entry without type bytes). */
QUENTAR_API int quentar_archive_sector_types(const quentar_archive* archive,
                                             const quentar_entry* entry, unsigned char** types,
                                             size_t* count, quentar_error** error);

typedef struct quentar_reader quentar_reader;
/* The entry's bytes pulled in pieces; the reader keeps what it needs of the archive. */
QUENTAR_API int quentar_reader_open(const quentar_archive* archive, const quentar_entry* entry,
                                    quentar_reader** reader, quentar_error** error);
/* Up to `capacity` bytes into `buffer`; *got is 0 at the end. */
QUENTAR_API int quentar_reader_read(quentar_reader* reader, void* buffer, size_t capacity,
                                    size_t* got, quentar_error** error);
QUENTAR_API void quentar_reader_close(quentar_reader* reader);

/* ---- One edit in place ---- */

typedef struct quentar_edit quentar_edit;

typedef struct quentar_edit_options {
    size_t struct_size;
    uint32_t threads;  /* 0: every processor */
    int no_listfile;   /* leave the archive's (listfile) as it is */
    const char* const* listfiles;
    size_t listfile_count;
} quentar_edit_options;
#define QUENTAR_EDIT_OPTIONS_INIT {sizeof(quentar_edit_options), 0, 0, NULL, 0}

QUENTAR_API int quentar_edit_begin(const char* path, const quentar_edit_options* options,
                                   quentar_edit** edit, quentar_error** error);
/* `name` as the listfile is to spell it; a file of the same name and locale is replaced. */
QUENTAR_API int quentar_edit_add_file(quentar_edit* edit, const char* name, const char* path,
                                      uint32_t mode, uint32_t locale, quentar_error** error);
/* The bytes are copied. */
QUENTAR_API int quentar_edit_add_data(quentar_edit* edit, const char* name, const void* data,
                                      size_t size, uint32_t mode, uint32_t locale,
                                      quentar_error** error);
QUENTAR_API int quentar_edit_remove(quentar_edit* edit, const char* name, uint32_t locale,
                                    quentar_error** error);
QUENTAR_API int quentar_edit_rename(quentar_edit* edit, const char* old_name, const char* new_name,
                                    uint32_t locale, quentar_error** error);
/* A folder renamed: both end in `\` or `/`, and every named entry of `locale` below `old_folder`
 * takes the same name below `new_folder`, all or none (QUENTAR_E_NOT_FOUND when none lies below
 * it, QUENTAR_E_ALREADY_EXISTS where a new name is another entry's). After another failure some
 * may be renamed: free the edit. `renamed` (may be NULL) receives how many were. */
QUENTAR_API int quentar_edit_rename_folder(quentar_edit* edit, const char* old_folder,
                                           const char* new_folder, uint32_t locale, size_t* renamed,
                                           quentar_error** error);
/* Writes every change as one update that leaves the old archive or the whole new one. The edit
 * is spent afterwards, whatever the outcome; free it still. */
QUENTAR_API int quentar_edit_commit(quentar_edit* edit, quentar_error** error);
/* Drops what was not committed. */
QUENTAR_API void quentar_edit_free(quentar_edit* edit);

/* ---- Sync, compact, verify ---- */

typedef struct quentar_rule {
    const char* pattern; /* over the file's name in the archive: `*`, `?`, case ignored */
    uint32_t mode;
} quentar_rule;

typedef struct quentar_sync_options {
    size_t struct_size;
    uint32_t mode; /* of every file no rule gives a mode */
    const quentar_rule* rules;
    size_t rule_count;
    const char* const* excludes;
    size_t exclude_count;
    uint32_t locale;
    uint32_t entries; /* of a table made anew; 0: twice what is kept */
    uint32_t threads;
    int dry_run;
    const char* const* listfiles;
    size_t listfile_count;
    /* The selection's rest. */
    const char* rules_file; /* a build file (one option a line: `mode 23`, `rule *.wav=0`,
                               `exclude *.tmp`, `exclude-vcs`, `locale 409`, `codepage 1252`),
                               applied over the fields: its mode, locale and code page replace
                               theirs, its rules and excludes go behind theirs */
    int exclude_vcs;        /* leave out what version control keeps (.git, .svn, ...) */
    uint32_t code_page;     /* of the names; 0: the platform's default */
    /* Of an archive the sync makes: the (attributes) it gets, QUENTAR_ATTRIBUTES_* or'ed; 0 for
     * none. An archive that has one keeps its own. */
    uint32_t attributes;
    /* Nonzero: every file's content compared (by the MD5 (attributes) records where it does),
     * no quick check by size and time. */
    int checksum;
} quentar_sync_options;
#define QUENTAR_SYNC_OPTIONS_INIT \
    {sizeof(quentar_sync_options), 0, NULL, 0, NULL, 0, 0, 0, 0, 0, NULL, 0, NULL, 0, 0, 0, 0}
enum {
    QUENTAR_ATTRIBUTES_CRC32 = 0x1,
    QUENTAR_ATTRIBUTES_TIME = 0x2,
    QUENTAR_ATTRIBUTES_MD5 = 0x4
};

/* Lines of text a call reports (quentar_report_line and the functions beside it). */
QUENTAR_API size_t quentar_report_line_count(const quentar_report* report);
QUENTAR_API const char* quentar_report_line(const quentar_report* report, size_t index);
/* Sync: 1 when there was nothing to change (a dry run that would change something gives 0).
 * Verify: 1 for a sound archive (that matches the tree). Copy: 1 when the destination was
 * written. Extract all: 1 when nothing was refused or failed and no stop came. */
QUENTAR_API int quentar_report_ok(const quentar_report* report);
/* Verify: the blocks stored in a kind that cannot be read here (a sector type of another tool's
 * compression, say), one a line naming the entry and the type: not damage, and not checked. */
QUENTAR_API size_t quentar_report_unreadable_count(const quentar_report* report);
QUENTAR_API const char* quentar_report_unreadable(const quentar_report* report, size_t index);
QUENTAR_API void quentar_report_free(quentar_report* report);

enum { QUENTAR_SYNC_NOTHING = 0, QUENTAR_SYNC_IN_PLACE = 1, QUENTAR_SYNC_REWRITE = 2, QUENTAR_SYNC_MADE = 3 };

typedef struct quentar_sync_counts {
    uint32_t added;
    uint32_t replaced;
    uint32_t removed;
    uint32_t kept;
    uint32_t unnamed; /* entries without a known name, kept */
    int way;          /* QUENTAR_SYNC_* */
} quentar_sync_counts;

/* The archive made to hold exactly the files of `tree` (made when it does not exist). `counts`
 * and `report` (its lines: what was done besides, then "add NAME", "replace NAME", "remove NAME",
 * "rename OLD to NEW") may be NULL. */
QUENTAR_API int quentar_sync(const char* archive, const char* tree,
                             const quentar_sync_options* options, quentar_sync_counts* counts,
                             quentar_report** report, quentar_error** error);

/* The archive written anew with only what lookups reach; `entries` 0 keeps the table's size. */
QUENTAR_API int quentar_compact(const char* archive, uint32_t entries, quentar_error** error);

/* Every problem of the archive, and with `against` (NULL for none) every file that differs
 * from that folder, as lines of `report`; quentar_report_ok tells whether there were none. */
QUENTAR_API int quentar_verify(const char* archive, const char* against, uint32_t threads,
                               quentar_report** report, quentar_error** error);

typedef struct quentar_verify_options {
    size_t struct_size;
    const char* against; /* a folder to compare with; NULL for none */
    uint32_t threads;
    int compare_modes; /* a file not stored in the mode the selection gives is a difference */
    const char* const* listfiles;
    size_t listfile_count;
    /* The files of `against` that quentar_sync with this selection would take, in its modes:
     * as quentar_sync_options has them. */
    uint32_t mode;
    const quentar_rule* rules;
    size_t rule_count;
    const char* const* excludes;
    size_t exclude_count;
    uint32_t locale;
    const char* rules_file;
    int exclude_vcs;
    uint32_t code_page;
} quentar_verify_options;
#define QUENTAR_VERIFY_OPTIONS_INIT \
    {sizeof(quentar_verify_options), NULL, 0, 0, NULL, 0, 0, NULL, 0, NULL, 0, 0, NULL, 0, 0}

/* quentar_verify with options. */
QUENTAR_API int quentar_verify_with(const char* archive, const quentar_verify_options* options,
                                    quentar_report** report, quentar_error** error);

/* ---- Copy ---- */

typedef struct quentar_copy_options {
    size_t struct_size;
    const char* const* names; /* names and patterns of the source's entries; none: every entry
                                 of `locale` a listfile names, the source's listfile left out */
    size_t name_count;
    uint32_t locale;
    uint32_t code_page;           /* of the names: a pattern's `?`; 0: the platform's default */
    const char* const* listfiles; /* more names of the source's entries */
    size_t listfile_count;
    int dry_run;                /* choose and check, write nothing */
    uint32_t wait_milliseconds; /* 0: the default */
} quentar_copy_options;
#define QUENTAR_COPY_OPTIONS_INIT {sizeof(quentar_copy_options), NULL, 0, 0, 0, NULL, 0, 0, 0}

typedef struct quentar_copy_counts {
    uint32_t copied;
    uint32_t unnamed; /* entries of the locale no listfile names: not copied (no names given) */
    int written;
} quentar_copy_counts;

/* The entries of the archive `source` that `options` choose copied into the archive
 * `destination` as they are stored (neither decompressed nor compressed again), in one update in
 * place, replacing those of the same names and locale. QUENTAR_E_NOT_FOUND naming a name that
 * reaches nothing; QUENTAR_E_REFUSED naming an entry that cannot be copied as it is stored;
 * nothing is written then. `counts` and `report` (the names copied, one a line) may be NULL. */
QUENTAR_API int quentar_copy(const char* source, const char* destination,
                             const quentar_copy_options* options, quentar_copy_counts* counts,
                             quentar_report** report, quentar_error** error);

#ifdef __cplusplus
}
#endif

#endif
