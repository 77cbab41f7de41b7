#!/usr/bin/env bash
# corvane-list against two virtual interfaces of the two identities, through
# the real hidapi: free ones, then one that another process holds; and 32.
# Usage: corvane_list_test.sh WRAPPER CORVANE_LIST
set -euo pipefail
devices=(--device 04b4:0f1f:LISTFIRST0000001:0104 --device 16c0:088b:LISTSECOND000001:0213)
output=$("$1" --name list "${devices[@]}" -- "$2")
echo "$output"
grep -Eq '^LISTFIRST0000001 +04b4:0f1f +1\.04 +-$' <<<"$output"
grep -Eq '^LISTSECOND000001 +16c0:088b +2\.13 +-$' <<<"$output"

# A claim held the way the driver holds one (flock on the interface's lock
# file in /run/lock, which the wrapper makes private) shows with its process.
held=$("$1" --name list "${devices[@]}" -- bash -c '
    set -euo pipefail
    ready=$(mktemp -u); mkfifo "$ready"
    flock --no-fork --exclusive /run/lock/corvane-LISTFIRST0000001.lock sh -c "echo >$ready; exec sleep 600" &
    read -r _ <"$ready"
    echo "holder $!"
    "$0"
    kill $!' "$2")
echo "$held"
holder=$(sed -n 's/^holder //p' <<<"$held")
grep -Eq "^LISTFIRST0000001 +04b4:0f1f +1\.04 +in use by pid $holder \(sleep\)\$" <<<"$held"
grep -Eq '^LISTSECOND000001 +16c0:088b +2\.13 +-$' <<<"$held"

# As many interfaces as the driver has links: all 32 are listed, the last too.
many=()
for i in $(seq -w 0 31); do many+=(--device "04b4:0f1f:LISTMANY000000$i:0100"); done
listed=$("$1" --name list "${many[@]}" -- "$2")
[ "$(grep -Ec '^LISTMANY000000[0-9]{2} ' <<<"$listed")" = 32 ]
grep -Eq '^LISTMANY00000031 +04b4:0f1f +1\.00 +-$' <<<"$listed"

none=$("$1" --name list -- "$2")
[ "$none" = "no interfaces found" ]
"$2" --help | grep -q "usage: corvane-list"
