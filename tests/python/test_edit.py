"""open(write=True): one update made when its with-block ends, nothing written when the block
ends by an exception; add, remove and rename within it."""

from __future__ import annotations

import gc
import os
from pathlib import Path
from typing import Callable, Mapping

import pytest

import quentar
from conftest import text


def names_in(archive: Path) -> list[str]:
    with quentar.open(archive) as opened:
        return [str(entry.name) for entry in opened.entries()]


def snapshot(folder: Path) -> dict[str, bytes]:
    """Every file of `folder` and its bytes: what an edit that writes nothing leaves alone."""
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))}


def test_the_block_commits_when_it_ends(archive: Path) -> None:
    with quentar.open(archive, write=True) as edit:
        edit.add("a.txt", text(900, 1))
        edit.add("b.txt", text(900, 2))
        # Nothing is written before the end of the block.
        assert names_in(archive) == []
    assert edit.closed
    assert names_in(archive) == ["(listfile)", "a.txt", "b.txt"]
    with quentar.open(archive) as opened:
        assert opened.read("(listfile)").split() == [b"a.txt", b"b.txt"]


def test_an_exception_in_the_block_drops_the_edit(
        filled: Callable[[Mapping[str, bytes], int], Path]) -> None:
    archive = filled({"kept.txt": text(700)}, quentar.DEFAULT_MODE)
    before = snapshot(archive.parent)

    class Stop(Exception):
        pass

    with pytest.raises(Stop):
        with quentar.open(archive, write=True) as edit:
            edit.add("new.txt", text(800, 3))
            edit.remove("kept.txt")
            raise Stop
    assert edit.closed
    assert snapshot(archive.parent) == before


def test_a_failed_call_in_the_block_drops_the_whole_edit(
        filled: Callable[[Mapping[str, bytes], int], Path]) -> None:
    archive = filled({"kept.txt": text(700)}, quentar.DEFAULT_MODE)
    before = snapshot(archive.parent)
    with pytest.raises(quentar.Error) as raised:
        with quentar.open(archive, write=True) as edit:
            edit.add("new.txt", text(800, 3))
            edit.remove("absent.txt")
    assert raised.value.code == quentar.E_NOT_FOUND
    assert snapshot(archive.parent) == before


def test_a_commit_that_fails_raises_and_leaves_the_archive(
        filled: Callable[[Mapping[str, bytes], int], Path], tmp_path: Path) -> None:
    archive = filled({"kept.txt": text(700)}, quentar.DEFAULT_MODE)
    before = archive.read_bytes()
    source = tmp_path / "source" / "gone.txt"
    source.parent.mkdir()
    source.write_bytes(text(5000, 4))
    with pytest.raises(quentar.Error) as raised:
        with quentar.open(archive, write=True) as edit:
            edit.add("gone.txt", source)
            source.unlink()
    assert "GONE.TXT" in raised.value.message.upper()
    assert edit.closed
    assert archive.read_bytes() == before


def test_remove_and_rename(filled: Callable[[Mapping[str, bytes], int], Path]) -> None:
    files = {"a.txt": text(600, 1), "b.txt": text(700, 2), "c.txt": text(800, 3)}
    archive = filled(files, quentar.DEFAULT_MODE)
    with quentar.open(archive, write=True) as edit:
        edit.remove("a.txt")
        edit.rename("b.txt", "units\\renamed.txt")
    assert names_in(archive) == ["(listfile)", "c.txt", "units\\renamed.txt"]
    with quentar.open(archive) as opened:
        # Renamed with its key: an encrypted file reads back under its new name.
        assert opened.read("units\\renamed.txt") == files["b.txt"]
        for gone in ("a.txt", "b.txt"):
            with pytest.raises(quentar.Error) as raised:
                opened.find(gone)
            assert raised.value.code == quentar.E_NOT_FOUND
    assert quentar.verify(archive).ok


def test_add_replaces_a_file_of_the_same_name(
        filled: Callable[[Mapping[str, bytes], int], Path]) -> None:
    archive = filled({"a.txt": text(600, 1)}, quentar.DEFAULT_MODE)
    with quentar.open(archive, write=True) as edit:
        edit.add("A.TXT", text(900, 2), mode=0)
    with quentar.open(archive) as opened:
        [entry] = [entry for entry in opened.entries() if entry.name != "(listfile)"]
        assert (entry.size, entry.stored_size) == (900, 900)
        assert opened.read("a.txt") == text(900, 2)


def test_commit_by_hand_spends_the_edit(archive: Path) -> None:
    edit = quentar.open(archive, write=True)
    edit.add("a.txt", b"abc")
    edit.commit()
    assert edit.closed
    assert "a.txt" in names_in(archive)
    with pytest.raises(ValueError, match="committed or dropped"):
        edit.add("b.txt", b"def")
    # The with-block of a spent edit has nothing left to do.
    with edit:
        pass


def test_an_edit_dropped_or_let_go_writes_nothing(archive: Path) -> None:
    before = snapshot(archive.parent)
    edit = quentar.open(archive, write=True)
    edit.add("a.txt", b"abc")
    edit.drop()
    edit = quentar.open(archive, write=True)
    edit.add("b.txt", b"def")
    del edit
    gc.collect()
    assert snapshot(archive.parent) == before


def test_without_keeping_the_listfile_it_is_left_as_it_is(
        filled: Callable[[Mapping[str, bytes], int], Path]) -> None:
    archive = filled({"a.txt": text(600, 1)}, quentar.DEFAULT_MODE)
    with quentar.open(archive) as opened:
        listfile = opened.read("(listfile)")
    with quentar.open(archive, write=True, keep_listfile=False) as edit:
        edit.add("b.txt", text(600, 2))
    with quentar.open(archive) as opened:
        assert opened.read("(listfile)") == listfile
        assert opened.read("b.txt") == text(600, 2)


def test_a_folder_renamed_takes_every_entry_below_it(
        filled: Callable[[Mapping[str, bytes], int], Path]) -> None:
    files = {"units\\a.txt": text(600, 1), "units\\b.txt": text(700, 2), "unitsmore.txt": b"x",
             "maps\\a.txt": b"m"}
    archive = filled(files, quentar.DEFAULT_MODE)
    with quentar.open(archive, write=True) as edit:
        assert edit.rename("units/", "army\\") == 2
    assert names_in(archive) == ["(listfile)", "army\\a.txt", "army\\b.txt", "maps\\a.txt",
                                 "unitsmore.txt"]
    with quentar.open(archive) as opened:
        assert opened.read("army\\b.txt") == files["units\\b.txt"]
    for old, new, code in [("sounds\\", "noises\\", quentar.E_NOT_FOUND),
                           ("army\\", "maps\\", quentar.E_ALREADY_EXISTS)]:
        before = archive.read_bytes()
        with pytest.raises(quentar.Error) as raised:
            with quentar.open(archive, write=True) as edit:
                edit.rename(old, new)
        assert raised.value.code == code
        assert old.rstrip("\\") in str(raised.value)
        assert archive.read_bytes() == before
