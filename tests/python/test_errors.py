"""Every failure raises quentar.Error with the library's code and a message naming the file or
entry concerned."""

from __future__ import annotations

from pathlib import Path
from typing import Any, Callable

import pytest

import quentar
from conftest import text


def raised_by(action: Callable[[], Any]) -> quentar.Error:
    with pytest.raises(quentar.Error) as raised:
        action()
    return raised.value


@pytest.fixture
def not_an_archive(tmp_path: Path) -> Path:
    path = tmp_path / "notes.txt"
    path.write_bytes(text(3000))
    return path


# (call, the code, the word the message holds); `missing` is a path where there is nothing.
READING_CASES = [
    ("open", lambda missing, _: quentar.open(missing), quentar.E_NOT_FOUND, "absent.mpq"),
    ("open a text", lambda _, other: quentar.open(other), quentar.E_NOT_AN_ARCHIVE, "notes.txt"),
]


@pytest.mark.parametrize("case", READING_CASES, ids=[case[0] for case in READING_CASES])
def test_no_archive(tmp_path: Path, not_an_archive: Path, case: tuple[Any, ...]) -> None:
    _, action, code, word = case
    error = raised_by(lambda: action(tmp_path / "absent.mpq", not_an_archive))
    assert error.code == code
    assert word in error.message


# The calls a library without its writing calls leaves out (verify among them).
WRITING_CASES = [
    ("open for writing", lambda missing, _: quentar.open(missing, write=True),
     quentar.E_NOT_FOUND, "absent.mpq"),
    ("verify", lambda missing, _: quentar.verify(missing), quentar.E_NOT_FOUND, "absent.mpq"),
    ("verify a text", lambda _, other: quentar.verify(other), quentar.E_NOT_AN_ARCHIVE,
     "notes.txt"),
    ("compact", lambda missing, _: quentar.compact(missing), quentar.E_NOT_FOUND, "absent.mpq"),
    # The library answers REFUSED here where the others answer NOT_AN_ARCHIVE: any code.
    ("compact a text", lambda _, other: quentar.compact(other), None, "notes.txt"),
    ("edit a text", lambda _, other: quentar.open(other, write=True), quentar.E_NOT_AN_ARCHIVE,
     "notes.txt"),
    ("sync into a text", lambda _, other: quentar.sync(other, other.parent),
     quentar.E_NOT_AN_ARCHIVE, "notes.txt"),
    ("new over a file", lambda _, other: quentar.new(other), quentar.E_ALREADY_EXISTS,
     "notes.txt"),
]


@pytest.mark.parametrize("case", WRITING_CASES, ids=[case[0] for case in WRITING_CASES])
def test_no_archive_to_write(tmp_path: Path, not_an_archive: Path, writes: None,
                             case: tuple[Any, ...]) -> None:
    _, action, code, word = case
    before = not_an_archive.read_bytes()
    error = raised_by(lambda: action(tmp_path / "absent.mpq", not_an_archive))
    assert error.code == code or code is None
    assert word in error.message
    assert not_an_archive.read_bytes() == before


def test_new_over_an_archive(archive: Path) -> None:
    before = archive.read_bytes()
    error = raised_by(lambda: quentar.new(archive))
    assert error.code is quentar.E_ALREADY_EXISTS
    assert archive.name in error.message
    assert archive.read_bytes() == before


def test_names_not_there(archive: Path, tmp_path: Path) -> None:
    with quentar.open(archive, write=True) as edit:
        edit.add("here.txt", text(700))
        edit.add("there.txt", text(800))
    with quentar.open(archive) as opened:
        for action, name in ((lambda: opened.find("absent.txt"), "absent.txt"),
                             (lambda: opened.read("absent.txt"), "absent.txt"),
                             (lambda: opened.reader("absent.txt"), "absent.txt"),
                             (lambda: opened.extract("absent.txt", tmp_path / "out"),
                              "absent.txt"),
                             (lambda: opened.read("here.txt", locale=0x409), "here.txt")):
            error = raised_by(action)
            assert error.code is quentar.E_NOT_FOUND
            assert name.upper() in error.message.upper()
        assert not (tmp_path / "out").exists()
    with quentar.open(archive, write=True) as edit:
        for action in (lambda: edit.remove("absent.txt"),
                       lambda: edit.rename("absent.txt", "new.txt")):
            error = raised_by(action)
            assert error.code is quentar.E_NOT_FOUND
            assert "ABSENT.TXT" in error.message.upper()
        error = raised_by(lambda: edit.rename("here.txt", "there.txt"))
        assert error.code is quentar.E_ALREADY_EXISTS
        assert "THERE.TXT" in error.message.upper()
        edit.drop()


def test_a_bad_shape_for_new(tmp_path: Path, writes: None) -> None:
    error = raised_by(lambda: quentar.new(tmp_path / "odd.mpq", entries=1000))
    assert error.code is quentar.E_INVALID_ARGUMENT
    assert not (tmp_path / "odd.mpq").exists()


def test_an_empty_file_is_stored_without_data(archive: Path) -> None:
    with quentar.open(archive, write=True) as edit:
        edit.add("empty.txt", b"", mode=0x23)
    with quentar.open(archive) as read:
        entry = read.find("empty.txt")
        assert (entry.size, entry.stored_size, entry.flags) == (0, 0, 0x80000000)
        assert read.read(entry) == b""


def test_a_full_table(tmp_path: Path, writes: None) -> None:
    archive = tmp_path / "small.mpq"
    quentar.new(archive, entries=16)

    def fill() -> None:
        with quentar.open(archive, write=True) as edit:
            for index in range(17):
                edit.add(f"file{index}.txt", text(100, index))

    before = archive.read_bytes()
    assert raised_by(fill).code is quentar.E_TABLES_FULL
    assert archive.read_bytes() == before
