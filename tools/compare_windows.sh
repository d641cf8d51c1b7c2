#!/usr/bin/env bash
# Runs the Linux quentar and QUENTAR.EXE under wine on the same inputs and compares what they
# leave: the archives byte for byte, the console output (the Windows C run-time writes "\r\n"
# for a line end; that is its only allowed difference) and the exit status. Each case starts
# from one fresh archive made by the companion and copied for both binaries.
#
#   tools/compare_windows.sh LINUX_QUENTAR QUENTAR_ARCHIVE QUENTAR.EXE
#
# QUENTAR.EXE runs through tools/wine-run.sh with the caller's WINEPREFIX; a persistent
# wineserver (wineserver -p) makes the runs fast. Exits non-zero when any case differs. Set
# KEEP=1 to keep the work directory.
set -u

if [[ $# -ne 3 ]]; then
    echo "usage: $0 LINUX_QUENTAR QUENTAR_ARCHIVE QUENTAR.EXE" >&2
    exit 2
fi
linux_tool=$(realpath "$1")
companion=$(realpath "$2")
exe=$(realpath "$3")
wine_run="$(cd "$(dirname "$0")" && pwd)/wine-run.sh"
export WINEDEBUG=-all

work=$(mktemp -d "${TMPDIR:-/tmp}/quentar-compare.XXXXXX")
passed=0
failed=0
case_number=0
cleanup() { if [[ "${KEEP:-0}" != 1 && $failed -eq 0 ]]; then rm -rf "$work"; fi; }
trap cleanup EXIT

fail() {
    echo "FAIL $case_name: $*"
    failed=$((failed + 1))
    case_ok=0
}

# Files to add, by size; "mixed" has text, a run of zeros and random bytes.
inputs="$work/inputs"
mkdir -p "$inputs"
for size in 1 5 4096 4097 10000; do
    head -c "$size" /dev/urandom > "$inputs/random-$size"
    # The same sizes as text, which the compressing modes shrink.
    yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c "$size" > "$inputs/text-$size"
done
{
    seq 1 20000
    head -c 50000 /dev/zero
    head -c 60000 /dev/urandom
    seq 5 3 30000 | tr '\n' ' '
} > "$inputs/mixed"
: > "$inputs/empty"

# Places a copy of $1 at the path $2 as typed (each backslash a directory separator) under $3.
place() {
    local target="$3/${2//\\//}"
    mkdir -p "$(dirname "$target")"
    cp "$1" "$target"
}

# Starts a case: a fresh archive made with the companion options "$@", copied into the Linux
# and the Windows directory.
begin_case() {
    case_number=$((case_number + 1))
    case_ok=1
    dir="$work/case-$case_number"
    mkdir -p "$dir/linux" "$dir/windows"
    if ! "$companion" new "$dir/base.mpq" "$@" > "$dir/companion.out" 2>&1; then
        fail "companion new $*: $(cat "$dir/companion.out")"
        return 1
    fi
}

# Runs both binaries with the arguments "$@", the Linux one in $dir/linux, QUENTAR.EXE in
# $dir/windows, and compares output and exit status.
run_both() {
    (cd "$dir/linux" && "$linux_tool" "$@") > "$dir/linux.out" 2> "$dir/linux.err"
    linux_status=$?
    (cd "$dir/windows" && "$wine_run" "$exe" "$@") > "$dir/windows.raw" 2> "$dir/windows.err"
    windows_status=$?
    tr -d '\r' < "$dir/windows.raw" > "$dir/windows.out"
    if [[ $linux_status -ne $windows_status ]]; then
        fail "exit status $linux_status on Linux, $windows_status under wine"
    fi
    if ! cmp -s "$dir/linux.out" "$dir/windows.out"; then
        fail "output differs: Linux '$(head -c 300 "$dir/linux.out")' wine '$(head -c 300 "$dir/windows.out")'"
    fi
    if [[ -s "$dir/windows.err" ]]; then
        fail "wine wrote to standard error: $(head -c 300 "$dir/windows.err")"
    fi
}

# Compares the archive $1 (Linux side) with $2 (Windows side), both relative to $dir.
same_archives() {
    if ! cmp -s "$dir/linux/$1" "$dir/windows/$2"; then
        fail "archives differ: $(cmp "$dir/linux/$1" "$dir/windows/$2" 2>&1 | head -1)"
    fi
}

end_case() {
    if [[ $case_ok -eq 1 ]]; then passed=$((passed + 1)); fi
}

# One addition: companion options in $1 (split on spaces), mode $2, input $3, typed path $4.
compare_addition() {
    local options=$1 mode=$2 input=$3 typed=$4
    case_name="add ${input##*/} as $typed, mode $mode, archive [$options]"
    # shellcheck disable=SC2086
    begin_case $options || { end_case; return; }
    cp "$dir/base.mpq" "$dir/linux/game.mpq"
    cp "$dir/base.mpq" "$dir/windows/game.mpq"
    place "$input" "$typed" "$dir/linux"
    place "$input" "$typed" "$dir/windows"
    run_both game.mpq "$typed" "$mode"
    [[ $linux_status -eq 0 ]] || fail "Linux run failed: $(cat "$dir/linux.out")"
    same_archives game.mpq game.mpq
    # The same name added again replaces the entry: the second addition must agree as well.
    if [[ $input == */mixed ]]; then
        run_both game.mpq "$typed" "$mode"
        same_archives game.mpq game.mpq
    fi
    end_case
}

modes="0 1 2 3 10 11 12 13 20 21 22 23 30 31 40 80 103"
for mode in $modes; do
    for input in random-1 random-5 text-4096 random-4097 text-10000 random-10000 mixed; do
        compare_addition "" "$mode" "$inputs/$input" 'data\file.bin'
    done
    # An archive behind a prefix (its keys use the absolute data position), small sectors.
    for input in text-5 text-4097 mixed; do
        compare_addition "--offset 512 --sector-shift 1 --entries 64" "$mode" "$inputs/$input" 'sub\dir\x.dat'
    done
done

# A name without a backslash, and one with slashes: the whole path is the key name.
compare_addition "" 3 "$inputs/text-10000" 'plain.txt'
compare_addition "" 23 "$inputs/mixed" 'a/b/c.txt'

# Paths only Windows opens; the Linux binary gets the same text on a tree laid out for it, so
# the stored names, keys and messages are the same and the archives must be too.

# A drive letter with an absolute path. Under wine Z: is the root of the Linux file system; on
# Linux the same text is a relative path below a directory named "Z:".
for mode in 0 3 23; do
    case_name="drive letter path, mode $mode"
    begin_case || { end_case; continue; }
    windows_dir=$(cd "$dir/windows" && pwd)
    drive_dir="Z:${windows_dir//\//\\}"
    cp "$dir/base.mpq" "$dir/windows/game.mpq"
    place "$inputs/mixed" 'data\file.bin' "$dir/windows"
    place "$dir/base.mpq" "$drive_dir\\game.mpq" "$dir/linux"
    place "$inputs/mixed" "$drive_dir\\data\\file.bin" "$dir/linux"
    run_both "$drive_dir\\game.mpq" "$drive_dir\\data\\file.bin" "$mode"
    [[ $linux_status -eq 0 ]] || fail "Linux run failed: $(cat "$dir/linux.out")"
    same_archives "${drive_dir//\\//}/game.mpq" game.mpq
    upper_name=$(printf '%s' "$drive_dir\\data\\file.bin" | tr a-z A-Z)
    if ! grep -qF "Adding $upper_name to " "$dir/windows.out"; then
        fail "no 'Adding $upper_name' line: $(cat "$dir/windows.out")"
    fi
    if [[ $mode != 23 ]]; then
        if ! "$companion" extract "$dir/windows/game.mpq" "$upper_name" "$dir/extracted" > /dev/null 2>&1 ||
            ! cmp -s "$dir/extracted" "$inputs/mixed"; then
            fail "the companion does not read back $upper_name"
        fi
    fi
    end_case
done

# Lower-case paths typed, files on disk in another case: Windows opens them upper-cased, as
# its file system does not tell case. The Linux binary gets the files as typed.
for mode in 0 2 21; do
    case_name="lower-case paths of mixed-case files, mode $mode"
    begin_case || { end_case; continue; }
    cp "$dir/base.mpq" "$dir/linux/game.mpq"
    cp "$dir/base.mpq" "$dir/windows/Game.Mpq"
    place "$inputs/text-10000" 'units\human\footman.mdx' "$dir/linux"
    place "$inputs/text-10000" 'Units\Human\FootMan.Mdx' "$dir/windows"
    run_both game.mpq 'units\human\footman.mdx' "$mode"
    [[ $linux_status -eq 0 ]] || fail "Linux run failed: $(cat "$dir/linux.out")"
    same_archives game.mpq Game.Mpq
    if [[ $mode == 0 ]]; then
        if ! "$companion" extract "$dir/windows/Game.Mpq" 'UNITS\HUMAN\FOOTMAN.MDX' "$dir/extracted" > /dev/null 2>&1 ||
            ! cmp -s "$dir/extracted" "$inputs/text-10000"; then
            fail "the companion does not read back UNITS\\HUMAN\\FOOTMAN.MDX"
        fi
    fi
    end_case
done

# Failures: the same message and exit status under wine, and the archive left as it was.
# One failure per line: a name, then how to prepare the directories, then the arguments.
compare_failure() {
    local name=$1 prepare=$2
    shift 2
    case_name="failure: $name"
    begin_case || { end_case; return; }
    local side
    for side in linux windows; do
        cp "$dir/base.mpq" "$dir/$side/game.mpq"
        (cd "$dir/$side" && eval "$prepare")
        cp "$dir/$side/game.mpq" "$dir/$side.before"
    done
    run_both "$@"
    [[ $linux_status -eq 1 ]] || fail "Linux exit status $linux_status, expected 1"
    grep -q '^Operation canceled\.$' "$dir/linux.out" || fail "no 'Operation canceled.' line"
    cmp -s "$dir/windows.before" "$dir/windows/game.mpq" || fail "wine changed the archive"
    end_case
}
text="$inputs/text-10000"
compare_failure "no arguments" ""
compare_failure "one argument" "" game.mpq
compare_failure "four arguments" "cp '$text' f.txt" game.mpq f.txt 0 extra
compare_failure "file to add missing" "" game.mpq missing.txt 0
compare_failure "empty file" "cp '$inputs/empty' empty.txt" game.mpq empty.txt
compare_failure "archive missing" "cp '$text' f.txt" nothing.mpq f.txt
compare_failure "no header" "cp '$text' f.txt; cp '$inputs/mixed' game.mpq" game.mpq f.txt 3
compare_failure "tables past the end" "cp '$text' f.txt; truncate -s -8 game.mpq" game.mpq f.txt
compare_failure "a directory as the file" "mkdir d" game.mpq d 0
compare_failure "a lower-case missing path" "" game.mpq 'no\such\file.txt'

# The archive held by another program while the tool wants to write it. On Linux the holder
# takes a shared lock; under wine cmd.exe holds it open as the input of a slow ping (in a
# process group of its own, ended once the tool has run), and the share mode keeps the tool out.
opened_by_any() {  # whether any process (wineserver included) has the file $1 open
    local link
    for link in /proc/[0-9]*/fd/*; do
        [[ $(readlink "$link" 2> /dev/null) == "$1" ]] && return 0
    done
    return 1
}
case_name="failure: archive held by another program"
if begin_case; then
    cp "$text" "$dir/linux/f.txt"
    cp "$text" "$dir/windows/f.txt"
    cp "$dir/base.mpq" "$dir/linux/game.mpq"
    cp "$dir/base.mpq" "$dir/windows/game.mpq"
    flock -s "$dir/linux/game.mpq" -c "touch '$dir/held'; until [ -f '$dir/release' ]; do sleep 0.1; done" &
    linux_holder=$!
    (cd "$dir/windows" && exec setsid wine cmd /c "ping -n 120 127.0.0.1 < GAME.MPQ > NUL") &
    windows_holder=$!
    windows_archive=$(realpath "$dir/windows/game.mpq")
    for _ in $(seq 300); do
        [[ -f $dir/held ]] && opened_by_any "$windows_archive" && break
        sleep 0.1
    done
    if [[ -f $dir/held ]] && opened_by_any "$windows_archive"; then
        run_both game.mpq f.txt 3
        expected="Error: cannot open GAME.MPQ for write access"
        grep -qxF "$expected" "$dir/windows.out" || fail "no '$expected' line: $(cat "$dir/windows.out")"
    else
        fail "the holders did not open the archive within 30 s"
    fi
    touch "$dir/release"
    kill -- "-$windows_holder" 2> /dev/null
    wait "$linux_holder" "$windows_holder" 2> /dev/null
    cmp -s "$dir/base.mpq" "$dir/windows/game.mpq" || fail "wine changed the archive"
fi
end_case

echo "compare_windows: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
