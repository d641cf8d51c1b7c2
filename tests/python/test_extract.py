"""Archive.extract into a folder, Archive.extract_all below a folder, and Archive.sector_types."""

from __future__ import annotations

from pathlib import Path
from typing import Callable, Mapping

import pytest

import quentar
from conftest import noise, text

FILES = {"units\\footman.txt": text(3000, 1), "maps\\one.w3m": noise(2000, 2),
         "readme.txt": b"read me"}


@pytest.fixture
def stored(filled: Callable[[Mapping[str, bytes], int], Path]) -> Path:
    return filled(FILES, quentar.DEFAULT_MODE)


def test_extract_all_writes_every_named_entry(stored: Path, tmp_path: Path) -> None:
    out = tmp_path / "out"
    with quentar.open(stored) as opened:
        done = opened.extract_all(out, threads=2)
    assert done == quentar.ExtractResult(extracted=3, refused=0, failed=0, skipped=0, unnamed=0,
                                         interrupted=False, lines=())
    assert done.ok
    for name, data in FILES.items():
        assert (out / name.replace("\\", "/")).read_bytes() == data
    assert not (out / "(listfile)").exists()


def test_extract_all_raises_where_it_cannot_begin(stored: Path, tmp_path: Path) -> None:
    blocked = tmp_path / "blocked"
    blocked.write_bytes(b"a file")
    with quentar.open(stored) as opened, pytest.raises(quentar.Error) as raised:
        opened.extract_all(blocked)
    assert str(blocked) in str(raised.value)


def test_extract_into_a_folder_takes_the_names_last_part(stored: Path, tmp_path: Path) -> None:
    folder = tmp_path / "here"
    folder.mkdir()
    with quentar.open(stored) as opened:
        with pytest.raises(quentar.Error) as raised:
            opened.extract("maps\\one.w3m", folder)
        assert raised.value.code == quentar.E_REFUSED
        opened.extract("maps\\one.w3m", folder, into_folder=True)
    assert (folder / "one.w3m").read_bytes() == FILES["maps\\one.w3m"]


def test_sector_types_of_each_kind_of_storage(archive: Path) -> None:
    with quentar.open(archive, write=True) as edit:
        edit.add("packed.txt", text(3000, 1), mode=quentar.MODE_COMPRESS)
        edit.add("imploded.txt", text(3000, 2), mode=quentar.MODE_IMPLODE)
        edit.add("plain.txt", text(3000, 3), mode=0)
    with quentar.open(archive) as opened:
        assert opened.sector_types("packed.txt") == b"\x08"
        assert opened.sector_types("imploded.txt") == b""
        assert opened.sector_types("plain.txt") == b""
        with pytest.raises(quentar.Error) as raised:
            opened.sector_types("absent.txt")
        assert raised.value.code == quentar.E_NOT_FOUND
