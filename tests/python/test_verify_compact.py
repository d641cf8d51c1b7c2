"""quentar.verify's report, sound and with differences or damage, and quentar.compact."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

import quentar
from conftest import make_tree, text


@pytest.fixture
def synced(tmp_path: Path, writes: None) -> tuple[Path, Path]:
    tree = make_tree(tmp_path / "tree", {
        "a.txt": text(2000, 1),
        "units/b.txt": text(3000, 2),
        "units/c.txt": text(1000, 3),
    })
    archive = tmp_path / "mod.mpq"
    quentar.sync(archive, tree)
    return archive, tree


def test_a_sound_archive_is_ok_alone_and_against_its_tree(synced: tuple[Path, Path]) -> None:
    archive, tree = synced
    for report in (quentar.verify(archive), quentar.verify(archive, against=tree),
                   quentar.verify(archive, against=str(tree), threads=1)):
        assert report.ok
        assert report.lines == ()


def test_differences_from_the_tree_are_lines_of_the_report(synced: tuple[Path, Path]) -> None:
    archive, tree = synced
    (tree / "a.txt").write_bytes(text(2000, 10))
    (tree / "units/c.txt").unlink()
    (tree / "new.txt").write_bytes(b"new")
    report = quentar.verify(archive, against=tree)
    assert not report.ok
    assert len(report.lines) == 3
    for name in ("a.txt", "units\\c.txt", "new.txt"):
        assert sum(name in line for line in report.lines) == 1, report.lines
    assert str(report) == "\n".join(report.lines)
    # Alone, the archive is still sound.
    assert quentar.verify(archive).ok


def test_damage_is_a_line_of_the_report(tmp_path: Path, writes: None) -> None:
    archive = tmp_path / "damaged.mpq"
    quentar.new(archive, entries=16)
    with quentar.open(archive, write=True) as edit:
        edit.add("a.txt", text(20000, 1), mode=quentar.MODE_COMPRESS)
    damaged = bytearray(archive.read_bytes())
    # The first file of a new archive lies right behind its 32-byte header: its sector offset
    # table, then its sectors.
    damaged[32:96] = bytes(64)
    archive.write_bytes(damaged)
    report = quentar.verify(archive)
    assert not report.ok
    assert report.lines


def test_compact_wins_back_what_removals_left(synced: tuple[Path, Path]) -> None:
    archive, _ = synced
    with quentar.open(archive, write=True) as edit:
        edit.remove("units\\b.txt")
    with quentar.open(archive) as opened:
        before = {entry.name: opened.read(entry) for entry in opened.entries()}
    size = os.path.getsize(archive)
    quentar.compact(archive)
    assert os.path.getsize(archive) < size
    with quentar.open(archive) as opened:
        assert {entry.name: opened.read(entry) for entry in opened.entries()} == before
    assert quentar.verify(archive).ok


def test_compact_to_another_table_size(synced: tuple[Path, Path]) -> None:
    archive, tree = synced
    quentar.compact(archive, entries=16)
    assert quentar.verify(archive, against=tree).ok
    before = archive.read_bytes()
    with pytest.raises(quentar.Error) as raised:
        quentar.compact(archive, entries=3)
    assert archive.name in raised.value.message
    assert archive.read_bytes() == before


def test_modes_are_compared_under_the_selection(tmp_path: Path, writes: None) -> None:
    tree = make_tree(tmp_path / "tree", {"a.txt": text(2000, 1), "sound/horn.wav": text(3000, 2)})
    build = tmp_path / "build.txt"
    build.write_text("rule *.wav=0\n")
    archive = tmp_path / "mod.mpq"
    quentar.sync(archive, tree, mode=quentar.MODE_COMPRESS, rules_from=build)
    assert quentar.verify(archive, against=tree, compare_modes=True,
                          mode=quentar.MODE_COMPRESS, rules_from=build).ok
    assert quentar.verify(archive, against=tree, mode=quentar.MODE_COMPRESS).ok
    other = quentar.verify(archive, against=tree, compare_modes=True, mode=quentar.MODE_COMPRESS)
    assert not other.ok
    assert len(other.lines) == 1
    assert other.lines[0].startswith("other mode: sound\\horn.wav")
    with pytest.raises(quentar.Error) as raised:
        quentar.verify(archive, against=tree, rules_from=tmp_path / "none.txt")
    assert raised.value.code == quentar.E_READ_FAILED


def test_a_sector_type_not_read_here_is_unreadable_not_damage(
        tmp_path: Path, writes: None) -> None:
    archive = tmp_path / "odd.mpq"
    quentar.new(archive, entries=16)
    with quentar.open(archive, write=True) as edit:
        edit.add("odd.wav", text(3000, 1), mode=quentar.MODE_COMPRESS)
    odd = bytearray(archive.read_bytes())
    # The first file lies right behind the 32-byte header: a one-sector offset table of two
    # words, then its sector, whose first byte is its type.
    assert odd[32:36] == (8).to_bytes(4, "little") and odd[40] == 0x08
    odd[40] = 0x41
    archive.write_bytes(odd)
    with quentar.open(archive) as opened:
        assert opened.sector_types("odd.wav") == b"\x41"
    report = quentar.verify(archive)
    assert report.ok
    assert len(report.unreadable) == 1
    assert "odd.wav" in report.unreadable[0] and "0x41" in report.unreadable[0]
    odd[40] = 0x08
    archive.write_bytes(odd)
    assert quentar.verify(archive).unreadable == ()
