/* quentar.h as a C99 program sees it: compiled with every warning as an error (tests/api). */
#include <quentar/quentar.h>

#if QUENTAR_VERSION_NUMBER < 10300
#error "the C API came with 1.3.0"
#endif

/* Starts each options struct from its initializer macro, fills fields of the plain structs and
   folds values from them into one int, so the types, macros and constants must all compile as C.
   The prototype stands ahead of the definition for warnings about undeclared external functions. */
int quentar_header_check(void);

int quentar_header_check(void) {
    quentar_open_options open = QUENTAR_OPEN_OPTIONS_INIT;
    quentar_edit_options edit = QUENTAR_EDIT_OPTIONS_INIT;
    quentar_sync_options sync = QUENTAR_SYNC_OPTIONS_INIT;
    quentar_verify_options verify = QUENTAR_VERIFY_OPTIONS_INIT;
    quentar_copy_options copy = QUENTAR_COPY_OPTIONS_INIT;
    quentar_extract_options extract = QUENTAR_EXTRACT_OPTIONS_INIT;
    quentar_entry entry;
    quentar_rule rule;
    quentar_sync_counts counts;
    rule.pattern = "*.txt";
    rule.mode = QUENTAR_MODE_COMPRESS | QUENTAR_MODE_ENCRYPT_ADJUSTED;
    sync.rules = &rule;
    sync.rule_count = 1;
    entry.size = 0;
    counts.way = QUENTAR_SYNC_NOTHING;
    verify.rules = &rule;
    verify.rule_count = 1;
    /* Reading the locals back keeps them from counting as set but unused. */
    return (int)(open.struct_size + edit.struct_size + sync.struct_size + verify.struct_size +
                 copy.struct_size + extract.struct_size + entry.size) +
           counts.way + QUENTAR_E_OUT_OF_MEMORY;
}
