#!/usr/bin/env bash
# The companion's sync against what it stands in for, on a tree of 3,000 files (text, programs,
# random images and .gz, records, files of 1 to 3 bytes), in the same run on the same disk:
#   sync of the unchanged tree                  vs  list of the same archive plus cat of the tree
#   sync after a fifth of the files changed     vs  a fresh new + add of the changed tree
# Each pair runs A, then B, RUNS times (7 by default) after one run of each that is not counted;
# the ratio A/B is taken pair by pair, so that a drift of the machine's speed moves both. Printed:
# the median seconds of each and the median ratio with its range.
# Usage: bench/tool/sync_bench.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
companion=$build/tools/quentar-archive
pairs=${RUNS:-7}
files=3000
rules=(--mode 23 --rule '*.gz=0' --rule '*.png=0')

source "$here/paired_runs.sh"

echo "preparing a tree of $files files in $work"
if [[ ! -f pool.bin ]]; then
    # A quarter each: programs, text, random bytes, records; producers cut off by head.
    set +o pipefail
    { cat /usr/bin/* 2> /dev/null | head -c $((16 << 20))
      { cat /usr/share/common-licenses/* /usr/share/doc/*/copyright 2> /dev/null; yes "no text"; } | head -c $((16 << 20))
      head -c $((16 << 20)) /dev/urandom
      yes "unit=footman hp=420 armor=2 damage=12-13 sight=1400 speed=270" | head -c $((16 << 20)); } > pool.bin
    set -o pipefail
fi
# File i of round r: its kind by i, its bytes from the pool's part for that kind.
makeTree() {
    local root=$1 round=$2 only=${3:-1}
    local quarter=$((16 << 20))
    for ((i = 0; i < files; i++)); do
        ((i % only == 0)) || continue
        local kind=$((i % 8)) size=$((200 + (i * 7919) % 40000)) region ext
        case $kind in
            0 | 1) region=1 ext=txt ;;
            2) region=0 ext=mdx ;;
            3) region=2 ext=png ;;
            4) region=2 ext=gz ;;
            5) region=3 ext=slk ;;
            6) region=1 ext=j ;;
            7) region=1 ext=txt size=$((1 + i % 3)) ;;
        esac
        local dir="$root/d$((i % 17))/s$((i % 5))"
        mkdir -p "$dir"
        local offset=$((region * quarter + (i * 104729 + round * 7907) % (quarter - 41000)))
        tail -c +$((offset + 1)) pool.bin | head -c "$size" > "$dir/f$i.$kind$ext"
    done
}
if [[ ! -d tree ]]; then
    set +o pipefail
    makeTree tree 0
    rm -rf changed && cp -r tree changed
    makeTree changed 1 5  # every fifth file anew
    set -o pipefail
fi
echo "  $(find tree -type f | wc -l) files, $(du -sb tree | cut -f1) bytes; $(diff -rq tree changed | wc -l) of them changed in the second tree"
rm -f synced.mpq
"$companion" sync synced.mpq tree "${rules[@]}" --quiet | tail -n 1 | sed 's/^/  /'
cp synced.mpq a.mpq
"$companion" sync a.mpq changed "${rules[@]}" --quiet | tail -n 1 | sed 's/^/  /'

echo
paired "sync of the unchanged tree (A) against list of the archive plus cat of the tree (B)" \
    ":" "'$companion' sync synced.mpq tree ${rules[*]@Q} --quiet" \
    ":" "'$companion' list synced.mpq > /dev/null && find tree -type f -exec cat {} + > /dev/null"
paired "sync after a fifth of the files changed (A) against a fresh new + add of the changed tree (B)" \
    "cp synced.mpq a.mpq" "'$companion' sync a.mpq changed ${rules[*]@Q} --quiet" \
    "rm -f b.mpq" "'$companion' new b.mpq --entries 8192 && '$companion' add b.mpq --root changed changed ${rules[*]@Q} --quiet"
