"""The C library under the module: where it is found, and its functions as ctypes sees them.

Everything here mirrors include/quentar/quentar.h; the structs are laid out as that header
declares them, and each option struct's ``struct_size`` is set to the size this module knows,
so that a newer library reads it as the header of this version wrote it.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import sysconfig
import threading
from pathlib import Path
from typing import Any, Optional, Sequence

from ._errors import Error

#: The major version this module is written for: the shared library's SONAME carries it, and a
#: new major version may change what a program relies on.
ABI_MAJOR = 1
#: The oldest library with every call this module declares (1.3.0, the first with the C API).
LEAST_VERSION_NUMBER = 10300


class LibraryNotFoundError(OSError):
    """The quentar shared library could not be found or loaded (``QUENTAR_LIBRARY`` names it)."""


# ---- Structs of quentar.h ----

Handle = ctypes.c_void_p
Texts = ctypes.POINTER(ctypes.c_char_p)


class CEntry(ctypes.Structure):
    """``quentar_entry``."""

    _fields_ = [
        ("name", ctypes.c_char_p),
        ("locale", ctypes.c_uint32),
        ("has_data", ctypes.c_int),
        ("size", ctypes.c_uint64),
        ("stored_size", ctypes.c_uint64),
        ("flags", ctypes.c_uint32),
        ("mode", ctypes.c_uint32),
        ("mode_text", ctypes.c_char_p),
        ("hash_a", ctypes.c_uint32),
        ("hash_b", ctypes.c_uint32),
        ("ref", ctypes.c_uint32),
    ]


class OpenOptions(ctypes.Structure):
    """``quentar_open_options``."""

    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("listfiles", Texts),
        ("listfile_count", ctypes.c_size_t),
        ("accept_cut_short", ctypes.c_int),
        ("wait_milliseconds", ctypes.c_uint32),
    ]


class EditOptions(ctypes.Structure):
    """``quentar_edit_options``."""

    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("threads", ctypes.c_uint32),
        ("no_listfile", ctypes.c_int),
        ("listfiles", Texts),
        ("listfile_count", ctypes.c_size_t),
    ]


class Rule(ctypes.Structure):
    """``quentar_rule``."""

    _fields_ = [("pattern", ctypes.c_char_p), ("mode", ctypes.c_uint32)]


class SyncOptions(ctypes.Structure):
    """``quentar_sync_options``."""

    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("mode", ctypes.c_uint32),
        ("rules", ctypes.POINTER(Rule)),
        ("rule_count", ctypes.c_size_t),
        ("excludes", Texts),
        ("exclude_count", ctypes.c_size_t),
        ("locale", ctypes.c_uint32),
        ("entries", ctypes.c_uint32),
        ("threads", ctypes.c_uint32),
        ("dry_run", ctypes.c_int),
        ("listfiles", Texts),
        ("listfile_count", ctypes.c_size_t),
        # The selection's rest.
        ("rules_file", ctypes.c_char_p),
        ("exclude_vcs", ctypes.c_int),
        ("code_page", ctypes.c_uint32),
        ("attributes", ctypes.c_uint32),
        ("checksum", ctypes.c_int),
    ]


class VerifyOptions(ctypes.Structure):
    """``quentar_verify_options``."""

    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("against", ctypes.c_char_p),
        ("threads", ctypes.c_uint32),
        ("compare_modes", ctypes.c_int),
        ("listfiles", Texts),
        ("listfile_count", ctypes.c_size_t),
        ("mode", ctypes.c_uint32),
        ("rules", ctypes.POINTER(Rule)),
        ("rule_count", ctypes.c_size_t),
        ("excludes", Texts),
        ("exclude_count", ctypes.c_size_t),
        ("locale", ctypes.c_uint32),
        ("rules_file", ctypes.c_char_p),
        ("exclude_vcs", ctypes.c_int),
        ("code_page", ctypes.c_uint32),
    ]


class ExtractOptions(ctypes.Structure):
    """``quentar_extract_options``."""

    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("threads", ctypes.c_uint32),
        ("code_page", ctypes.c_uint32),
        ("into_folder", ctypes.c_int),
        ("flush", ctypes.c_int),
        ("locale", ctypes.c_uint32),
    ]


class ExtractCounts(ctypes.Structure):
    """``quentar_extract_counts``."""

    _fields_ = [
        ("extracted", ctypes.c_uint32),
        ("refused", ctypes.c_uint32),
        ("failed", ctypes.c_uint32),
        ("skipped", ctypes.c_uint32),
        ("unnamed", ctypes.c_uint32),
        ("interrupted", ctypes.c_int),
    ]


class CopyOptions(ctypes.Structure):
    """``quentar_copy_options``."""

    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("names", Texts),
        ("name_count", ctypes.c_size_t),
        ("locale", ctypes.c_uint32),
        ("code_page", ctypes.c_uint32),
        ("listfiles", Texts),
        ("listfile_count", ctypes.c_size_t),
        ("dry_run", ctypes.c_int),
        ("wait_milliseconds", ctypes.c_uint32),
    ]


class CopyCounts(ctypes.Structure):
    """``quentar_copy_counts``."""

    _fields_ = [
        ("copied", ctypes.c_uint32),
        ("unnamed", ctypes.c_uint32),
        ("written", ctypes.c_int),
    ]


class SyncCounts(ctypes.Structure):
    """``quentar_sync_counts``."""

    _fields_ = [
        ("added", ctypes.c_uint32),
        ("replaced", ctypes.c_uint32),
        ("removed", ctypes.c_uint32),
        ("kept", ctypes.c_uint32),
        ("unnamed", ctypes.c_uint32),
        ("way", ctypes.c_int),
    ]


def options(struct: type[ctypes.Structure], **fields: Any) -> ctypes.Structure:
    """An option struct with its ``struct_size`` set, the other fields as given (else zero)."""
    made = struct(**fields)
    made.struct_size = ctypes.sizeof(struct)
    return made


def text_array(texts: Sequence[bytes]) -> Any:
    """A ``const char* const*`` over `texts` (which the caller keeps alive), or NULL for none."""
    if not texts:
        return None
    return (ctypes.c_char_p * len(texts))(*texts)


# ---- The functions ----

_int = ctypes.c_int
_u32 = ctypes.c_uint32
_size = ctypes.c_size_t
_char_p = ctypes.c_char_p
_void_p = ctypes.c_void_p
_error_out = ctypes.POINTER(Handle)
_handle_out = ctypes.POINTER(Handle)
_entry_p = ctypes.POINTER(CEntry)

# name: (result type, argument types), as quentar.h declares them.
_PROTOTYPES: dict[str, tuple[Any, list[Any]]] = {
    "quentar_version": (_char_p, []),
    "quentar_version_number": (_int, []),
    "quentar_error_code": (_int, [Handle]),
    "quentar_error_message": (_char_p, [Handle]),
    "quentar_error_free": (None, [Handle]),
    "quentar_code_text": (_char_p, [_int]),
    "quentar_free": (None, [_void_p]),
    "quentar_install_interrupt_handlers": (None, []),
    "quentar_create": (_int, [_char_p, _u32, _u32, _u32, _error_out]),
    "quentar_archive_open": (_int, [_char_p, ctypes.POINTER(OpenOptions), _handle_out, _error_out]),
    "quentar_archive_close": (None, [Handle]),
    "quentar_archive_entry_count": (_size, [Handle]),
    "quentar_archive_entry": (_int, [Handle, _size, _entry_p, _error_out]),
    "quentar_archive_find": (_int, [Handle, _char_p, _u32, _entry_p, _error_out]),
    "quentar_archive_read": (
        _int,
        [Handle, _entry_p, ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)),
         ctypes.POINTER(_size), _error_out],
    ),
    "quentar_archive_extract": (_int, [Handle, _entry_p, _char_p, _error_out]),
    "quentar_archive_extract_with": (
        _int, [Handle, _entry_p, _char_p, ctypes.POINTER(ExtractOptions), _error_out]),
    "quentar_archive_extract_all": (
        _int,
        [Handle, _char_p, ctypes.POINTER(ExtractOptions), ctypes.POINTER(ExtractCounts),
         _handle_out, _error_out],
    ),
    "quentar_archive_sector_types": (
        _int,
        [Handle, _entry_p, ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)),
         ctypes.POINTER(_size), _error_out],
    ),
    "quentar_reader_open": (_int, [Handle, _entry_p, _handle_out, _error_out]),
    "quentar_reader_read": (_int, [Handle, _void_p, _size, ctypes.POINTER(_size), _error_out]),
    "quentar_reader_close": (None, [Handle]),
    "quentar_edit_begin": (_int, [_char_p, ctypes.POINTER(EditOptions), _handle_out, _error_out]),
    "quentar_edit_add_file": (_int, [Handle, _char_p, _char_p, _u32, _u32, _error_out]),
    "quentar_edit_add_data": (_int, [Handle, _char_p, _void_p, _size, _u32, _u32, _error_out]),
    "quentar_edit_remove": (_int, [Handle, _char_p, _u32, _error_out]),
    "quentar_edit_rename": (_int, [Handle, _char_p, _char_p, _u32, _error_out]),
    "quentar_edit_rename_folder": (
        _int, [Handle, _char_p, _char_p, _u32, ctypes.POINTER(_size), _error_out]),
    "quentar_edit_commit": (_int, [Handle, _error_out]),
    "quentar_edit_free": (None, [Handle]),
    "quentar_report_line_count": (_size, [Handle]),
    "quentar_report_line": (_char_p, [Handle, _size]),
    "quentar_report_ok": (_int, [Handle]),
    "quentar_report_unreadable_count": (_size, [Handle]),
    "quentar_report_unreadable": (_char_p, [Handle, _size]),
    "quentar_report_free": (None, [Handle]),
    "quentar_sync": (
        _int,
        [_char_p, _char_p, ctypes.POINTER(SyncOptions), ctypes.POINTER(SyncCounts), _handle_out,
         _error_out],
    ),
    "quentar_compact": (_int, [_char_p, _u32, _error_out]),
    "quentar_verify": (_int, [_char_p, _char_p, _u32, _handle_out, _error_out]),
    "quentar_verify_with": (
        _int, [_char_p, ctypes.POINTER(VerifyOptions), _handle_out, _error_out]),
    "quentar_copy": (
        _int,
        [_char_p, _char_p, ctypes.POINTER(CopyOptions), ctypes.POINTER(CopyCounts), _handle_out,
         _error_out],
    ),
}


# ---- Finding the library ----

def _file_names() -> list[str]:
    """The library's file names on this system, the one of this major version first."""
    if sys.platform == "win32":
        return ["quentar.dll", "libquentar.dll"]
    if sys.platform == "darwin":
        return [f"libquentar.{ABI_MAJOR}.dylib", "libquentar.dylib"]
    return [f"libquentar.so.{ABI_MAJOR}", "libquentar.so"]


def _usual_dirs() -> list[Path]:
    """The system's usual library folders."""
    if sys.platform == "win32":
        return []
    multiarch = sysconfig.get_config_var("MULTIARCH") or ""
    dirs = []
    for prefix in ("/usr/local", "/usr"):
        if multiarch:
            dirs.append(Path(prefix, "lib", multiarch))
        dirs += [Path(prefix, "lib64"), Path(prefix, "lib")]
    if sys.platform == "darwin":
        dirs.append(Path("/opt/homebrew/lib"))
    return dirs


def _package_dirs() -> list[Path]:
    """Where an installed layout puts the library beside this package: in the package itself,
    or in the lib (bin for a DLL) folder of the prefix the package lies below, as in
    PREFIX/lib/pythonX.Y/site-packages/quentar or PREFIX/lib/python3/dist-packages/quentar."""
    here = Path(__file__).resolve().parent
    multiarch = sysconfig.get_config_var("MULTIARCH") or ""
    dirs = [here]
    for above in list(here.parents)[:4]:
        dirs.append(above)
        for sub in ("lib", "lib64", multiarch, "bin"):
            if sub:
                dirs.append(above / sub)
    return dirs


def _candidates() -> list[str]:
    """Every place to try, in order, after QUENTAR_LIBRARY."""
    found: list[str] = []
    for folder in _package_dirs():
        found += [str(folder / name) for name in _file_names() if (folder / name).is_file()]
    system = ctypes.util.find_library("quentar")
    if system:
        found.append(system)
    for folder in _usual_dirs():
        found += [str(folder / name) for name in _file_names() if (folder / name).is_file()]
    return list(dict.fromkeys(found))


def _declare(library: ctypes.CDLL) -> None:
    for name, (result, arguments) in _PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments


def _load(path: str) -> ctypes.CDLL:
    """The library at `path`, checked to be of a version this module can use."""
    library = ctypes.CDLL(path)
    try:
        _declare(library)
    except AttributeError as missing:
        raise LibraryNotFoundError(f"{path}: not the quentar library ({missing})") from None
    number = library.quentar_version_number()
    if number // 10000 != ABI_MAJOR or number < LEAST_VERSION_NUMBER:
        version = library.quentar_version().decode("ascii", "replace")
        raise LibraryNotFoundError(
            f"{path}: quentar {version}; this module needs {ABI_MAJOR}.x from "
            f"{LEAST_VERSION_NUMBER // 10000}.{LEAST_VERSION_NUMBER // 100 % 100}"
        )
    return library


def locate() -> ctypes.CDLL:
    """The library named by ``QUENTAR_LIBRARY`` when that is set (and then only it), else the
    installed one: beside this package, then what ctypes.util.find_library("quentar") finds,
    then the system's usual library folders."""
    named = os.environ.get("QUENTAR_LIBRARY")
    if named:
        try:
            return _load(named)
        except OSError as failure:
            raise LibraryNotFoundError(f"QUENTAR_LIBRARY={named}: {failure}") from None
    tried: list[str] = []
    for candidate in _candidates():
        try:
            return _load(candidate)
        except OSError as failure:
            tried.append(f"{candidate}: {failure}")
    raise LibraryNotFoundError(
        "the quentar library (" + " or ".join(_file_names()) + ") was not found"
        + ("; tried " + "; ".join(tried) if tried else "")
        + "; set QUENTAR_LIBRARY to its path"
    )


_library: Optional[ctypes.CDLL] = None
_library_lock = threading.Lock()


def library() -> ctypes.CDLL:
    """The loaded library, found on first use."""
    global _library
    if _library is None:
        with _library_lock:
            if _library is None:
                _library = locate()
    return _library


# ---- Calls ----

def call(name: str, *arguments: Any) -> None:
    """Calls `name` with `arguments` and its error parameter; a failure raises the module's
    Error with the library's code and message."""
    error = Handle()
    code = getattr(library(), name)(*arguments, ctypes.byref(error))
    if code == 0:
        return
    lib = library()
    if error.value:
        code = lib.quentar_error_code(error)
        message = lib.quentar_error_message(error).decode("utf-8", "surrogateescape")
        lib.quentar_error_free(error)
    else:
        message = lib.quentar_code_text(code).decode("utf-8", "surrogateescape")
    raise Error(code, message)
