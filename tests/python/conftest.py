"""Fixtures of the Python module's tests: archives and trees made in temporary folders.

ctest runs these with QUENTAR_LIBRARY set to the shared library of the build and PYTHONPATH to
python/; QUENTAR_ARCHIVE_PROGRAM names the companion for the example's test. A library built
without the C API's writing calls (QUENTAR_C_API_WRITES off) answers them UNSUPPORTED: the
tests that need them say so and are skipped.
"""

from __future__ import annotations

import os
from pathlib import Path
from typing import Callable, Mapping, Union

import pytest

import quentar

REPO = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def writes(tmp_path_factory: pytest.TempPathFactory) -> None:
    """Skips a test where the library leaves the writing calls out."""
    probe = tmp_path_factory.mktemp("probe") / "probe.mpq"
    try:
        quentar.new(probe)
    except quentar.Error as error:
        if error.code == quentar.E_UNSUPPORTED:
            pytest.skip(f"the library under test has no writing calls: {error}")
        raise


def text(size: int, seed: int = 0) -> bytes:
    """`size` bytes of text that compresses well, different for each seed."""
    line = f"line {seed}: the quick brown fox jumps over the lazy dog\n".encode()
    return (line * (size // len(line) + 1))[:size]


def noise(size: int, seed: int = 0) -> bytes:
    """`size` bytes that do not compress (a fixed sequence for each seed)."""
    import random

    return random.Random(seed).randbytes(size)


def make_tree(root: Path, files: Mapping[str, Union[bytes, str]]) -> Path:
    """A folder holding `files` (relative paths with /, their bytes or text)."""
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content.encode() if isinstance(content, str) else content)
    return root


@pytest.fixture
def archive(tmp_path: Path, writes: None) -> Path:
    """An empty archive of 512-byte sectors, so that small files take several."""
    path = tmp_path / "test.mpq"
    quentar.new(path, entries=64, sector_shift=0)
    return path


@pytest.fixture
def filled(archive: Path) -> Callable[[Mapping[str, bytes], int], Path]:
    """Stores the files given, in one edit, in the mode given."""

    def fill(files: Mapping[str, bytes], mode: int = quentar.DEFAULT_MODE) -> Path:
        with quentar.open(archive, write=True) as edit:
            for name, data in files.items():
                edit.add(name, data, mode=mode)
        return archive

    return fill


def companion() -> str:
    """The companion program of the build (quentar-archive), or a skip where it is not given."""
    program = os.environ.get("QUENTAR_ARCHIVE_PROGRAM")
    if not program:
        pytest.skip("QUENTAR_ARCHIVE_PROGRAM does not name the companion")
    return program
