#!/usr/bin/env bash
# corvane-list against two virtual interfaces of the two identities, through
# the real hidapi. Usage: corvane_list_test.sh WRAPPER CORVANE_LIST
set -euo pipefail
output=$("$1" --name list --device 04b4:0f1f:LISTFIRST0000001:0104 \
    --device 16c0:088b:LISTSECOND000001:0213 -- "$2")
echo "$output"
grep -Eq '^LISTFIRST0000001 +04b4:0f1f +1\.04 +-$' <<<"$output"
grep -Eq '^LISTSECOND000001 +16c0:088b +2\.13 +-$' <<<"$output"
none=$("$1" --name list -- "$2")
[ "$none" = "no interfaces found" ]
"$2" --help | grep -q "usage: corvane-list"
