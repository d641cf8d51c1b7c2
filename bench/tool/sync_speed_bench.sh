#!/usr/bin/env bash
# sync at the speed of the tree: the companion's sync against reading the same tree, in the same
# run on the same disk (mode 23: compressed and encrypted):
#   unchanged sync of ~1 GB in 200 files of 5 MB, a third random     vs  cat of the tree
#     (the archive without (attributes), then with them: its times let sync read nothing)
#   unchanged sync of 100,000 small files                            vs  tar -cf - tree | cat
#     (without (attributes), then with them)
#   a new sync of the 100,000 small files                            vs  tar -cf + sync
# each also with --jobs 2. Each pair runs A, then B, RUNS times (3 by default) after one run of
# each that is not counted; the ratio A/B is taken pair by pair. Printed: the median seconds of
# each and the median ratio with its range. Needs bash, coreutils, tar and awk, nothing else.
# The trees take about 1.5 GB and the archives about 1 GB of WORK_DIR (a fresh folder under /tmp
# by default), removed at the end unless KEEP=1.
# Usage: bench/tool/sync_speed_bench.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d /tmp/sync-speed.XXXXXX)}
mkdir -p "$work"
cd "$work"
[[ ${KEEP:-0} == 1 ]] || trap 'cd / && rm -rf "$work"' EXIT
companion=$build/tools/quentar-archive
pairs=${RUNS:-3}
small=${SMALL_FILES:-100000}
mode=(--mode 23)

source "$here/paired_runs.sh"

echo "preparing the trees in $work ($(nproc) processors)"
set +o pipefail
if [[ ! -f text.bin ]]; then
    # Text that compresses as game data does, about 3:1.
    { cat /usr/share/common-licenses/* /usr/share/doc/*/copyright 2> /dev/null
      yes "unit=footman hp=420 armor=2 damage=12-13 sight=1400 speed=270"; } | head -c $((8 << 20)) > text.bin
fi
if [[ ! -d big ]]; then
    mkdir -p big
    for ((i = 0; i < 200; i++)); do
        if ((i % 3 == 0)); then
            head -c $((5 << 20)) /dev/urandom > "big/f$i.bin"
        else
            tail -c +$((i * 4099 % (2 << 20) + 1)) text.bin | head -c $((5 << 20)) > "big/f$i.txt"
        fi
    done
fi
if [[ ! -d small ]]; then
    # 100 folders of 1,000 files of 200 to 4,200 bytes, each cut from the text at its own place.
    head -c 300000 text.bin | tr -d '\n\\' | tr -c '[:print:]' ' ' > small.txt
    awk -v n="$small" 'NR == 1 { text = $0 } END {
        for (i = 0; i < n; i++) {
            if (i % 1000 == 0) { dir = sprintf("small/d%03d", i / 1000); system("mkdir -p " dir) }
            size = 200 + (i * 7919) % 4000
            start = 1 + (i * 104729) % (length(text) - size)
            file = sprintf("%s/f%06d.txt", dir, i)
            printf "%s", substr(text, start, size) > file
            close(file)
        }
    }' small.txt
fi
set -o pipefail
echo "  big: $(find big -type f | wc -l) files, $(du -sb big | cut -f1) bytes;" \
    "small: $(find small -type f | wc -l) files, $(du -sb small | cut -f1) bytes"
for tree in big small; do
    for attributes in plain attributes; do
        archive=$tree-$attributes.mpq
        rm -f "$archive"
        option=()
        [[ $attributes == attributes ]] && option=(--attributes)
        "$companion" sync "$archive" "$tree" "${mode[@]}" "${option[@]}" --quiet | tail -n 1 | sed 's/^/  /'
    done
done
df -h . | tail -n 1 | sed 's/^/  disk: /'

echo
for jobs in "" 2; do
    j=()
    [[ -n $jobs ]] && j=(--jobs "$jobs")
    on=${jobs:+ --jobs $jobs}
    on=${on:- (every processor)}
    paired "unchanged sync of the 1 GB tree, no (attributes)$on (A) against cat of the tree (B)" \
        ":" "'$companion' sync big-plain.mpq big ${mode[*]} ${j[*]} --quiet" \
        ":" "cat big/* > /dev/null"
    paired "unchanged sync of the 1 GB tree, (attributes) with times$on (A) against cat of the tree (B)" \
        ":" "'$companion' sync big-attributes.mpq big ${mode[*]} ${j[*]} --quiet" \
        ":" "cat big/* > /dev/null"
    paired "unchanged sync of $small small files, no (attributes)$on (A) against tar -cf - | cat (B)" \
        ":" "'$companion' sync small-plain.mpq small ${mode[*]} ${j[*]} --quiet" \
        ":" "tar -cf - small | cat > /dev/null"
    paired "unchanged sync of $small small files, (attributes) with times$on (A) against tar -cf - | cat (B)" \
        ":" "'$companion' sync small-attributes.mpq small ${mode[*]} ${j[*]} --quiet" \
        ":" "tar -cf - small | cat > /dev/null"
    paired "new sync of $small small files$on (A) against tar -cf + sync (B)" \
        "rm -f new.mpq" "'$companion' sync new.mpq small ${mode[*]} ${j[*]} --quiet" \
        "rm -f new.tar" "tar -cf new.tar small && sync"
done
rm -f new.mpq new.tar
