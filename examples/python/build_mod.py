#!/usr/bin/env python3
"""Builds a mod's archive from its tree with the quentar module: syncs the tree into the
archive (made when it does not exist) with a mode, rules and excludes, verifies the archive
against the tree, and lists it.

    build_mod.py ARCHIVE TREE [--mode M] [--rule PATTERN=M]... [--exclude PATTERN]...
                 [--rules-from FILE] [--jobs N]

Modes are hexadecimal words (23, 0x23). A build file (--rules-from) holds the same options, one a
line without their dashes (`mode 23`, `rule *.wav=0`, `exclude *.tmp`, `exclude-vcs`), applied
over those of the command line: its mode replaces --mode, its rules and excludes go behind. The output has three parts, each under its heading:
"== sync" (the counts, then a line for each change), "== verify" (each problem or difference
the library reports, then "verify: " and the verdict) and "== list" (size, stored size, mode
and name of every entry).

Exit status: 0 when the archive is sound and holds the tree as synced; 1 when a call failed,
the archive has a problem or it differs from the tree; 2 for a wrong command line. The files the
sync leaves out (excluded) are reported as missing by the comparison with the tree:
they are no problem while a second look (a dry run of the same sync) finds nothing to change.
"""

from __future__ import annotations

import argparse
import sys
from typing import Optional, Sequence

import quentar


def mode_word(text: str) -> int:
    """A mode as the companion takes it: hexadecimal, with or without 0x."""
    try:
        return int(text, 16)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a hexadecimal mode: {text!r}") from None


def rule(text: str) -> tuple[str, int]:
    """PATTERN=M."""
    pattern, equals, mode = text.rpartition("=")
    if not equals or not pattern:
        raise argparse.ArgumentTypeError(f"a rule is PATTERN=M, not {text!r}")
    return pattern, mode_word(mode)


def parse(arguments: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Sync a mod's tree into its archive, verify it against the tree, list it.")
    parser.add_argument("archive", help="the archive, made when it does not exist")
    parser.add_argument("tree", help="the folder of the mod's files")
    parser.add_argument("--mode", type=mode_word, default=quentar.DEFAULT_MODE,
                        help="mode of every file no rule gives one (hexadecimal; default 23)")
    parser.add_argument("--rule", type=rule, action="append", default=[],
                        metavar="PATTERN=M", help="files whose names match PATTERN in mode M")
    parser.add_argument("--exclude", action="append", default=[], metavar="PATTERN",
                        help="leave out the files whose names match PATTERN")
    parser.add_argument("--rules-from", metavar="FILE",
                        help="a build file: one option a line, applied over those above")
    parser.add_argument("--jobs", type=int, default=0,
                        help="threads to compress and check on (default: every processor)")
    return parser.parse_args(arguments)


WAYS: dict[int, str] = {
    quentar.SyncWay.NOTHING: "nothing written",
    quentar.SyncWay.IN_PLACE: "in place",
    quentar.SyncWay.REWRITE: "written anew",
    quentar.SyncWay.MADE: "made",
}


def table(entries: Sequence[quentar.Entry]) -> list[str]:
    """The entries as aligned columns under a heading: size and stored size to the right, mode
    and name to the left."""
    rows = [("size", "stored", "mode", "name")] + [
        (str(entry.size), str(entry.stored_size), entry.mode_text,
         entry.name if entry.name is not None
         else f"(no name: hash {entry.hash_a:08x} {entry.hash_b:08x}, locale {entry.locale:#x})")
        for entry in entries
    ]
    widths = [max(len(row[column]) for row in rows) for column in range(3)]
    return [f"{size:>{widths[0]}}  {stored:>{widths[1]}}  {mode:<{widths[2]}}  {name}"
            for size, stored, mode, name in rows]


def build(options: argparse.Namespace) -> bool:
    """Syncs, verifies and lists; whether all is well."""
    selection = dict(mode=options.mode, rules=options.rule, exclude=options.exclude,
                     rules_from=options.rules_from, threads=options.jobs)
    synced = quentar.sync(options.archive, options.tree, **selection)
    print("== sync")
    way = WAYS.get(synced.way, f"way {synced.way}")
    print(f"{synced.added} added, {synced.replaced} replaced, {synced.removed} removed, "
          f"{synced.kept} kept ({way})")
    for line in synced.lines:
        print(line)

    report = quentar.verify(options.archive, against=options.tree, threads=options.jobs)
    print("== verify")
    for line in report.lines:
        print(line)
    sound = report.ok
    verdict = "ok"
    if not report.ok:
        # The comparison knows nothing of the selection: what a sync of the same tree would not
        # change, in an archive sound by itself, is as the sync leaves it.
        alone = quentar.verify(options.archive, threads=options.jobs)
        again = quentar.sync(options.archive, options.tree, dry_run=True, **selection)
        in_step = (again.added, again.replaced, again.removed) == (0, 0, 0)
        sound = alone.ok and in_step
        if sound:
            verdict = "ok; the files missing from the archive are those the sync leaves out"
        elif not alone.ok:
            verdict = "the archive has problems"
        else:
            verdict = "the archive differs from the tree"
    print(f"verify: {verdict}")

    print("== list")
    with quentar.open(options.archive) as archive:
        for line in table(archive.entries()):
            print(line)
    return sound


def main(arguments: Optional[Sequence[str]] = None) -> int:
    options = parse(arguments)
    try:
        return 0 if build(options) else 1
    except quentar.Error as error:
        print(f"build_mod: {error} ({error.code_text})", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
