"""How the module finds the library, and its names against quentar.h's."""

from __future__ import annotations

import ctypes.util
import os
import pickle
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import quentar
from conftest import REPO

HEADER = (REPO / "include" / "quentar" / "quentar.h").read_text()
VERSION_HEADER = (REPO / "include" / "quentar" / "version.h").read_text()
PACKAGE = REPO / "python" / "quentar"


def run_python(code: str, env: dict[str, str], cwd: Path) -> subprocess.CompletedProcess[str]:
    """`code` run by a fresh interpreter with exactly `env` (so that nothing is loaded yet)."""
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=120)


def base_env() -> dict[str, str]:
    env = {key: value for key, value in os.environ.items()
           if key not in ("QUENTAR_LIBRARY", "PYTHONPATH")}
    return env


def test_quentar_library_names_the_library() -> None:
    named = os.environ.get("QUENTAR_LIBRARY")
    if not named:
        pytest.skip("QUENTAR_LIBRARY is not set")
    assert os.path.samefile(quentar.library_path(), named)


def test_version_is_the_headers() -> None:
    string = re.search(r'#define QUENTAR_VERSION_STRING "([^"]+)"', VERSION_HEADER)
    assert string is not None
    assert quentar.version() == string.group(1)
    major, minor, patch = (int(part) for part in string.group(1).split("."))
    assert quentar.version_number() == major * 10000 + minor * 100 + patch


def test_codes_and_modes_are_the_headers() -> None:
    codes = dict(re.findall(r"QUENTAR_(OK|E_\w+) = (\d+)", HEADER))
    assert codes, "no codes found in quentar.h"
    assert {name: int(number) for name, number in codes.items()} == {
        name: int(getattr(quentar, name)) for name in codes}
    assert {code.name for code in quentar.Code} == {
        name.removeprefix("E_") for name in codes}
    assert set(codes) <= set(quentar.__all__)
    modes = dict(re.findall(r"#define QUENTAR_(MODE_\w+) (0x[0-9a-f]+)u", HEADER))
    assert modes
    assert {name: int(value, 16) for name, value in modes.items()} == {
        name: getattr(quentar, name) for name in modes}
    ways = dict(re.findall(r"QUENTAR_SYNC_(\w+) = (\d+)", HEADER))
    assert {name: int(number) for name, number in ways.items()} == {
        way.name: int(way) for way in quentar.SyncWay}


def test_error_carries_code_text_from_the_library(tmp_path: Path) -> None:
    with pytest.raises(quentar.Error) as raised:
        quentar.open(tmp_path / "absent.mpq")
    assert raised.value.code is quentar.E_NOT_FOUND
    assert raised.value.code_text == "not found"
    assert str(raised.value) == raised.value.message
    assert "absent.mpq" in raised.value.message
    # It crosses to another process (multiprocessing pickles it) as it is.
    again = pickle.loads(pickle.dumps(raised.value))
    assert (again.code, again.message) == (raised.value.code, raised.value.message)


def test_a_wrong_quentar_library_is_refused_and_named(tmp_path: Path) -> None:
    env = base_env() | {"QUENTAR_LIBRARY": str(tmp_path / "libnothing.so"),
                        "PYTHONPATH": str(PACKAGE.parent)}
    ran = run_python(
        "import quentar\n"
        "try:\n"
        "    quentar.version()\n"
        "except quentar.LibraryNotFoundError as error:\n"
        "    print('refused:', error)\n",
        env, tmp_path)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.startswith("refused: QUENTAR_LIBRARY=")
    assert "libnothing.so" in ran.stdout


def test_a_library_that_is_not_quentar_is_refused(tmp_path: Path) -> None:
    other = ctypes.util.find_library("m")
    if other is None:
        pytest.skip("no libm to load in its place")
    env = base_env() | {"QUENTAR_LIBRARY": other, "PYTHONPATH": str(PACKAGE.parent)}
    ran = run_python(
        "import quentar\n"
        "try:\n"
        "    quentar.version()\n"
        "except quentar.LibraryNotFoundError as error:\n"
        "    print('refused:', error)\n",
        env, tmp_path)
    assert ran.returncode == 0, ran.stderr
    assert "not the quentar library" in ran.stdout


@pytest.mark.parametrize("layout", [
    # PREFIX/lib/pythonX.Y/site-packages/quentar beside PREFIX/lib/libquentar.so.1
    ("lib/python3.11/site-packages", "lib"),
    # Debian's PREFIX/lib/python3/dist-packages
    ("lib/python3/dist-packages", "lib"),
    # the library inside the package
    ("site-packages", "site-packages/quentar"),
])
def test_an_installed_layout_finds_the_library_beside_the_package(
        tmp_path: Path, layout: tuple[str, str]) -> None:
    built = os.environ.get("QUENTAR_LIBRARY")
    if not built:
        pytest.skip("QUENTAR_LIBRARY does not name a built library to install")
    packages, libraries = layout
    prefix = tmp_path / "prefix"
    shutil.copytree(PACKAGE, prefix / packages / "quentar",
                    ignore=shutil.ignore_patterns("__pycache__"))
    (prefix / libraries).mkdir(parents=True, exist_ok=True)
    # Installed under its SONAME.
    installed = prefix / libraries / "libquentar.so.1"
    shutil.copy2(built, installed)
    env = base_env() | {"PYTHONPATH": str(prefix / packages)}
    ran = run_python("import quentar; print(quentar.library_path()); print(quentar.version())",
                     env, tmp_path)
    assert ran.returncode == 0, ran.stderr
    path, version = ran.stdout.split("\n")[:2]
    assert os.path.samefile(path, installed)
    assert version == quentar.version()
