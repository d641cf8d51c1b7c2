/* list_archive ARCHIVE [NAME]: the entries of an MPQ archive, each with its size, the bytes it
 * takes in the archive and how it is stored; then the entry NAME (by default the first entry
 * a listfile names) read whole, its size and first bytes shown.
 *
 * Exit status: 0 done, 1 the library failed (its message on standard error), 2 wrong usage.
 * A small C99 program over the quentar library's C API (include/quentar/quentar.h). */
#include <inttypes.h>
#include <quentar/quentar.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Prints each line of the error's message behind the program's name, frees the error. */
static int failed(quentar_error* error) {
    const char* message = quentar_error_message(error);
    while (*message != '\0') {
        const char* end = strchr(message, '\n');
        size_t length = end != NULL ? (size_t)(end - message) : strlen(message);
        fprintf(stderr, "list_archive: %.*s\n", (int)length, message);
        message += length;
        if (*message == '\n') ++message;
    }
    quentar_error_free(error);
    return 1;
}

static void print_entry(const quentar_entry* entry) {
    if (entry->name != NULL) {
        fputs(entry->name, stdout);
    } else {
        /* No listfile names it: the two hashes of its name are all there is. */
        printf("(unnamed %08" PRIX32 " %08" PRIX32 ")", entry->hash_a, entry->hash_b);
    }
    if (entry->locale != 0) printf(" (locale 0x%04" PRIX32 ")", entry->locale);
    printf(": %" PRIu64 " bytes, %" PRIu64 " stored, %s\n", entry->size, entry->stored_size,
           entry->mode_text);
}

int main(int argc, char** argv) {
    quentar_archive* archive = NULL;
    quentar_error* error = NULL;
    quentar_entry entry;
    const char* name = NULL;
    unsigned char* data = NULL;
    size_t size = 0;
    size_t count;
    size_t i;

    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: list_archive ARCHIVE [NAME]\n");
        return 2;
    }
    if (quentar_archive_open(argv[1], NULL, &archive, &error) != QUENTAR_OK) return failed(error);

    count = quentar_archive_entry_count(archive);
    printf("%zu entries\n", count);
    for (i = 0; i < count; ++i) {
        if (quentar_archive_entry(archive, i, &entry, &error) != QUENTAR_OK) {
            quentar_archive_close(archive);
            return failed(error);
        }
        print_entry(&entry);
        if (name == NULL && entry.name != NULL && entry.has_data) name = entry.name;
    }

    if (argc == 3) name = argv[2];
    if (name != NULL) {
        if (quentar_archive_find(archive, name, 0, &entry, &error) != QUENTAR_OK ||
            quentar_archive_read(archive, &entry, &data, &size, &error) != QUENTAR_OK) {
            quentar_archive_close(archive);
            return failed(error);
        }
        printf("%s: read %zu bytes, starting", entry.name, size);
        for (i = 0; i < size && i < 16; ++i) printf(" %02x", data[i]);
        printf("\n");
        quentar_free(data);
    }
    quentar_archive_close(archive);
    return 0;
}
