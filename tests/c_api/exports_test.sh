#!/usr/bin/env bash
# The shared library exports exactly the functions and globals that the
# public header declares: one left out of the export list (or declared and
# never defined) fails here, and so does one exported by mistake.
# Usage: exports_test.sh HEADER LIBRARY NM
set -euo pipefail
header=$1 library=$2 nm=$3

declared=$(ctags -x --kinds-C=px --language-force=C --_xformat='%N' "$header" | sort -u)
# Defined dynamic symbols without their version; the version node itself is
# an absolute symbol (type A).
exported=$("$nm" -D --defined-only --format=posix "$library" | awk '$2 != "A" { sub(/@.*/, "", $1); print $1 }' | sort -u)
[ -n "$declared" ] || { echo "no declarations found in $header" >&2; exit 1; }

missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
extra=$(comm -13 <(echo "$declared") <(echo "$exported"))
[ -z "$missing" ] || echo "declared in $(basename "$header") but not exported:"$'\n'"$missing" >&2
[ -z "$extra" ] || echo "exported but not declared in $(basename "$header"):"$'\n'"$extra" >&2
[ -z "$missing$extra" ] || exit 1
echo "$(wc -l <<<"$declared") names declared and exported"
