"""quentar.sync over a tree changed in several ways: its counts, its lines, its way, rules and
excludes, and a dry run that writes nothing."""

from __future__ import annotations

import shutil
from pathlib import Path

import pytest

import quentar
from conftest import make_tree, noise, text

RULES = [("*.wav", 0)]
EXCLUDE = ["*.tmp"]


@pytest.fixture
def tree(tmp_path: Path, writes: None) -> Path:
    return make_tree(tmp_path / "tree", {
        "readme.txt": text(1200, 1),
        "units/footman.txt": text(3000, 2),
        "units/knight.txt": text(2500, 3),
        "sound/horn.wav": noise(4000, 4),
        "scratch.tmp": "left out",
    })


def entries_of(archive: Path) -> dict[str, quentar.Entry]:
    with quentar.open(archive) as opened:
        return {str(entry.name): entry for entry in opened.entries()}


def test_a_sync_makes_the_archive_and_then_keeps_an_unchanged_tree(
        tmp_path: Path, tree: Path) -> None:
    archive = tmp_path / "mod.mpq"
    made = quentar.sync(archive, tree, mode=0x23, rules=RULES, exclude=EXCLUDE)
    assert (made.added, made.replaced, made.removed, made.kept) == (4, 0, 0, 0)
    assert made.way is quentar.SyncWay.MADE
    assert sorted(made.lines) == ["add readme.txt", "add sound\\horn.wav",
                                  "add units\\footman.txt", "add units\\knight.txt"]
    entries = entries_of(archive)
    assert set(entries) == {"(listfile)", "readme.txt", "units\\footman.txt",
                            "units\\knight.txt", "sound\\horn.wav"}
    # The rule's mode for *.wav, the sync's for the rest.
    with quentar.open(archive) as opened:
        assert opened.read("sound\\horn.wav") == (tree / "sound/horn.wav").read_bytes()
    assert entries["sound\\horn.wav"].mode == 0
    assert entries["readme.txt"].mode == 0x23
    before = archive.read_bytes()
    again = quentar.sync(archive, tree, mode=0x23, rules=RULES, exclude=EXCLUDE)
    assert (again.added, again.replaced, again.removed, again.kept) == (0, 0, 0, 4)
    assert again.way is quentar.SyncWay.NOTHING
    assert archive.read_bytes() == before


def change(tree: Path) -> None:
    """The tree changed in every way a sync tells apart: a file changed, one added, one removed,
    one more left out, one left alone."""
    (tree / "units/footman.txt").write_bytes(text(3100, 20))
    (tree / "units/archer.txt").write_bytes(text(900, 21))
    (tree / "units/knight.txt").unlink()
    (tree / "more.tmp").write_bytes(b"left out too")


def test_counts_over_a_changed_tree_and_a_dry_run_that_writes_nothing(
        tmp_path: Path, tree: Path) -> None:
    archive = tmp_path / "mod.mpq"
    quentar.sync(archive, tree, rules=RULES, exclude=EXCLUDE)
    change(tree)
    before = archive.read_bytes()
    planned = quentar.sync(archive, tree, rules=RULES, exclude=EXCLUDE, dry_run=True)
    assert archive.read_bytes() == before
    done = quentar.sync(archive, tree, rules=RULES, exclude=EXCLUDE)
    for counts in (planned, done):
        assert (counts.added, counts.replaced, counts.removed, counts.kept) == (1, 1, 1, 2)
        assert {"add units\\archer.txt", "replace units\\footman.txt",
                "remove units\\knight.txt"} <= set(counts.lines)
    assert done.way in (quentar.SyncWay.IN_PLACE, quentar.SyncWay.REWRITE)
    assert set(entries_of(archive)) == {"(listfile)", "readme.txt", "units\\footman.txt",
                                        "units\\archer.txt", "sound\\horn.wav"}
    with quentar.open(archive) as opened:
        assert opened.read("units\\footman.txt") == text(3100, 20)
    assert quentar.verify(archive).ok


def test_rules_as_a_mapping_and_a_rule_changed_replaces(tmp_path: Path, tree: Path) -> None:
    archive = tmp_path / "mod.mpq"
    quentar.sync(archive, tree, mode=0x23, rules=RULES, exclude=EXCLUDE)
    restored = quentar.sync(archive, tree, mode=0x23, rules={"*.wav": 0x21, "units*": 0x10},
                            exclude=EXCLUDE)
    assert (restored.added, restored.replaced, restored.removed, restored.kept) == (0, 3, 0, 1)
    entries = entries_of(archive)
    assert entries["sound\\horn.wav"].mode == 0x21
    assert entries["units\\footman.txt"].mode == 0x10
    assert entries["readme.txt"].mode == 0x23


def test_an_emptied_tree_removes_everything(tmp_path: Path, tree: Path) -> None:
    archive = tmp_path / "mod.mpq"
    quentar.sync(archive, tree, exclude=EXCLUDE)
    shutil.rmtree(tree)
    tree.mkdir()
    emptied = quentar.sync(archive, tree)
    assert (emptied.added, emptied.replaced, emptied.removed, emptied.kept) == (0, 0, 4, 0)
    assert [name for name in entries_of(archive) if name != "(listfile)"] == []


def test_a_sync_of_no_folder_raises_not_found(tmp_path: Path, writes: None) -> None:
    with pytest.raises(quentar.Error) as raised:
        quentar.sync(tmp_path / "mod.mpq", tmp_path / "no such tree")
    assert raised.value.code == quentar.E_NOT_FOUND
    assert "no such tree" in raised.value.message


def test_a_sync_gives_the_archive_it_makes_attributes_and_checksum_finds_a_quiet_change(
        tmp_path: Path, tree: Path) -> None:
    import os
    archive = tmp_path / "mod.mpq"
    flags = quentar.ATTRIBUTES_CRC32 | quentar.ATTRIBUTES_TIME | quentar.ATTRIBUTES_MD5
    quentar.sync(archive, tree, mode=0x23, rules=RULES, exclude=EXCLUDE, attributes=flags)
    assert "(attributes)" in entries_of(archive)
    # The same size and time, other bytes: the quick check keeps it, checksum does not.
    footman = tree / "units/footman.txt"
    stat = footman.stat()
    changed = bytearray(footman.read_bytes())
    changed[10] ^= 1
    footman.write_bytes(bytes(changed))
    os.utime(footman, ns=(stat.st_atime_ns, stat.st_mtime_ns))
    quick = quentar.sync(archive, tree, mode=0x23, rules=RULES, exclude=EXCLUDE, dry_run=True)
    assert (quick.replaced, quick.kept) == (0, 4)
    checked = quentar.sync(archive, tree, mode=0x23, rules=RULES, exclude=EXCLUDE,
                           dry_run=True, checksum=True)
    assert (checked.replaced, checked.kept) == (1, 3)
    assert quentar.verify(archive).ok


def test_a_build_file_vcs_exclude_and_code_page_choose_the_files(
        tmp_path: Path, tree: Path) -> None:
    make_tree(tree, {".git/config": "[core]", "units/.gitignore": "*.tmp"})
    build = tmp_path / "build.txt"
    build.write_text("# the mod's build\nexclude *.tmp\nrule *.wav=0\n")
    archive = tmp_path / "mod.mpq"
    made = quentar.sync(archive, tree, mode=quentar.MODE_COMPRESS, rules_from=build,
                        exclude_vcs=True, code_page=1252)
    assert sorted(made.lines) == ["add readme.txt", "add sound\\horn.wav",
                                  "add units\\footman.txt", "add units\\knight.txt"]
    stored = entries_of(archive)
    assert stored["sound\\horn.wav"].mode == 0  # the build file's rule
    assert stored["readme.txt"].mode == quentar.MODE_COMPRESS
    # Without them, what they left out is taken.
    again = quentar.sync(archive, tree, mode=quentar.MODE_COMPRESS, dry_run=True)
    assert sorted(line for line in again.lines if line.startswith("add")) == [
        "add .git\\config", "add scratch.tmp", "add units\\.gitignore"]


@pytest.mark.parametrize("options, code, named", [
    ({"rules_from": "none.txt"}, quentar.E_READ_FAILED, "none.txt"),
    ({"rules_from": "bad.txt"}, quentar.E_INVALID_ARGUMENT, "bad.txt:2"),
    ({"code_page": 12345}, quentar.E_INVALID_ARGUMENT, "12345"),
])
def test_a_selection_it_cannot_take_raises(tmp_path: Path, tree: Path, options: dict,
                                           code: quentar.Code, named: str) -> None:
    (tmp_path / "bad.txt").write_text("exclude *.tmp\nloudness 11\n")
    if "rules_from" in options:
        options = {"rules_from": tmp_path / options["rules_from"]}
    with pytest.raises(quentar.Error) as raised:
        quentar.sync(tmp_path / "mod.mpq", tree, **options)
    assert raised.value.code == code
    assert named in str(raised.value)
    assert not (tmp_path / "mod.mpq").exists()
