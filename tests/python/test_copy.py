"""quentar.copy: entries of one archive into another as they are stored, by names and
patterns or all of them, a dry run, and what it refuses."""

from __future__ import annotations

from pathlib import Path

import pytest

import quentar
from conftest import text


def make(path: Path, files: dict[str, bytes]) -> Path:
    quentar.new(path, entries=64)
    with quentar.open(path, write=True) as edit:
        for name, data in files.items():
            edit.add(name, data)
    return path


FILES = {"units\\a.txt": text(2000, 1), "units\\b.txt": text(900, 2), "maps\\one.txt": b"one"}


def names_in(archive: Path) -> list[str]:
    with quentar.open(archive) as opened:
        return [str(entry.name) for entry in opened.entries()]


def test_names_and_patterns_are_copied_as_stored(tmp_path: Path, writes: None) -> None:
    source = make(tmp_path / "base.mpq", FILES)
    target = make(tmp_path / "mod.mpq", {"other.txt": b"other"})
    done = quentar.copy(source, target, ["UNITS\\*.txt"])
    assert done == quentar.CopyResult(copied=("units\\a.txt", "units\\b.txt"), unnamed=0,
                                      written=True)
    with quentar.open(source) as before, quentar.open(target) as after:
        for name in ("units\\a.txt", "units\\b.txt"):
            assert after.read(name) == FILES[name]
            assert after.find(name).stored_size == before.find(name).stored_size
    assert quentar.verify(target).ok


def test_every_named_entry_and_a_dry_run(tmp_path: Path, writes: None) -> None:
    source = make(tmp_path / "base.mpq", FILES)
    target = make(tmp_path / "mod.mpq", {"other.txt": b"other"})
    before = target.read_bytes()
    dry = quentar.copy(source, target, dry_run=True)
    assert dry.copied == ("maps\\one.txt", "units\\a.txt", "units\\b.txt")
    assert not dry.written
    assert target.read_bytes() == before
    assert quentar.copy(source, target).written
    assert names_in(target) == ["(listfile)", "maps\\one.txt", "other.txt", "units\\a.txt",
                                "units\\b.txt"]


@pytest.mark.parametrize("names, same, code, named", [
    (["sounds\\horn.wav"], False, quentar.E_NOT_FOUND, "sounds\\horn.wav"),
    (None, True, quentar.E_REFUSED, "mod.mpq"),
])
def test_what_it_cannot_copy_raises_and_writes_nothing(
        tmp_path: Path, writes: None, names: list[str], same: bool, code: quentar.Code,
        named: str) -> None:
    source = make(tmp_path / "base.mpq", FILES)
    target = make(tmp_path / "mod.mpq", {"other.txt": b"other"})
    before = target.read_bytes()
    with pytest.raises(quentar.Error) as raised:
        quentar.copy(target if same else source, target, names)
    assert raised.value.code == code
    assert named in str(raised.value)
    assert target.read_bytes() == before
