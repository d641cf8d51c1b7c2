# The pairing the tool's benchmarks share (sourced, not run): A then B, again and again, so that
# a machine whose speed drifts moves both sides of each ratio alike. The sourcing script sets
# `pairs`, how many pairs count; one pair before them warms the caches and is not counted.

# The wall seconds of a command, its output thrown away; a command that fails says so.
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null 2>&1 || echo "failed: $*" >&2
    end=$(date +%s%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# paired LABEL SETUP_A "COMMAND A" SETUP_B "COMMAND B": both commands as shell text, each setup
# run untimed before its side. Printed: the label, the median seconds of each side and the
# median ratio A/B with its range (the lowest and highest of the pairs).
paired() {
    local label=$1 setupA=$2 commandA=$3 setupB=$4 commandB=$5
    local a b as=() bs=() ratios=()
    for ((i = 0; i <= pairs; i++)); do
        eval "$setupA"
        a=$(seconds bash -c "$commandA")
        eval "$setupB"
        b=$(seconds bash -c "$commandB")
        ((i > 0)) || continue
        as+=("$a")
        bs+=("$b")
        ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
    done
    local low high
    low=$(printf '%s\n' "${ratios[@]}" | sort -g | head -n 1)
    high=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -n 1)
    echo "$label"
    echo "  A $(printf '%s\n' "${as[@]}" | median) s   B $(printf '%s\n' "${bs[@]}" | median) s" \
        "  ratio A/B $(printf '%s\n' "${ratios[@]}" | median) (from $low to $high over $pairs pairs)"
}
