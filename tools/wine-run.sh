#!/usr/bin/env bash
# Runs a Windows program under wine for the tests: tools/wine-run.sh PROGRAM.EXE [ARGS...].
#
# Wine's loader now and then fails to start a program at all: the address space is laid out at
# random, something may already sit where wine maps the shared user data, and it gives up with
# "failed to map the shared user data" and exit status 1 before the program has run (about one
# start in a few thousand here). Such a start, and only such a start, is tried again, up to five
# times. Everything else passes through as it is: the output, the messages, the exit status.
set -u
export WINEDEBUG="${WINEDEBUG:--all},err+virtual"
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for _ in 1 2 3 4 5; do
    wine "$@" > "$out" 2> "$err"
    status=$?
    if [[ $status -eq 0 || -s $out ]] || ! grep -q 'failed to map the shared user data' "$err"; then
        break
    fi
done
cat "$out"
cat "$err" >&2
exit "$status"
