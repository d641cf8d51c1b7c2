"""quentar.Reader: an entry's bytes pulled in pieces of every size, as a file-like object."""

from __future__ import annotations

import io
from pathlib import Path
from typing import Callable, Mapping

import pytest

import quentar
from conftest import noise, text

# Compressed text and stored noise, each of several 512-byte sectors and a part.
DATA = {"text": text(5 * 512 + 300, 1), "noise": noise(4 * 512 + 11, 2)}


@pytest.fixture
def stored(filled: Callable[[Mapping[str, bytes], int], Path]) -> Path:
    return filled(DATA, quentar.DEFAULT_MODE)


@pytest.mark.parametrize("piece", [1, 7, 511, 512, 513, 4096, 1 << 20])
def test_pieces_of_every_size_make_the_whole(stored: Path, piece: int) -> None:
    with quentar.open(stored) as opened:
        for name, data in DATA.items():
            with opened.reader(name) as reader:
                got = []
                while chunk := reader.read(piece):
                    assert len(chunk) <= piece
                    got.append(chunk)
                assert b"".join(got) == data
                assert reader.read(piece) == b""


def test_readinto_readall_and_a_buffered_reader(stored: Path) -> None:
    data = DATA["text"]
    with quentar.open(stored) as opened:
        with opened.reader("text") as reader:
            buffer = bytearray(1000)
            got = reader.readinto(buffer)
            assert 0 < got <= len(buffer)
            assert bytes(buffer[:got]) + reader.readall() == data
        with io.BufferedReader(opened.reader("text"), buffer_size=300) as buffered:
            assert buffered.read(10) == data[:10]
            assert buffered.readline() == data[10: data.index(b"\n") + 1]
            assert buffered.read() == data[data.index(b"\n") + 1:]


def test_readinto_fills_what_it_says(stored: Path) -> None:
    data = DATA["noise"]
    with quentar.open(stored) as opened, opened.reader("noise") as reader:
        buffer = bytearray(333)
        at = 0
        while got := reader.readinto(buffer):
            assert data[at: at + got] == bytes(buffer[:got])
            at += got
        assert at == len(data)


def test_a_reader_outlives_its_archive(stored: Path) -> None:
    with quentar.open(stored) as opened:
        reader = opened.reader("text")
    assert opened.closed
    with reader:
        assert reader.read() == DATA["text"]


def test_a_closed_reader_says_so(stored: Path) -> None:
    with quentar.open(stored) as opened:
        reader = opened.reader("text")
    reader.close()
    assert reader.closed
    with pytest.raises(ValueError):
        reader.read(10)


def test_a_reader_of_a_name_not_there_raises_not_found(stored: Path) -> None:
    with quentar.open(stored) as opened:
        with pytest.raises(quentar.Error) as raised:
            opened.reader("absent.txt")
    assert raised.value.code == quentar.E_NOT_FOUND
