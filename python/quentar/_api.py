"""The handles of quentar.h as Python objects: an archive opened for reading, a reader of one
entry, an edit in place; and the calls that take a path (new, sync, compact, verify)."""

from __future__ import annotations

import ctypes
import enum
import io
import os
import sys
from dataclasses import dataclass
from typing import Any, Iterable, Literal, Mapping, Optional, Sequence, Union, overload

from . import _native
from ._native import CEntry, Handle, call, library

#: A path as the module takes it.
StrPath = Union[str, "os.PathLike[str]"]
#: Bytes to store: anything with the buffer protocol of bytes.
Data = Union[bytes, bytearray, memoryview]

#: The mode word's bits (QUENTAR_MODE_*): how a file is stored.
MODE_ENCRYPT = 0x01
MODE_ENCRYPT_ADJUSTED = 0x02
MODE_IMPLODE = 0x10
MODE_COMPRESS = 0x20
#: The mode the module stores files in unless told otherwise: compressed behind a type byte,
#: encrypted with the key that follows the position.
DEFAULT_MODE = MODE_COMPRESS | MODE_ENCRYPT_ADJUSTED | MODE_ENCRYPT


def _path(path: Union[StrPath, bytes]) -> bytes:
    """A path in the form the library's C calls take: UTF-8 on Windows, the file system's
    bytes elsewhere."""
    if sys.platform == "win32":
        return os.fsdecode(path).encode("utf-8")
    return os.fsencode(path)


def _name(name: Union[str, bytes]) -> bytes:
    """A name in an archive as the library takes it."""
    return name if isinstance(name, bytes) else name.encode("utf-8", "surrogateescape")


def _text(raw: Optional[bytes]) -> Optional[str]:
    """A text the library hands out; bytes that are not UTF-8 survive as surrogates, so that
    the name given back reaches the same entry."""
    return None if raw is None else raw.decode("utf-8", "surrogateescape")


def _names(items: Iterable[Union[str, bytes]]) -> list[bytes]:
    return [_name(item) for item in items]


def _paths(items: Iterable[Union[StrPath, bytes]]) -> list[bytes]:
    return [_path(item) for item in items]


# ---- Entries ----


@dataclass(frozen=True)
class Entry:
    """One entry of an archive, as the library describes it.

    ``name`` is None where no listfile names the entry. ``flags`` is the block's flags word,
    ``mode`` the mode word that stores a file so and ``mode_text`` the same in words;
    ``has_data`` tells whether its block is in the block table. ``hash_a``, ``hash_b`` and
    ``ref`` identify the entry within its archive: an Entry is valid only for the archive that
    handed it out.
    """

    name: Optional[str]
    size: int
    stored_size: int
    flags: int
    mode: int
    mode_text: str
    locale: int
    hash_a: int
    hash_b: int
    has_data: bool
    ref: int

    @classmethod
    def _of(cls, entry: CEntry) -> "Entry":
        return cls(
            name=_text(entry.name),
            size=entry.size,
            stored_size=entry.stored_size,
            flags=entry.flags,
            mode=entry.mode,
            mode_text=_text(entry.mode_text) or "",
            locale=entry.locale,
            hash_a=entry.hash_a,
            hash_b=entry.hash_b,
            has_data=bool(entry.has_data),
            ref=entry.ref,
        )

    def _c(self) -> CEntry:
        """The quentar_entry the library handed out, given back (it checks every field it
        needs against its own record)."""
        entry = CEntry()
        entry.name = None if self.name is None else _name(self.name)
        entry.locale = self.locale
        entry.has_data = int(self.has_data)
        entry.size = self.size
        entry.stored_size = self.stored_size
        entry.flags = self.flags
        entry.mode = self.mode
        entry.hash_a = self.hash_a
        entry.hash_b = self.hash_b
        entry.ref = self.ref
        return entry


# ---- Reading ----


class Archive:
    """An archive opened for reading (``quentar.open(path)``); a context manager that closes it.

    One Archive may be read from several threads at once.
    """

    def __init__(self, path: StrPath, *, listfiles: Sequence[StrPath] = (),
                 accept_cut_short: bool = False, wait_milliseconds: int = 0) -> None:
        self.path = os.fspath(path)
        self._handle: Optional[Handle] = None
        names = _paths(listfiles)
        given = _native.options(
            _native.OpenOptions,
            listfiles=_native.text_array(names),
            listfile_count=len(names),
            accept_cut_short=int(accept_cut_short),
            wait_milliseconds=wait_milliseconds,
        )
        handle = Handle()
        call("quentar_archive_open", _path(path), ctypes.byref(given), ctypes.byref(handle))
        self._handle = handle

    def _open(self) -> Handle:
        if self._handle is None:
            raise ValueError(f"{self.path}: the archive is closed")
        return self._handle

    def close(self) -> None:
        """Closes the archive; readers opened from it go on."""
        if self._handle is not None:
            library().quentar_archive_close(self._handle)
            self._handle = None

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> "Archive":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            self.close()

    def __repr__(self) -> str:
        return f"<quentar.Archive {self.path!r}{' closed' if self.closed else ''}>"

    def __len__(self) -> int:
        """The number of entries."""
        return int(library().quentar_archive_entry_count(self._open()))

    def entries(self) -> list[Entry]:
        """Every entry: the named ones sorted by name, then the unnamed ones."""
        handle = self._open()
        found = []
        entry = CEntry()
        for index in range(library().quentar_archive_entry_count(handle)):
            call("quentar_archive_entry", handle, index, ctypes.byref(entry))
            found.append(Entry._of(entry))
        return found

    def find(self, name: Union[str, bytes], locale: int = 0) -> Entry:
        """The entry of `name` in `locale`; Error with NOT_FOUND when there is none."""
        entry = CEntry()
        call("quentar_archive_find", self._open(), _name(name), locale, ctypes.byref(entry))
        return Entry._of(entry)

    def _entry(self, name: Union[str, bytes, Entry], locale: int) -> CEntry:
        return name._c() if isinstance(name, Entry) else self.find(name, locale)._c()

    def read(self, name: Union[str, bytes, Entry], locale: int = 0) -> bytes:
        """The entry's bytes, whole."""
        entry = self._entry(name, locale)
        data = ctypes.POINTER(ctypes.c_ubyte)()
        size = ctypes.c_size_t()
        call("quentar_archive_read", self._open(), ctypes.byref(entry), ctypes.byref(data),
             ctypes.byref(size))
        try:
            return ctypes.string_at(data, size.value)
        finally:
            library().quentar_free(data)

    def extract(self, name: Union[str, bytes, Entry], out_path: StrPath, locale: int = 0, *,
                into_folder: bool = False) -> None:
        """The entry's bytes into the file `out_path` ("-": standard output), which is replaced
        only once whole. With ``into_folder``, a folder at `out_path` takes the file under the
        last part of the entry's name, as cp copies into a folder (else a folder is refused)."""
        entry = self._entry(name, locale)
        if not into_folder:
            call("quentar_archive_extract", self._open(), ctypes.byref(entry), _path(out_path))
            return
        given = _native.options(_native.ExtractOptions, into_folder=1)
        call("quentar_archive_extract_with", self._open(), ctypes.byref(entry), _path(out_path),
             ctypes.byref(given))

    def extract_all(self, folder: StrPath, *, locale: int = 0, threads: int = 0,
                    flush: bool = False, code_page: int = 0) -> "ExtractResult":
        """Every named entry (one a name: in `locale`, else the neutral one, else the name's
        lowest; the archive's listfile left out) as a file below `folder`, made where it is
        missing, each under its name with ``\\`` read as a folder separator. A name that would
        land outside the folder is refused, an entry that cannot be read fails: each is a line
        of the result, whose ``ok`` tells whether there were none. Error only where nothing can
        be begun (the folder cannot be made)."""
        given = _native.options(_native.ExtractOptions, threads=threads, code_page=code_page,
                                flush=int(flush), locale=locale)
        counts = _native.ExtractCounts()
        report = Handle()
        call("quentar_archive_extract_all", self._open(), _path(folder), ctypes.byref(given),
             ctypes.byref(counts), ctypes.byref(report))
        lines = _report(report).lines if report.value else ()
        return ExtractResult(extracted=counts.extracted, refused=counts.refused,
                             failed=counts.failed, skipped=counts.skipped,
                             unnamed=counts.unnamed, interrupted=bool(counts.interrupted),
                             lines=lines)

    def sector_types(self, name: Union[str, bytes, Entry], locale: int = 0) -> bytes:
        """The type bytes of the entry's compressed sectors, each once in ascending order
        (0x08 implode, 0x02 zlib, 0x10 bzip2, or a kind not read here); empty for an entry
        without them."""
        entry = self._entry(name, locale)
        types = ctypes.POINTER(ctypes.c_ubyte)()
        count = ctypes.c_size_t()
        call("quentar_archive_sector_types", self._open(), ctypes.byref(entry),
             ctypes.byref(types), ctypes.byref(count))
        try:
            return ctypes.string_at(types, count.value) if count.value else b""
        finally:
            library().quentar_free(types)

    def reader(self, name: Union[str, bytes, Entry], locale: int = 0) -> "Reader":
        """A file-like object that reads the entry's bytes in pieces; it keeps what it needs of
        the archive, so it may outlive it."""
        entry = self._entry(name, locale)
        handle = Handle()
        call("quentar_reader_open", self._open(), ctypes.byref(entry), ctypes.byref(handle))
        return Reader(handle, _text(entry.name) or "")


class Reader(io.RawIOBase):
    """An entry's bytes pulled in pieces (``Archive.reader``): a raw, read-only stream, so that
    ``read(n)``, ``readall()``, ``readinto()`` and ``io.BufferedReader`` work as on a file.

    A Reader belongs to one thread at a time.
    """

    def __init__(self, handle: Handle, name: str) -> None:
        super().__init__()
        self._handle: Optional[Handle] = handle
        self.name = name

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        """Up to len(buffer) bytes into `buffer`; 0 at the end."""
        if self._handle is None:
            raise ValueError("read from a closed reader")
        view = memoryview(buffer).cast("B")
        if not view:
            return 0
        if view.readonly:
            raise TypeError("readinto needs a writable buffer")
        target = (ctypes.c_char * len(view)).from_buffer(view)
        got = ctypes.c_size_t()
        call("quentar_reader_read", self._handle, target, len(view), ctypes.byref(got))
        return got.value

    def close(self) -> None:
        """Lets the entry go (io.IOBase also closes a reader that is collected)."""
        if getattr(self, "_handle", None) is not None:
            library().quentar_reader_close(self._handle)
            self._handle = None
        super().close()


# ---- One edit in place ----


def _bytes_of(data: Data) -> tuple[Any, int]:
    """`data` as a pointer the library copies from, and its size in bytes; a buffer it cannot
    point into (read-only, not contiguous) is copied here first."""
    if isinstance(data, bytes):
        return data, len(data)
    view = memoryview(data)
    if view.readonly or not view.c_contiguous:
        copy = view.tobytes()
        return copy, len(copy)
    return (ctypes.c_char * view.nbytes).from_buffer(view), view.nbytes


class Edit:
    """One edit of an archive in place (``quentar.open(path, write=True)``).

    Used in a ``with`` block, the edit is committed when the block ends normally and dropped,
    writing nothing, when it ends by an exception. The commit writes every change as one
    update that leaves the old archive or the whole new one. An Edit belongs to one thread at a
    time.
    """

    def __init__(self, path: StrPath, *, listfiles: Sequence[StrPath] = (), threads: int = 0,
                 keep_listfile: bool = True) -> None:
        self.path = os.fspath(path)
        self._handle: Optional[Handle] = None
        names = _paths(listfiles)
        given = _native.options(
            _native.EditOptions,
            threads=threads,
            no_listfile=int(not keep_listfile),
            listfiles=_native.text_array(names),
            listfile_count=len(names),
        )
        handle = Handle()
        call("quentar_edit_begin", _path(path), ctypes.byref(given), ctypes.byref(handle))
        self._handle = handle

    def _open(self) -> Handle:
        if self._handle is None:
            raise ValueError(f"{self.path}: the edit is committed or dropped")
        return self._handle

    @property
    def closed(self) -> bool:
        """Whether the edit is committed or dropped."""
        return self._handle is None

    def add(self, name: Union[str, bytes], data_or_path: Union[Data, StrPath],
            mode: int = DEFAULT_MODE, locale: int = 0) -> None:
        """Stores `data_or_path` as `name` (spelled so in the listfile) with the mode word
        `mode`: bytes, bytearray or memoryview are the data itself (copied); a str or
        os.PathLike is the path of a file, which must not change until the commit. A file of
        the same name and locale is replaced."""
        handle = self._open()
        if isinstance(data_or_path, (bytes, bytearray, memoryview)):
            data, size = _bytes_of(data_or_path)
            call("quentar_edit_add_data", handle, _name(name), data, size, mode, locale)
        elif isinstance(data_or_path, (str, os.PathLike)):
            call("quentar_edit_add_file", handle, _name(name), _path(data_or_path), mode, locale)
        else:
            raise TypeError(
                "add takes bytes, bytearray or memoryview (the data) or str or os.PathLike (a "
                f"path), not {type(data_or_path).__name__}"
            )

    def remove(self, name: Union[str, bytes], locale: int = 0) -> None:
        """Releases the entry of `name` in `locale`; Error with NOT_FOUND when there is none."""
        call("quentar_edit_remove", self._open(), _name(name), locale)

    def rename(self, old: Union[str, bytes], new: Union[str, bytes], locale: int = 0) -> int:
        """Gives the entry of `old` in `locale` the name `new`; a folder (`old` and `new` ending
        in ``\\`` or ``/``) gives every named entry of `locale` below it the same name below
        `new`, all or none (NOT_FOUND when none lies below it, ALREADY_EXISTS where a new name
        is another entry's). Returns how many entries were renamed."""
        old_name, new_name = _name(old), _name(new)
        if old_name.endswith((b"\\", b"/")):
            renamed = ctypes.c_size_t()
            call("quentar_edit_rename_folder", self._open(), old_name, new_name, locale,
                 ctypes.byref(renamed))
            return renamed.value
        call("quentar_edit_rename", self._open(), old_name, new_name, locale)
        return 1

    def commit(self) -> None:
        """Writes every change as one update. The edit is spent afterwards, whatever the
        outcome."""
        handle = self._open()
        try:
            call("quentar_edit_commit", handle)
        finally:
            self.drop()

    def drop(self) -> None:
        """Ends the edit without writing what was not committed."""
        if self._handle is not None:
            library().quentar_edit_free(self._handle)
            self._handle = None

    close = drop

    def __enter__(self) -> "Edit":
        return self

    def __exit__(self, kind: Optional[type], *_: object) -> None:
        if kind is None and self._handle is not None:
            self.commit()
        else:
            self.drop()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            self.drop()

    def __repr__(self) -> str:
        return f"<quentar.Edit {self.path!r}{' closed' if self.closed else ''}>"


@overload
def open(path: StrPath, write: Literal[False] = ..., *, listfiles: Sequence[StrPath] = (),
         accept_cut_short: bool = ..., wait_milliseconds: int = ...) -> Archive: ...
@overload
def open(path: StrPath, write: Literal[True], *, listfiles: Sequence[StrPath] = (),
         threads: int = ..., keep_listfile: bool = ...) -> Edit: ...
def open(path: StrPath, write: bool = False, *, listfiles: Sequence[StrPath] = (),
         **options: Any) -> Union[Archive, Edit]:
    """The archive at `path` opened for reading (an :class:`Archive`), or with ``write=True``
    one edit of it in place (an :class:`Edit`, committed at the end of its ``with`` block).

    `listfiles` are files of more names, one a line. Reading also takes ``accept_cut_short``
    (read tables that reach past the file's end as far as they go) and ``wait_milliseconds``
    (for a program that writes the archive; 0: the library's default); an edit takes
    ``threads`` (compression threads; 0: every processor) and ``keep_listfile`` (False leaves
    the archive's (listfile) as it is).
    """
    if write:
        return Edit(path, listfiles=listfiles, **options)
    return Archive(path, listfiles=listfiles, **options)


# ---- A new archive, sync, compact, verify ----


def new(path: StrPath, entries: int = 1024, sector_shift: int = 3, offset: int = 0) -> None:
    """Makes an empty archive at `path`, which must not exist (Error with ALREADY_EXISTS):
    `entries` hash entries (a power of two), sectors of 512 << `sector_shift` bytes, `offset`
    zero bytes (a multiple of 256) ahead of the header."""
    call("quentar_create", _path(path), entries, sector_shift, offset)


@dataclass(frozen=True)
class Report:
    """Lines of text a call reports, and whether all is well: for verify, a sound archive (that
    matches the tree it was compared with) and no lines."""

    ok: bool
    lines: tuple[str, ...]
    #: verify: blocks stored in a kind that cannot be read here (another tool's compression),
    #: one a line naming the entry and the type: not damage, and not checked.
    unreadable: tuple[str, ...] = ()

    def __str__(self) -> str:
        return "\n".join(self.lines)


def _report(handle: Handle) -> Report:
    lib = library()
    try:
        lines = tuple(
            _text(lib.quentar_report_line(handle, index)) or ""
            for index in range(lib.quentar_report_line_count(handle))
        )
        unreadable = tuple(
            _text(lib.quentar_report_unreadable(handle, index)) or ""
            for index in range(lib.quentar_report_unreadable_count(handle))
        )
        return Report(ok=bool(lib.quentar_report_ok(handle)), lines=lines, unreadable=unreadable)
    finally:
        lib.quentar_report_free(handle)


class SyncWay(enum.IntEnum):
    """How a sync wrote the archive (QUENTAR_SYNC_*)."""

    NOTHING = 0  # the archive already held the tree
    IN_PLACE = 1  # one update in place
    REWRITE = 2  # written anew beside the old one and put in its place
    MADE = 3  # made, as it did not exist


@dataclass(frozen=True)
class SyncResult:
    """What a sync did (or, on a dry run, would do): the counts of files added, replaced,
    removed and kept, entries without a known name kept, the way it wrote, and its lines
    ("add NAME", "replace NAME", "remove NAME", notes)."""

    added: int
    replaced: int
    removed: int
    kept: int
    unnamed: int
    way: Union[SyncWay, int]
    lines: tuple[str, ...]


# The values an (attributes) file records (quentar_sync's `attributes`).
ATTRIBUTES_CRC32 = 0x1
ATTRIBUTES_TIME = 0x2
ATTRIBUTES_MD5 = 0x4


Rules = Union[Iterable[tuple[str, int]], Mapping[str, int]]


def _selection(mode: int, rules: Rules, exclude: Iterable[str], locale: int,
               rules_from: Optional[StrPath], exclude_vcs: bool,
               code_page: int) -> tuple[dict[str, Any], list[Any]]:
    """The selection fields of a sync's or a verification's options, and what they point to
    (to be kept alive while the call runs)."""
    pairs = list(rules.items() if isinstance(rules, Mapping) else rules)
    rule_array = (_native.Rule * len(pairs))(
        *(_native.Rule(_name(pattern), rule_mode) for pattern, rule_mode in pairs))
    excludes = _names(exclude)
    fields = dict(
        mode=mode,
        rules=rule_array if pairs else None,
        rule_count=len(pairs),
        excludes=_native.text_array(excludes),
        exclude_count=len(excludes),
        locale=locale,
        rules_file=None if rules_from is None else _path(rules_from),
        exclude_vcs=int(exclude_vcs),
        code_page=code_page,
    )
    return fields, [rule_array, excludes]


def sync(archive: StrPath, tree: StrPath, mode: int = DEFAULT_MODE, rules: Rules = (),
         exclude: Iterable[str] = (), *, dry_run: bool = False, locale: int = 0,
         entries: int = 0, threads: int = 0, listfiles: Sequence[StrPath] = (),
         rules_from: Optional[StrPath] = None, exclude_vcs: bool = False,
         code_page: int = 0, attributes: int = 0, checksum: bool = False) -> SyncResult:
    """Makes the archive hold exactly the files of the folder `tree` (made when it does not
    exist), each stored in `mode` unless a rule gives it another: `rules` are (pattern, mode)
    pairs, `exclude` patterns of names left out (both over the names in the archive: ``*``,
    ``?``, case ignored). `rules_from` is a build file (one option a line: ``mode 23``,
    ``rule *.wav=0``, ``exclude *.tmp``, ``exclude-vcs``, ``locale 409``, ``codepage 1252``)
    applied over these: its mode, locale and code page replace theirs, its rules and excludes
    go behind theirs. ``exclude_vcs`` leaves out what version control keeps (.git, .svn, ...);
    `code_page` is the names' (0: the platform's default). With ``dry_run`` it only tells what
    it would do. `entries` is the size of a table made anew (0: twice what is kept).
    `attributes` (ATTRIBUTES_CRC32, ATTRIBUTES_TIME, ATTRIBUTES_MD5 or'ed) gives an archive the
    sync makes an (attributes) file; ``checksum`` compares every file's content instead of
    taking a file of the same size and time as unchanged."""
    fields, kept = _selection(mode, rules, exclude, locale, rules_from, exclude_vcs, code_page)
    names = _paths(listfiles)
    given = _native.options(
        _native.SyncOptions,
        entries=entries,
        threads=threads,
        dry_run=int(dry_run),
        listfiles=_native.text_array(names),
        listfile_count=len(names),
        attributes=attributes,
        checksum=int(checksum),
        **fields,
    )
    counts = _native.SyncCounts()
    report = Handle()
    call("quentar_sync", _path(archive), _path(tree), ctypes.byref(given), ctypes.byref(counts),
         ctypes.byref(report))
    del kept
    lines = _report(report).lines if report.value else ()
    try:
        way: Union[SyncWay, int] = SyncWay(counts.way)
    except ValueError:
        way = counts.way
    return SyncResult(added=counts.added, replaced=counts.replaced, removed=counts.removed,
                      kept=counts.kept, unnamed=counts.unnamed, way=way, lines=lines)


def compact(archive: StrPath, entries: int = 0) -> None:
    """Writes the archive anew with only what lookups reach and puts it in the old one's
    place; `entries` is the new table's size (0 keeps it)."""
    call("quentar_compact", _path(archive), entries)


def verify(archive: StrPath, against: Optional[StrPath] = None, threads: int = 0, *,
           compare_modes: bool = False, mode: int = DEFAULT_MODE, rules: Rules = (),
           exclude: Iterable[str] = (), locale: int = 0, rules_from: Optional[StrPath] = None,
           exclude_vcs: bool = False, code_page: int = 0,
           listfiles: Sequence[StrPath] = ()) -> Report:
    """Checks the whole archive and, with `against`, compares it with that folder: every
    problem and every file that differs is a line of the report, whose ``ok`` tells whether
    there were none; ``unreadable`` names the blocks stored in a kind not read here. The files
    of `against` compared are those sync would take with the same selection (`mode`, `rules`,
    `exclude`, `locale`, `rules_from`, `exclude_vcs`, `code_page`, as sync takes them); with
    ``compare_modes`` a file not stored in the mode the selection gives is a difference too."""
    fields, kept = _selection(mode, rules, exclude, locale, rules_from, exclude_vcs, code_page)
    names = _paths(listfiles)
    given = _native.options(
        _native.VerifyOptions,
        against=None if against is None else _path(against),
        threads=threads,
        compare_modes=int(compare_modes),
        listfiles=_native.text_array(names),
        listfile_count=len(names),
        **fields,
    )
    report = Handle()
    call("quentar_verify_with", _path(archive), ctypes.byref(given), ctypes.byref(report))
    del kept
    return _report(report)


@dataclass(frozen=True)
class CopyResult:
    """What a copy did (or, on a dry run, would do): the names copied, in order, entries of the
    locale no listfile names (not copied, where no names were given), and whether the
    destination was written."""

    copied: tuple[str, ...]
    unnamed: int
    written: bool


def copy(source: StrPath, target: StrPath, names: Optional[Iterable[Union[str, bytes]]] = None,
         *, locale: int = 0, code_page: int = 0, listfiles: Sequence[StrPath] = (),
         dry_run: bool = False, wait_milliseconds: int = 0) -> CopyResult:
    """Copies entries of the archive `source` into the archive `target` as they are stored
    (neither decompressed nor compressed again), in one update in place, replacing those of the
    same names and locale: `names` are names and patterns (``*``, ``?``, case ignored) of the
    source's entries in `locale`; None takes every entry of `locale` a listfile names, the
    source's listfile left out. Error with NOT_FOUND naming a name that reaches nothing, with
    REFUSED for an entry that cannot be copied as it is stored (nothing is written then)."""
    words = _names(names) if names is not None else []
    lists = _paths(listfiles)
    given = _native.options(
        _native.CopyOptions,
        names=_native.text_array(words),
        name_count=len(words),
        locale=locale,
        code_page=code_page,
        listfiles=_native.text_array(lists),
        listfile_count=len(lists),
        dry_run=int(dry_run),
        wait_milliseconds=wait_milliseconds,
    )
    counts = _native.CopyCounts()
    report = Handle()
    call("quentar_copy", _path(source), _path(target), ctypes.byref(given), ctypes.byref(counts),
         ctypes.byref(report))
    copied = _report(report).lines if report.value else ()
    return CopyResult(copied=copied, unnamed=counts.unnamed, written=bool(counts.written))


@dataclass(frozen=True)
class ExtractResult:
    """What Archive.extract_all did: the counts of files extracted, refused and failed, of
    entries passed over in other locales and without a name, whether a stop request came, and a
    line for each refusal, failure and stop."""

    extracted: int
    refused: int
    failed: int
    skipped: int
    unnamed: int
    interrupted: bool
    lines: tuple[str, ...]

    @property
    def ok(self) -> bool:
        """Nothing refused or failed, and no stop."""
        return self.refused == 0 and self.failed == 0 and not self.interrupted


# ---- The library itself ----


def version() -> str:
    """The version of the library that runs ("1.3.0")."""
    text: bytes = library().quentar_version()
    return text.decode("ascii", "replace")


def version_number() -> int:
    """The same as a number: major * 10000 + minor * 100 + patch."""
    return int(library().quentar_version_number())


def library_path() -> str:
    """The file the library was loaded from."""
    return str(library()._name)


def install_interrupt_handlers() -> None:
    """Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT, arriving while an update is written, put the
    archive back and fail the call with INTERRUPTED. This replaces Python's own handlers of
    those signals (SIGINT no longer raises KeyboardInterrupt)."""
    library().quentar_install_interrupt_handlers()
