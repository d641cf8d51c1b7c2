"""Files stored through the module read back byte for byte in every mode, whole, in pieces and
into a file; the entries describe them as stored."""

from __future__ import annotations

import threading
from pathlib import Path
from typing import Callable, Mapping, Union

import pytest

import quentar
from conftest import noise, text

# Every class of the mode word: stored as is, encrypted (plain and adjusted key, and both bits),
# imploded and compressed with each of those, and the other compression bits.
MODES = [0x00, 0x01, 0x02, 0x03, 0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x30, 0x40, 0x80]

# With 512-byte sectors: a byte, exactly one sector, several sectors and a part, noise that no
# sector compresses.
FILES = {
    "one.txt": b"x",
    "sector.txt": text(512, 1),
    "units\\footman.txt": text(3 * 512 + 77, 2),
    "maps\\noise.bin": noise(2 * 512 + 5, 3),
}


@pytest.mark.parametrize("mode", MODES, ids=lambda mode: f"mode{mode:02x}")
def test_every_mode_reads_back_whole_in_pieces_and_into_a_file(
        filled: Callable[[Mapping[str, bytes], int], Path], tmp_path: Path, mode: int) -> None:
    archive = filled(FILES, mode)
    with quentar.open(archive) as opened:
        entries = {entry.name: entry for entry in opened.entries()}
        assert set(entries) == set(FILES) | {"(listfile)"}
        for name, data in FILES.items():
            entry = entries[name]
            assert (entry.size, entry.locale, entry.has_data) == (len(data), 0, True)
            assert entry.mode_text
            assert opened.read(name) == data
            assert opened.read(entry) == data
            with opened.reader(name) as reader:
                pieces = []
                while piece := reader.read(100):
                    pieces.append(piece)
                assert b"".join(pieces) == data
            out = tmp_path / "out.bin"
            opened.extract(name, out)
            assert out.read_bytes() == data
        if mode & 0xF0 == 0:
            assert all(entries[name].stored_size == len(FILES[name]) for name in FILES)
        else:
            long_text = entries["units\\footman.txt"]
            assert long_text.stored_size < long_text.size
    assert quentar.verify(archive).ok


@pytest.mark.parametrize("mode", MODES, ids=lambda mode: f"mode{mode:02x}")
def test_an_entrys_mode_stores_a_file_as_it_is_stored(
        filled: Callable[[Mapping[str, bytes], int], Path], mode: int) -> None:
    archive = filled({"first": text(2000)}, mode)
    with quentar.open(archive) as opened:
        first = opened.find("first")
    with quentar.open(archive, write=True) as edit:
        edit.add("again", text(2000), mode=first.mode)
    with quentar.open(archive) as opened:
        again = opened.find("again")
    assert (again.flags, again.mode, again.mode_text) == (first.flags, first.mode,
                                                          first.mode_text)


def test_data_is_bytes_bytearray_or_memoryview_and_a_str_or_pathlike_is_a_file(
        archive: Path, tmp_path: Path) -> None:
    on_disk = tmp_path / "on disk.txt"
    on_disk.write_bytes(text(1500, 9))
    numbers = memoryview(bytearray(range(256)) * 8)
    stored: dict[str, Union[quentar._api.Data, quentar._api.StrPath]] = {
        "bytes": text(700, 4),
        "bytearray": bytearray(text(800, 5)),
        "memoryview": memoryview(text(900, 6))[100:],
        "strided": numbers[::2],
        "str path": str(on_disk),
        "pathlike": on_disk,
    }
    with quentar.open(archive, write=True) as edit:
        for name, value in stored.items():
            edit.add(name, value)
    with quentar.open(archive) as opened:
        for name, value in stored.items():
            if isinstance(value, (bytes, bytearray, memoryview)):
                assert opened.read(name) == bytes(value)
            else:
                assert opened.read(name) == on_disk.read_bytes()


def test_add_takes_no_other_type(archive: Path) -> None:
    with quentar.open(archive, write=True) as edit:
        with pytest.raises(TypeError):
            edit.add("number", 12)  # type: ignore[arg-type]
        edit.drop()


def test_names_the_listfile_does_not_know_are_unnamed_entries(
        filled: Callable[[Mapping[str, bytes], int], Path]) -> None:
    archive = filled({"hidden.txt": text(600)}, quentar.DEFAULT_MODE)
    with quentar.open(archive, write=True, keep_listfile=True) as edit:
        edit.remove("(listfile)")
    with quentar.open(archive) as opened:
        [unnamed] = opened.entries()
        assert unnamed.name is None
        # Its name, once given, reaches it.
        found = opened.find("hidden.txt")
        assert (found.hash_a, found.hash_b, found.ref) == (unnamed.hash_a, unnamed.hash_b,
                                                           unnamed.ref)
        assert opened.read(found) == text(600)
    # A listfile given at the open names it.
    names = archive.parent / "names.txt"
    names.write_text("hidden.txt\n")
    with quentar.open(archive, listfiles=[names]) as opened:
        assert [entry.name for entry in opened.entries()] == ["hidden.txt"]


def test_an_entry_of_another_archive_is_refused(
        filled: Callable[[Mapping[str, bytes], int], Path], tmp_path: Path) -> None:
    archive = filled({"a": text(600)}, 0)
    other = tmp_path / "other.mpq"
    quentar.new(other, entries=64)
    with quentar.open(other, write=True) as edit:
        edit.add("b", text(700))
    with quentar.open(other) as opened:
        foreign = opened.find("b")
    with quentar.open(archive) as opened:
        with pytest.raises(quentar.Error) as raised:
            opened.read(foreign)
    assert raised.value.code == quentar.E_INVALID_ARGUMENT


def test_one_archive_is_read_from_several_threads_at_once(
        filled: Callable[[Mapping[str, bytes], int], Path]) -> None:
    files = {f"file{index}.txt": text(4000 + index * 37, index) for index in range(8)}
    archive = filled(files, quentar.DEFAULT_MODE)
    failures: list[str] = []
    with quentar.open(archive) as opened:

        def read_all() -> None:
            for _ in range(5):
                for name, data in files.items():
                    if opened.read(name) != data:
                        failures.append(name)

        threads = [threading.Thread(target=read_all) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert failures == []


def test_a_closed_archive_says_so(filled: Callable[[Mapping[str, bytes], int], Path]) -> None:
    archive = filled({"a": b"abc"}, 0)
    with quentar.open(archive) as opened:
        pass
    assert opened.closed
    with pytest.raises(ValueError, match="closed"):
        opened.entries()
