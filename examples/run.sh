#!/usr/bin/env bash
# The tool's main job on the bundled example: a fresh empty archive made with the companion,
# the example file added with quentar (compressed with a type byte, encrypted with the
# adjusted key), then the archive listed (the tool keeps no listfile, so one naming the file is
# given), verified, and the file read back and compared.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples/units "$work/"

"$build/tools/quentar-archive" new "$work/example.mpq"
(cd "$work" && "$build/src/cli/quentar" example.mpq 'units\human\footman.txt' 23)
printf 'units\\human\\footman.txt\r\n' > "$work/names.txt"
"$build/tools/quentar-archive" list "$work/example.mpq" --listfile "$work/names.txt"
"$build/tools/quentar-archive" verify "$work/example.mpq"
"$build/tools/quentar-archive" extract "$work/example.mpq" 'UNITS\HUMAN\FOOTMAN.TXT' "$work/back.txt"
cmp "$work/back.txt" examples/units/human/footman.txt
echo "example: UNITS\\HUMAN\\FOOTMAN.TXT reads back byte for byte"
