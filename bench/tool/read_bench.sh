#!/usr/bin/env bash
# Reading against its peers, measured side by side in one run, pair by pair (A then B, again and
# again, so that a machine whose speed drifts moves both sides of each ratio alike):
#   extract of 256 MiB of mixed data stored in mode 23  vs  the same stored in mode 0
#   verify of the mode 23 archive                        vs  extract of the mode 0 one
#   extract --all of 3,000 small files (mode 23)         vs  tar -x of the same files
# Each line gives the median time of both sides and the median ratio with its range (lowest and
# highest of the pairs).
# Usage: bench/tool/read_bench.sh BUILD_DIR [WORK_DIR] [PAIRS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
pairs=${3:-7}
mkdir -p "$work"
cd "$work"
companion=$build/tools/quentar-archive

source "$here/paired_runs.sh"

echo "preparing inputs in $work"
if [[ ! -f mixed256.bin ]]; then
    # A quarter each: executables, text, random bytes, and runs of repeated records, as the
    # tool benchmark has them. The producers are cut off by head, which pipefail would count.
    set +o pipefail
    { cat /usr/bin/* 2> /dev/null | head -c $((16 << 20))
      { cat /usr/share/common-licenses/* /usr/share/doc/*/copyright 2> /dev/null; yes "no text"; } | head -c $((16 << 20))
      head -c $((16 << 20)) /dev/urandom
      yes "unit=footman hp=420 armor=2 damage=12-13 sight=1400 speed=270" | head -c $((16 << 20)); } > mixed64.bin
    set -o pipefail
    cat mixed64.bin mixed64.bin mixed64.bin mixed64.bin > mixed256.bin
fi
for mode in 0 23; do
    if [[ ! -f "mode$mode.mpq" ]]; then
        "$companion" new "mode$mode.mpq" > /dev/null
        "$companion" add "mode$mode.mpq" --mode "$mode" --no-listfile --quiet mixed256.bin
    fi
done
if [[ ! -f small.mpq ]]; then
    # Named as the archive stores them (upper case), so that the two trees extracted compare.
    rm -rf tree && mkdir -p tree/UNITS tree/MAPS tree/SOUNDS
    for ((i = 0; i < 3000; i++)); do
        dir=tree/UNITS; ((i % 3 == 0)) && dir=tree/MAPS; ((i % 3 == 1)) && dir=tree/SOUNDS
        size=$((100 + (i * 137) % 4000))
        head -c $((i * 4099 % (60 << 20) + size)) mixed64.bin | tail -c "$size" > "$dir/FILE$i.TXT"
    done
    tar -cf tree.tar -C tree .
    "$companion" new small.mpq --entries 8192 > /dev/null
    "$companion" add small.mpq --root tree --mode 23 --quiet tree
fi

echo
echo "reading 256 MiB of mixed data, all processors ($(nproc)), then 3,000 small files"
paired "extract mode 23 / extract mode 0" \
    "rm -f out23.bin" "'$companion' extract mode23.mpq MIXED256.BIN out23.bin" \
    "rm -f out0.bin" "'$companion' extract mode0.mpq MIXED256.BIN out0.bin"
cmp -s out23.bin mixed256.bin && cmp -s out0.bin mixed256.bin || echo "  the extracted files differ from the input!"
paired "verify mode 23 / extract mode 0" \
    ":" "'$companion' verify mode23.mpq" \
    "rm -f out0.bin" "'$companion' extract mode0.mpq MIXED256.BIN out0.bin"
paired "extract --all / tar -x (3,000 files)" \
    "rm -rf outAll" "'$companion' extract small.mpq --all outAll" \
    "rm -rf outTar && mkdir outTar" "tar -xf tree.tar -C outTar"
diff -r outTar outAll > /dev/null || echo "  the extracted tree differs from the input!"
rm -f out0.bin out23.bin
