#!/usr/bin/env bash
# The tool against its peers, measured in the same run on the same disk:
#   mode 0 adding 256 MiB            vs  cp of that file
#   header search over 1 GiB         vs  cat of that file to /dev/null
#   mode 21 adding 64 MiB mixed data vs  compressing the same sectors in memory
#   the protected update             vs  the same update unprotected (1 MiB and 256 MiB)
#   mode 23 adding 256 MiB mixed data on 1, 2, 4, 8 and all processors  vs  mode 0
#   a 100-byte addition, split into process start, table work and flushes, 4,096 and 65,536 entries
#   300 small files in one companion `add`  vs  a loop of 300 quentar runs
#   `add` of 256 MiB mixed data in mode 23  vs  quentar on the same file
#   `extract` of a small file from a 1 GiB archive: peak memory
# and the peak memory of the tool for small and large files; then, each as ratios of paired runs
# (A and B in turn, the ratio taken pair by pair; median, lowest and highest):
#   mode 23 against mode 0, 256 MiB of mixed data, all processors
#   `add` of 30,000 and of 300 small files  vs  `tar -cf` of the same tree, then sync
#   `compact` of 1 GiB, half of it dead, in mode 0 and in mode 23  vs  cp of the 512 MiB kept, then sync
#   a 100-byte addition to 65,536 entries  vs  to 4,096 entries
# Usage: bench/tool/tool_bench.sh BUILD_DIR [WORK_DIR]   (BUILD_DIR configured with -DQUENTAR_BENCH=ON)
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
quentar=$build/src/cli/quentar
unprotected=$build/bench/tool/quentar-unprotected
companion=$build/tools/quentar-archive
compressPeer=$build/bench/tool/sector_compress_bench
runs=5

# Median wall seconds and peak resident kilobytes of a command, over $runs runs; a setup
# command runs untimed before each.
measure() {
    local setup=$1
    shift
    local times=() memory=()
    for ((i = 0; i < runs; i++)); do
        eval "$setup"
        local start end
        start=$(date +%s%N)
        /usr/bin/time -f "%M" -o memory.out "$@" > /dev/null 2>&1 || true
        end=$(date +%s%N)
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')")
        memory+=("$(cat memory.out)")
    done
    local mid=$((runs / 2))
    echo "$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$((mid + 1))p") $(printf '%s\n' "${memory[@]}" | sort -g | tail -n 1)"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
fresh() { rm -f base.mpq && "$companion" new base.mpq > /dev/null; }
fresh

echo "preparing inputs in $work"
[[ -f random256.bin ]] || head -c $((256 << 20)) /dev/urandom > random256.bin
[[ -f random1.bin ]] || head -c $((1 << 20)) /dev/urandom > random1.bin
[[ -f random16.bin ]] || head -c $((16 << 20)) /dev/urandom > random16.bin
[[ -f zeros1g.bin ]] || head -c $((1 << 30)) /dev/zero > zeros1g.bin
if [[ ! -f mixed8.bin ]]; then
    # A quarter each: executables, text, random bytes, and runs of repeated records. The
    # producers are cut off by head, which pipefail would count as a failure.
    set +o pipefail
    { cat /usr/bin/* 2> /dev/null | head -c $((16 << 20))
      { cat /usr/share/common-licenses/* /usr/share/doc/*/copyright 2> /dev/null; yes "no text"; } | head -c $((16 << 20))
      head -c $((16 << 20)) /dev/urandom
      yes "unit=footman hp=420 armor=2 damage=12-13 sight=1400 speed=270" | head -c $((16 << 20)); } > mixed64.bin
    head -c $((8 << 20)) mixed64.bin > mixed8.bin
    set -o pipefail
fi
[[ -f mixed256.bin ]] || cat mixed64.bin mixed64.bin mixed64.bin mixed64.bin > mixed256.bin

echo
echo "mode 0, 256 MiB"
read -r cpTime cpMemory < <(measure "rm -f copy.bin" cp random256.bin copy.bin)
read -r syncTime _ < <(measure "rm -f copy.bin" sh -c "cp random256.bin copy.bin && sync copy.bin")
read -r toolTime toolMemory < <(measure "cp base.mpq a.mpq" "$quentar" a.mpq random256.bin 0)
read -r smallTime smallMemory < <(measure "cp base.mpq a.mpq" "$quentar" a.mpq random16.bin 0)
echo "  cp                 ${cpTime} s"
echo "  cp, then sync      ${syncTime} s   (the copy made durable, as the update makes its data)"
echo "  quentar            ${toolTime} s   ratio to cp $(ratio "$toolTime" "$cpTime"), to cp+sync $(ratio "$toolTime" "$syncTime")"
echo "  peak memory        ${toolMemory} KB for 256 MiB, ${smallMemory} KB for 16 MiB"

echo
echo "header search, 1 GiB without a header"
read -r catTime _ < <(measure ":" sh -c "cat zeros1g.bin > /dev/null")
read -r searchTime searchMemory < <(measure ":" "$quentar" zeros1g.bin random1.bin 0)
echo "  cat                ${catTime} s"
echo "  quentar            ${searchTime} s   ratio to cat $(ratio "$searchTime" "$catTime")   peak ${searchMemory} KB"

echo
echo "mode 21, 64 MiB of mixed data"
memoryTimes=()
for ((i = 0; i < runs; i++)); do memoryTimes+=("$("$compressPeer" mixed64.bin 4096 | cut -d' ' -f1)"); done
peerTime=$(printf '%s\n' "${memoryTimes[@]}" | sort -g | sed -n "$((runs / 2 + 1))p")
read -r modeTime modeMemory < <(measure "cp base.mpq a.mpq" "$quentar" a.mpq mixed64.bin 21)
read -r _ modeSmallMemory < <(measure "cp base.mpq a.mpq" "$quentar" a.mpq mixed8.bin 21)
echo "  in memory          ${peerTime} s"
echo "  quentar            ${modeTime} s   ratio to in-memory $(ratio "$modeTime" "$peerTime")"
echo "  peak memory        ${modeMemory} KB for 64 MiB, ${modeSmallMemory} KB for 8 MiB"

echo
echo "protected update against the unprotected baseline"
for size in 1 256; do
    for mode in 0 3; do
        read -r before _ < <(measure "cp base.mpq a.mpq" "$unprotected" a.mpq "random$size.bin" "$mode")
        read -r after _ < <(measure "cp base.mpq a.mpq" "$quentar" a.mpq "random$size.bin" "$mode")
        echo "  $size MiB mode $mode     before ${before} s   after ${after} s   ratio $(ratio "$after" "$before")"
    done
done

echo
echo "mode 23, 256 MiB of mixed data, by processors (taskset)"
all=$(nproc)
read -r zeroTime _ < <(measure "cp base.mpq a.mpq" "$quentar" a.mpq mixed256.bin 0)
echo "  mode 0             ${zeroTime} s"
oneTime=""
for cpus in 1 2 4 8 "$all"; do
    ((cpus <= all)) || continue
    read -r time memory < <(measure "cp base.mpq a.mpq" taskset -c "0-$((cpus - 1))" "$quentar" a.mpq mixed256.bin 23)
    [[ -n $oneTime ]] || oneTime=$time
    echo "  $cpus processors     ${time} s   speed-up $(ratio "$oneTime" "$time")   ratio to mode 0 $(ratio "$time" "$zeroTime")   peak ${memory} KB"
done

echo
echo "a 100-byte addition: process start, table work, flushes"
head -c 100 /dev/urandom > small100.bin
read -r trueTime _ < <(measure ":" /bin/true)
read -r flushTime _ < <(measure "rm -f flush.bin" dd if=/dev/zero of=flush.bin bs=32 count=1 conv=fsync status=none)
echo "  /bin/true          ${trueTime} s"
echo "  a bare flush       ${flushTime} s   (32 bytes written and flushed)"
for entries in 4096 65536; do
    rm -f "table$entries.mpq" && "$companion" new "table$entries.mpq" --entries "$entries" > /dev/null
    read -r bare _ < <(measure "cp table$entries.mpq a.mpq" "$unprotected" a.mpq small100.bin 0)
    read -r whole _ < <(measure "cp table$entries.mpq a.mpq" "$quentar" a.mpq small100.bin 0)
    echo "  $entries entries     whole ${whole} s   without flushes ${bare} s   table work $(awk -v a="$bare" -v b="$trueTime" 'BEGIN { printf "%.4f", a - b }') s   flushes $(awk -v a="$whole" -v b="$bare" 'BEGIN { printf "%.4f", a - b }') s"
    eval "whole$entries=$whole"
done
echo "  65536 against 4096 entries: ratio $(ratio "$whole65536" "$whole4096")"

echo
echo "300 small files: one add against 300 quentar runs"
rm -rf tree && mkdir -p tree/units tree/maps
for ((i = 0; i < 300; i++)); do
    dir=tree/units; ((i % 3 == 0)) && dir=tree/maps
    head -c $((100 + (i * 137) % 4000)) mixed8.bin > "$dir/file$i.txt"
done
loop() { (cd tree && for f in units/* maps/*; do "$quentar" ../a.mpq "${f//\//\\}" 23 > /dev/null; done); }
read -r loopTime _ < <(measure "cp base.mpq a.mpq" bash -c "$(declare -f loop); quentar=$quentar; loop")
read -r addTime _ < <(measure "cp base.mpq a.mpq" "$companion" add a.mpq --root tree --mode 23 --quiet tree)
echo "  loop of quentar    ${loopTime} s"
echo "  one add            ${addTime} s   faster by $(ratio "$loopTime" "$addTime")x"

echo
echo "256 MiB of mixed data in mode 23: add against quentar"
read -r toolTime _ < <(measure "cp base.mpq a.mpq" "$quentar" a.mpq mixed256.bin 23)
read -r addTime _ < <(measure "cp base.mpq a.mpq" "$companion" add a.mpq --mode 23 --no-listfile --quiet mixed256.bin)
echo "  quentar            ${toolTime} s"
echo "  add                ${addTime} s   ratio $(ratio "$addTime" "$toolTime")"

echo
echo "extract of a small file from a 1 GiB archive"
cp base.mpq big.mpq
"$quentar" big.mpq zeros1g.bin 0 > /dev/null
"$quentar" big.mpq small100.bin 0 > /dev/null
read -r extractTime extractMemory < <(measure ":" "$companion" extract big.mpq SMALL100.BIN out.bin)
echo "  extract            ${extractTime} s   peak ${extractMemory} KB"

# ---- Paired ratios -----------------------------------------------------------------------------
pairs=${PAIRS:-7}

# Seconds of one run of a command, its setup untimed.
timed() {
    local setup=$1
    shift
    eval "$setup"
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null 2>&1 || true
    end=$(date +%s%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.5f", (b - a) / 1e9 }'
}

# A and B in turn, $pairs times: the median, lowest and highest of the ratio A/B, and both medians.
# Usage: pair LABEL SETUP_A "COMMAND A" SETUP_B "COMMAND B"
pair() {
    local label=$1 setupA=$2 commandA=$3 setupB=$4 commandB=$5
    local count=${PAIR_COUNT:-$pairs}
    local ratios=() as=() bs=()
    for ((i = 0; i < count; i++)); do
        local a b
        a=$(timed "$setupA" bash -c "$commandA")
        b=$(timed "$setupB" bash -c "$commandB")
        as+=("$a")
        bs+=("$b")
        ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
    done
    local mid=$((count / 2 + 1))
    local sorted
    sorted=$(printf '%s\n' "${ratios[@]}" | sort -g)
    printf '  %-44s %s  (%s to %s)   A %s s, B %s s\n' "$label" \
        "$(sed -n "${mid}p" <<< "$sorted")" "$(head -n 1 <<< "$sorted")" "$(tail -n 1 <<< "$sorted")" \
        "$(printf '%s\n' "${as[@]}" | sort -g | sed -n "${mid}p")" \
        "$(printf '%s\n' "${bs[@]}" | sort -g | sed -n "${mid}p")"
}

echo
echo "paired ratios, $pairs pairs each: median (lowest to highest)"
pair "mode 23 / mode 0, 256 MiB mixed, all cores" \
    "cp base.mpq a.mpq" "$quentar a.mpq mixed256.bin 23" \
    "cp base.mpq b.mpq" "$quentar b.mpq mixed256.bin 0"

# Small files: 100 to 4,099 bytes of the mixed data, in 30 folders.
smallTree() {
    local dir=$1 count=$2
    [[ -d $dir ]] && return
    mkdir -p "$dir"
    python3 - "$dir" "$count" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
data = open("mixed8.bin", "rb").read()
for i in range(count):
    folder = f"{root}/dir{i % 30:02d}"
    os.makedirs(folder, exist_ok=True)
    size = 100 + (i * 137) % 4000
    at = (i * 7919) % (len(data) - size)
    with open(f"{folder}/file{i}.txt", "wb") as out:
        out.write(data[at:at + size])
PY
}
smallTree small30000 30000
smallTree small300 300
rm -f base64k.mpq && "$companion" new base64k.mpq --entries 65536 > /dev/null
for mode in 23 0; do
    pair "add of 30,000 small files, mode $mode / tar + sync" \
        "rm -f a.mpq && cp base64k.mpq a.mpq" "$companion add a.mpq --root small30000 --mode $mode --quiet small30000" \
        "rm -f t.tar" "tar -cf t.tar small30000 && sync t.tar"
    pair "add of 300 small files, mode $mode / tar + sync" \
        "rm -f a.mpq && cp base.mpq a.mpq" "$companion add a.mpq --root small300 --mode $mode --quiet small300" \
        "rm -f t.tar" "tar -cf t.tar small300 && sync t.tar"
done

# 64 files of 16 MiB of random bytes (they do not compress: the kept data are 512 MiB in every
# mode), every other one removed.
mkdir -p dead
for ((i = 0; i < 64; i++)); do [[ -f dead/r$i.bin ]] || head -c $((16 << 20)) /dev/urandom > dead/r$i.bin; done
[[ -f kept512.bin ]] || head -c $((512 << 20)) /dev/urandom > kept512.bin
for mode in 0 23; do
    rm -f "dead$mode.mpq" && "$companion" new "dead$mode.mpq" --entries 1024 > /dev/null
    "$companion" add "dead$mode.mpq" --root dead --mode "$mode" --quiet dead
    # shellcheck disable=SC2046
    "$companion" remove "dead$mode.mpq" $(for ((i = 0; i < 64; i += 2)); do echo "R$i.BIN"; done) > /dev/null
    pair "compact of 1 GiB half dead, mode $mode / cp + sync" \
        "cp --reflink=never dead$mode.mpq c.mpq && sync" "$companion compact c.mpq" \
        "rm -f k.bin && sync" "cp kept512.bin k.bin && sync k.bin"
done

rm -f table4096.mpq table65536.mpq
"$companion" new table4096.mpq --entries 4096 > /dev/null
"$companion" new table65536.mpq --entries 65536 > /dev/null
PAIR_COUNT=$((pairs * 3)) pair "100 bytes added, 65,536 / 4,096 entries" \
    "cp table65536.mpq a.mpq && sync" "$quentar a.mpq small100.bin 0" \
    "cp table4096.mpq b.mpq && sync" "$quentar b.mpq small100.bin 0"

