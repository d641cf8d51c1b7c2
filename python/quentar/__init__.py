r"""MPQ archives made, read, edited in place as one crash-safe update, synced with a tree of
files, compacted and verified: the quentar library's C API (quentar.h) through ctypes.

::

    import quentar

    quentar.new("mod.mpq", entries=1024)
    with quentar.open("mod.mpq", write=True) as edit:      # one update, made at the block's end
        edit.add("units\\footman.txt", b"...")               # data
        edit.add("maps\\one.w3m", "build/one.w3m", mode=0)   # a file, stored as it is
    with quentar.open("mod.mpq") as archive:                 # read only
        for entry in archive.entries():
            print(entry.name, entry.size, entry.mode_text)
        data = archive.read("units\\footman.txt")
    counts = quentar.sync("mod.mpq", "tree", rules=[("*.wav", 0)], exclude=["*.tmp"])
    report = quentar.verify("mod.mpq", against="tree")     # report.ok, report.lines
    quentar.copy("base.mpq", "mod.mpq", ["units\\*"])      # entries as they are stored

Every failure raises :class:`Error`, with the library's message and its ``code`` (a
:class:`Code`; the names are constants here too: ``quentar.E_NOT_FOUND``, ...).

The library is found on first use: the file ``QUENTAR_LIBRARY`` names when it is set (and then
only that); otherwise the one installed beside this package (in the package's folder, or in
the lib folder of the prefix it is installed below), then what
``ctypes.util.find_library("quentar")`` finds, then the system's usual library folders.
"""

from ._api import (
    ATTRIBUTES_CRC32,
    ATTRIBUTES_MD5,
    ATTRIBUTES_TIME,
    DEFAULT_MODE,
    MODE_COMPRESS,
    MODE_ENCRYPT,
    MODE_ENCRYPT_ADJUSTED,
    MODE_IMPLODE,
    Archive,
    CopyResult,
    Edit,
    Entry,
    ExtractResult,
    Reader,
    Report,
    SyncResult,
    SyncWay,
    compact,
    copy,
    install_interrupt_handlers,
    library_path,
    new,
    open,
    sync,
    verify,
    version,
    version_number,
)
from ._errors import Code, Error
from ._native import LibraryNotFoundError

OK = Code.OK
E_INVALID_ARGUMENT = Code.INVALID_ARGUMENT
E_NOT_FOUND = Code.NOT_FOUND
E_NOT_AN_ARCHIVE = Code.NOT_AN_ARCHIVE
E_INVALID_ARCHIVE = Code.INVALID_ARCHIVE
E_CUT_SHORT = Code.CUT_SHORT
E_BUSY = Code.BUSY
E_PERMISSION_DENIED = Code.PERMISSION_DENIED
E_ALREADY_EXISTS = Code.ALREADY_EXISTS
E_TABLES_FULL = Code.TABLES_FULL
E_TOO_LARGE = Code.TOO_LARGE
E_CHANGED = Code.CHANGED
E_READ_FAILED = Code.READ_FAILED
E_WRITE_FAILED = Code.WRITE_FAILED
E_DAMAGED = Code.DAMAGED
E_UNSUPPORTED = Code.UNSUPPORTED
E_REFUSED = Code.REFUSED
E_INTERRUPTED = Code.INTERRUPTED
E_OUT_OF_MEMORY = Code.OUT_OF_MEMORY

__all__ = [
    "ATTRIBUTES_CRC32",
    "ATTRIBUTES_MD5",
    "ATTRIBUTES_TIME",
    "Archive",
    "Code",
    "CopyResult",
    "DEFAULT_MODE",
    "Edit",
    "Entry",
    "Error",
    "ExtractResult",
    "LibraryNotFoundError",
    "MODE_COMPRESS",
    "MODE_ENCRYPT",
    "MODE_ENCRYPT_ADJUSTED",
    "MODE_IMPLODE",
    "Reader",
    "Report",
    "SyncResult",
    "SyncWay",
    "compact",
    "copy",
    "install_interrupt_handlers",
    "library_path",
    "new",
    "open",
    "sync",
    "verify",
    "version",
    "version_number",
    "OK",
    "E_INVALID_ARGUMENT",
    "E_NOT_FOUND",
    "E_NOT_AN_ARCHIVE",
    "E_INVALID_ARCHIVE",
    "E_CUT_SHORT",
    "E_BUSY",
    "E_PERMISSION_DENIED",
    "E_ALREADY_EXISTS",
    "E_TABLES_FULL",
    "E_TOO_LARGE",
    "E_CHANGED",
    "E_READ_FAILED",
    "E_WRITE_FAILED",
    "E_DAMAGED",
    "E_UNSUPPORTED",
    "E_REFUSED",
    "E_INTERRUPTED",
    "E_OUT_OF_MEMORY",
]
