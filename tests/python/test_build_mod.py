"""examples/python/build_mod.py on a generated tree: what it lists and what its verification
finds agree with what the companion's list and verify print for the same archive."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import REPO, companion, make_tree, noise, text

SCRIPT = REPO / "examples" / "python" / "build_mod.py"
SELECTION = ["--mode", "23", "--rule", "*.wav=0", "--rule", "maps*=10", "--exclude", "*.tmp"]


def run(*arguments: object) -> subprocess.CompletedProcess[str]:
    return subprocess.run([str(argument) for argument in arguments], capture_output=True,
                          text=True, timeout=300, env=os.environ.copy())


def build_mod(*arguments: object) -> subprocess.CompletedProcess[str]:
    return run(sys.executable, SCRIPT, *arguments)


def sections(output: str) -> dict[str, list[str]]:
    """build_mod's output by its "== NAME" headings."""
    found: dict[str, list[str]] = {}
    lines: list[str] = []
    for line in output.splitlines():
        if line.startswith("== "):
            lines = found.setdefault(line[3:], [])
        else:
            lines.append(line)
    return found


def columns(lines: list[str]) -> list[tuple[str, str, str, str]]:
    """(size, stored, mode, name) of each row under a heading of aligned columns where the
    numbers come first and "mode" and "name" head the last two; rows end at a rule of dashes."""
    heading, rows = lines[0], lines[1:]
    mode_at, name_at = heading.index("mode"), heading.index("name")
    found = []
    for row in rows:
        if row.startswith("-") or row.lstrip().startswith("-"):
            break
        numbers = row[:mode_at].split()
        found.append((numbers[0], numbers[1], row[mode_at:name_at].strip(), row[name_at:]))
    return found


@pytest.fixture
def tree(tmp_path: Path, writes: None) -> Path:
    return make_tree(tmp_path / "mod", {
        "readme.txt": text(700, 1),
        "units/human/footman.txt": text(9000, 2),
        "units/orc/grunt.txt": text(5000, 3),
        "sound/horn.wav": noise(6000, 4),
        "maps/one.w3m": text(12000, 5),
        "notes.tmp": "work in progress",
        "empty.txt": b"",
    })


def agrees_with_the_companion(archive: Path, tree: Path, output: str) -> None:
    program = companion()
    parts = sections(output)
    assert set(parts) == {"sync", "verify", "list"}, output

    listed = run(program, "list", archive)
    assert listed.returncode == 0, listed.stderr
    # The companion lists the named files; the module lists every entry, all named here.
    assert columns(parts["list"]) == columns(listed.stdout.splitlines())

    verified = run(program, "verify", archive, "--against", tree)
    report = [line for line in parts["verify"] if not line.startswith("verify: ")]
    companion_lines = verified.stdout.splitlines()
    # The library's report lines, in the companion's order; the companion adds its summaries.
    at = 0
    for line in report:
        assert line in companion_lines[at:], (line, companion_lines)
        at = companion_lines.index(line, at) + 1
    differences = [line for line in companion_lines
                   if line.split(":")[0] in ("missing", "different", "extra")]
    assert [line for line in report if line in differences] == differences


def test_build_mod_agrees_with_the_companion(tmp_path: Path, tree: Path) -> None:
    archive = tmp_path / "mod.mpq"
    made = build_mod(archive, tree, *SELECTION)
    assert made.returncode == 0, made.stdout + made.stderr
    # The empty file is stored, as an entry without data.
    assert made.stdout.splitlines()[1].startswith("6 added, 0 replaced, 0 removed, 0 kept")
    agrees_with_the_companion(archive, tree, made.stdout)
    # The excluded file is what the comparison finds missing, and no problem.
    report = sections(made.stdout)["verify"]
    assert sorted(report[:-1]) == ["missing: notes.tmp"]
    assert report[-1].startswith("verify: ok")
    modes = {name: mode for _, _, mode, name in columns(sections(made.stdout)["list"])}
    assert modes["sound\\horn.wav"] == "uncompressed"
    assert modes["maps\\one.w3m"].startswith("imploded")

    (tree / "readme.txt").write_bytes(text(800, 10))
    (tree / "units/orc/grunt.txt").unlink()
    (tree / "units/orc/peon.txt").write_bytes(text(3000, 11))
    again = build_mod(archive, tree, *SELECTION, "--jobs", "2")
    assert again.returncode == 0, again.stdout + again.stderr
    assert sections(again.stdout)["sync"][0].startswith("1 added, 1 replaced, 1 removed, 4 kept")
    agrees_with_the_companion(archive, tree, again.stdout)


def test_a_build_file_gives_what_the_same_options_give(tmp_path: Path, tree: Path) -> None:
    given = tmp_path / "given.mpq"
    assert build_mod(given, tree, *SELECTION).returncode == 0
    build = tmp_path / "build.txt"
    build.write_text("# the mod's build\nmode 23\nrule *.wav=0\nrule maps*=10\nexclude *.tmp\n")
    from_file = tmp_path / "from_file.mpq"
    made = build_mod(from_file, tree, "--mode", "0", "--rules-from", build)
    assert made.returncode == 0, made.stdout + made.stderr
    assert from_file.read_bytes() == given.read_bytes()
    agrees_with_the_companion(from_file, tree, made.stdout)
    bad = tmp_path / "bad.txt"
    bad.write_text("rule *.wav\n")
    refused = build_mod(tmp_path / "refused.mpq", tree, "--rules-from", bad)
    assert refused.returncode == 1
    assert "bad.txt:1" in refused.stderr


@pytest.mark.skipif("QUENTAR_INSTALLED_PREFIX" not in os.environ,
                    reason="runs where the tests are given an installed copy")
def test_the_example_runs_on_the_installed_copy() -> None:
    """The module the example imports and the library it loads are those of the prefix."""
    prefix = Path(os.environ["QUENTAR_INSTALLED_PREFIX"]).resolve()
    found = run(sys.executable, "-c",
                "import quentar; print(quentar.__file__); print(quentar.library_path())")
    assert found.returncode == 0, found.stderr
    module, library = (Path(line).resolve() for line in found.stdout.splitlines())
    assert prefix in module.parents and prefix in library.parents, found.stdout


def test_build_mod_fails_on_problems(tmp_path: Path, tree: Path) -> None:
    absent = build_mod(tmp_path / "mod.mpq", tmp_path / "no tree")
    assert absent.returncode == 1
    assert "no tree" in absent.stderr
    not_archive = tmp_path / "notes.txt"
    not_archive.write_bytes(text(2000))
    refused = build_mod(not_archive, tree)
    assert refused.returncode == 1
    assert "notes.txt" in refused.stderr
    wrong = build_mod(tmp_path / "mod.mpq", tree, "--mode", "zz")
    assert wrong.returncode == 2
