#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each, starting from its seed
# corpus (fuzz/seeds/NAME or fuzz/seeds/NAME without its fuzz_ prefix in the sources and,
# when the build made one, BUILD/fuzz/seeds/NAME).
# Usage: fuzz/run_all.sh BUILD_DIR SECONDS_PER_TARGET
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=${2:-60}
status=0
shopt -s nullglob
for target in "$build"/fuzz/fuzz_*; do
    [[ -x $target && -f $target ]] || continue
    name=$(basename "$target")
    corpus="$build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds=()
    for dir in "fuzz/seeds/$name" "fuzz/seeds/${name#fuzz_}" "$build/fuzz/seeds/$name"; do
        [[ -d $dir ]] && seeds+=("$dir")
    done
    echo "fuzz: $name for ${seconds}s"
    if ! "$target" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$build/fuzz/$name-" \
        > "$build/fuzz/$name.log" 2>&1; then
        echo "fuzz: $name found a failure:"
        tail -n 60 "$build/fuzz/$name.log"
        status=1
    fi
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$build/fuzz/$name.log" | tail -n 2 || true
done
exit $status
